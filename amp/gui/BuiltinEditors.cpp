#include "amp/gui/BuiltinEditors.h"

#include "amp/gui/KalmstakEditor.h"

namespace kv::builtin
{
void installEditors()
{
    KalmstakProcessor::editorFactory = [] (KalmstakProcessor& p) -> juce::AudioProcessorEditor*
    { return new KalmstakEditor (p); };
}
} // namespace kv::builtin
