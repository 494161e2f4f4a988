#include "app/gui/KorvalintApp.h"
#include "audio/DeviceProbe.h"
#include "platform/ChildProcess.h"
#include "platform/QuitSignal.h"
#include "plugins/PluginCatalog.h"

#include <cstring>
#include <unistd.h>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new kv::KorvalintApp();
}
} // namespace

int main (int argc, char* argv[])
{
    // The plug-in catalogue runs this same program as "--scan-vst3 <bundle> <output> [<pid>]"
    // to inspect one VST3 bundle; such a child starts no log and no window. It
    // ends with the thread that started it, also when the program crashes: a
    // bundle that hangs would otherwise keep it running, orphaned.
    if (argc > 3 && std::strcmp (argv[1], "--scan-vst3") == 0)
    {
        kv::platform::endWithTheStarter (argc > 4 ? argv[4] : nullptr);
        kv::PluginCatalog::runVst3Scanner (juce::String::fromUTF8 (argv[2]),
                                           juce::String::fromUTF8 (argv[3]));
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    kv::PluginCatalog::scannerExecutable = self;
    // The trial that device opens which may hang need runs from here on,
    // while the window is being made.
    if (const auto probe = kv::deviceprobe::probeBesideExecutable(); probe.existsAsFile())
        kv::deviceprobe::probeExecutable = probe;
    kv::deviceprobe::beginAll();
    kv::platform::routeTerminationToQuit();

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
