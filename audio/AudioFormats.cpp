#include "audio/AudioFormats.h"

#include "platform/FfmpegAudioFormat.h"

namespace kv
{

void registerAudioFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat (new juce::MP3AudioFormat(), false);
    formats.registerFormat (new FfmpegAudioFormat(), false);
}

} // namespace kv
