// Set files come from other people (shared, dropped on the window, edited).
#include "fuzz/FuzzTarget.h"
#include "sets/SetList.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}
} // namespace

KV_FUZZ_TARGET (SetFile)
{
    const auto file = kv::fuzz::writeInput ("Gig.korvalintset", data, size);
    const auto set = kv::readSetFile (file);
    if (!set.has_value())
        return;

    // Whatever the file holds, the values the set screens and the playback
    // work with stay in their ranges.
    if (set->pause < 0 || set->pause > kv::maxSetPause || set->name.isEmpty())
        fail ("set pause or name out of range");
    for (const auto& song : set->songs)
        if (song.pauseAfter < -1 || song.pauseAfter > kv::maxSetPause || !std::isfinite (song.length) ||
            song.length < 0.0)
            fail ("song pause or length out of range");
    const auto total = set->startOf ((int)set->songs.size());
    if (!std::isfinite (total) || total < 0.0)
        fail ("set time not finite");

    // What is read is written back and reads the same. Numbers are compared as
    // written: the framework writes a double beyond a million with fifteen
    // digits, so the first save may round one, but saving again changes nothing.
    const auto text = kv::setToXml (*set)->toString();
    const auto again = kv::parseSet (text, file);
    if (!again.has_value() || again->name != set->name || again->pause != set->pause ||
        again->songs.size() != set->songs.size())
        fail ("set changed on a round trip");
    for (size_t i = 0; i < set->songs.size(); ++i)
    {
        const auto& a = set->songs[i];
        const auto& b = again->songs[i];
        if (a.stopAfter != b.stopAfter || a.pauseAfter != b.pauseAfter || a.sound != b.sound ||
            kv::playbackKey (a.settings) != kv::playbackKey (b.settings))
            fail ("song changed on a round trip");
    }
    if (kv::setToXml (*again)->toString() != text)
        fail ("set written differently after a round trip");
}
