#include <juce_gui_basics/juce_gui_basics.h>

namespace kv
{
class KorvalintApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Korvalint"; }
    const juce::String getApplicationVersion() override { return KV_VERSION; }
    void initialise(const juce::String&) override {}
    void shutdown() override {}
};
} // namespace kv

START_JUCE_APPLICATION(kv::KorvalintApp)
