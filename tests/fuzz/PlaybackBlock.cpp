// The playback block: the PLAYBACK element of projects and the session, and
// the attributes of every song of a set. Any element may reach the reader.
#include "fuzz/FuzzTarget.h"
#include "project/PlaybackSettings.h"
#include "project/XmlValues.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "playback read wrongly: %s\n", what);
        std::abort();
    }
}
} // namespace

KV_FUZZ_TARGET (PlaybackBlock)
{
    const auto root = kv::xmlvalues::parseDocument (kv::fuzz::inputAsText (data, size));
    if (root == nullptr)
        return;

    const auto check = [] (const juce::XmlElement& element)
    {
        const auto settings = kv::readPlayback (element);
        require (settings.speed >= 0.5 && settings.speed <= 1.5, "speed out of range");
        require (settings.pitch >= -12.5 && settings.pitch <= 12.5, "pitch out of range");
        require (settings.countInBars == 1 || settings.countInBars == 2, "count-in bars");
        require (settings.grid == nullptr || settings.grid->beats.size() >= 2,
                 "grid of fewer than two beats");
        require (!settings.take.has_value() || !settings.take->file.containsChar ('/'),
                 "take name with a folder");

        // The player asks a stored grid about the stored times straight away.
        if (settings.grid != nullptr)
            for (const double t :
                 {settings.position, settings.loopStart, settings.loopEnd, settings.songStart, -1.0e9, 1.0e9})
                settings.grid->beatTime (
                    (juce::int64)juce::jlimit (-1.0e6, 1.0e6, std::floor (settings.grid->position (t))));
    };

    check (*root);
    for (auto* child : root->getChildIterator())
        check (*child);
}
