#include "amp/gui/BuiltinEditors.h"

#include "amp/gui/KalmstakEditor.h"
#include "pedals/gui/QuillstompEditor.h"

namespace kv::builtin
{
void installEditors()
{
    KalmstakProcessor::editorFactory = [] (KalmstakProcessor& p) -> juce::AudioProcessorEditor*
    { return new KalmstakEditor (p); };
    qs::installEditor();
}
} // namespace kv::builtin
