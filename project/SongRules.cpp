#include "project/SongRules.h"

namespace kv::songrules
{
bool isNeutral (double speed, double semitones)
{
    return std::abs (speed - 1.0) < 0.0001 && std::abs (semitones) < 0.0001;
}

void addRecentFile (juce::StringArray& recent, const juce::String& path)
{
    recent.removeString (path, false);
    recent.insert (0, path);
    while (recent.size() > 8)
        recent.remove (8);
}

std::shared_ptr<const BeatGrid> playerGrid (const PlaybackSettings& stored, double s, double lengthSeconds)
{
    if (stored.grid != nullptr)
    {
        if (std::abs (s - 1.0) < 1e-9)
            return stored.grid;
        return std::make_shared<const BeatGrid> (stored.grid->timeScaled (1.0 / s));
    }
    if (stored.bpm > 1.0)
        return std::make_shared<const BeatGrid> (
            BeatGrid::uniform (stored.bpm * s, stored.downbeat / s, lengthSeconds, 4));
    return nullptr;
}

bool isProjectFile (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".korvalint");
}

bool isSetFile (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".korvalintset");
}
} // namespace kv::songrules
