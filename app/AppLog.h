#pragma once
#include <juce_core/juce_core.h>

namespace kv::applog
{
void write(const juce::String& text);
}
