#include "app/AppLog.h"

namespace kv::applog
{
void write(const juce::String&) {}
}
