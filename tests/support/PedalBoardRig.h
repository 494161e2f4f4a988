#pragma once

// A pedal board processor driven the way the chain drives it: parameters set
// by their plain values, a play head whose tempo the test chooses (or none),
// and audio pushed through in blocks of the test's sizes.

#include "pedals/QuillstompProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace kv::test
{
/** A play head that reports a fixed tempo, or a position without one. */
struct FakePlayHead : juce::AudioPlayHead
{
    std::optional<double> bpm;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        info.setIsPlaying (true);
        return info;
    }
};

struct PedalBoardRig
{
    /** Stereo in and out, or mono in with the given output width. */
    explicit PedalBoardRig (int inputs = 2, int outputs = 2)
    {
        board.setPlayHead (&head);
        if (inputs != 2 || outputs != 2)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
            layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
            board.setBusesLayout (layout);
        }
    }

    /** Sets a parameter by its plain value. */
    void set (const char* id, float plainValue)
    {
        auto* p = board.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    /** Switches exactly the pedals in the mask (bit = pedal) on. */
    void onlyPedals (int mask)
    {
        for (int pedal = 0; pedal < qs::numPedals; ++pedal)
            set (qs::pedals[(size_t)pedal].onParam, (mask >> pedal) & 1 ? 1.0f : 0.0f);
    }

    void prepare (double rate, int maxBlock)
    {
        sampleRate = rate;
        board.prepareToPlay (rate, maxBlock);
    }

    /** The input processed in blocks whose sizes come from blockSize(index of the block). */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input,
                                  const std::function<int (int)>& blockSize)
    {
        const int outChannels = board.getTotalNumOutputChannels();
        const int bufferChannels = std::max (outChannels, board.getTotalNumInputChannels());
        juce::AudioBuffer<float> output (outChannels, input.getNumSamples());
        juce::MidiBuffer midi;
        int block = 0;
        for (int start = 0; start < input.getNumSamples();)
        {
            const int n = std::min (blockSize (block++), input.getNumSamples() - start);
            juce::AudioBuffer<float> buffer (bufferChannels, n);
            buffer.clear();
            for (int c = 0; c < board.getTotalNumInputChannels(); ++c)
                buffer.copyFrom (c, 0, input, std::min (c, input.getNumChannels() - 1), start, n);
            board.processBlock (buffer, midi);
            for (int c = 0; c < outChannels; ++c)
                output.copyFrom (c, start, buffer, c, 0, n);
            start += n;
        }
        return output;
    }

    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int blockSize)
    {
        return run (input, [blockSize] (int) { return blockSize; });
    }

    QuillstompProcessor board;
    FakePlayHead head;
    double sampleRate = 48000.0;
};
} // namespace kv::test
