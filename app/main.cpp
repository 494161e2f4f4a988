#include "app/gui/KorvalintApp.h"
#include "platform/QuitSignal.h"
#include "plugins/PluginCatalog.h"

#include <cstring>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new kv::KorvalintApp();
}
} // namespace

int main (int argc, char* argv[])
{
    // The plug-in catalogue runs this same program as "--scan-vst3 <bundle> <output>"
    // to inspect one VST3 bundle; such a child starts no log and no window.
    if (argc > 3 && std::strcmp (argv[1], "--scan-vst3") == 0)
        kv::PluginCatalog::runVst3Scanner (juce::String::fromUTF8 (argv[2]),
                                           juce::String::fromUTF8 (argv[3]));

    kv::PluginCatalog::scannerExecutable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    kv::platform::routeTerminationToQuit();

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
