#include "app/gui/KorvalintApp.h"
#include "platform/QuitSignal.h"
#include "plugins/PluginCatalog.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new kv::KorvalintApp();
}

// A scan child ends with the thread of the program that started it, also when
// the program crashes: a bundle that hangs would otherwise keep it running,
// orphaned. The program passes its pid after the output path; when the child
// is no longer that process's by the time the signal is asked for, the
// program is gone already and the child ends at once.
void endWithTheProgram (int argc, char* argv[])
{
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
        ::_exit (127);
    if (argc <= 4)
        return;
    char* end = nullptr;
    const long parent = std::strtol (argv[4], &end, 10);
    if (end != argv[4] && *end == 0 && parent > 0 && ::getppid() != (pid_t)parent)
        ::_exit (127);
}
} // namespace

int main (int argc, char* argv[])
{
    // The plug-in catalogue runs this same program as "--scan-vst3 <bundle> <output> [<pid>]"
    // to inspect one VST3 bundle; such a child starts no log and no window.
    if (argc > 3 && std::strcmp (argv[1], "--scan-vst3") == 0)
    {
        endWithTheProgram (argc, argv);
        kv::PluginCatalog::runVst3Scanner (juce::String::fromUTF8 (argv[2]),
                                           juce::String::fromUTF8 (argv[3]));
    }

    kv::PluginCatalog::scannerExecutable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    kv::platform::routeTerminationToQuit();

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
