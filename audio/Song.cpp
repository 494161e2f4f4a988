#include "audio/Song.h"

namespace kv
{

std::shared_ptr<Song> loadSong (const juce::File& file, juce::AudioFormatManager&,
                                double, juce::String& error)
{
    error = "Can't read " + file.getFileName();
    return {};
}

std::shared_ptr<Song> makeSong (juce::AudioBuffer<float> audio, double sampleRate,
                                const juce::File& file, double sourceRate)
{
    auto song = std::make_shared<Song>();
    song->file = file;
    song->audio = std::move (audio);
    song->sampleRate = sampleRate;
    song->sourceRate = sourceRate > 0.0 ? sourceRate : sampleRate;
    song->overview.assign ((size_t) song->overviewBins * 2, 0.0f);
    return song;
}

double findSongStart (const juce::AudioBuffer<float>&, double)
{
    return 0.0;
}

} // namespace kv
