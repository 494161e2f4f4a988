#pragma once
#include "support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>

namespace kv::test
{
/** Stand-ins for the desktop's helper programs (xdg-open, xdg-email): small
    shell scripts in a folder of their own that comes first on the PATH while
    this object exists. Each stand-in writes its process id to "<name>.pid"
    in the folder as it starts, so a test can wait for it and watch it. */
class StandInPrograms
{
public:
    StandInPrograms() : oldPath (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"))
    {
        ::setenv ("PATH", (folder.get().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    ~StandInPrograms() { ::setenv ("PATH", oldPath.toRawUTF8(), 1); }

    /** A stand-in called `name` that runs `body` (sh) after noting its id. */
    void add (const juce::String& name, const juce::String& body) const
    {
        const auto script = folder[name];
        const auto text = "#!/bin/sh\necho $$ > \"" + pidFile (name).getFullPathName() + "\"\n" + body + "\n";
        script.replaceWithText (text, false, false, "\n");
        script.setExecutePermission (true);
    }

    juce::File pidFile (const juce::String& name) const { return folder[name + ".pid"]; }

    /** The stand-in's process id once it has started, else 0. */
    pid_t pidOf (const juce::String& name) const
    {
        const auto text = pidFile (name).loadFileAsString();
        return text.endsWithChar ('\n') ? (pid_t)text.trim().getIntValue() : 0;
    }

    /** The process is gone for good: ended and reaped (a zombie still counts as there). */
    static bool reaped (pid_t pid) { return pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH; }

    juce::File operator[] (const juce::String& name) const { return folder[name]; }

private:
    TempFolder folder{"kv-stand-ins"};
    juce::String oldPath;
};
} // namespace kv::test
