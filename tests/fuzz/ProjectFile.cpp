// Projects (and the session, which is a project file) come from other people.
#include "fuzz/FuzzTarget.h"
#include "project/Project.h"

#include <cstdio>
#include <cstdlib>

KV_FUZZ_TARGET (ProjectFile)
{
    const auto file = kv::fuzz::writeInput ("session.korvalint", data, size);
    const auto project = kv::Project::load (file);

    // A take is looked for beside the project and nowhere else.
    if (project.has_value() && project->playback.take.has_value() &&
        juce::File (project->playback.take->path).getParentDirectory() != file.getParentDirectory())
    {
        std::fprintf (stderr, "take outside the project's folder: %s\n",
                      project->playback.take->path.toRawUTF8());
        std::abort();
    }
}
