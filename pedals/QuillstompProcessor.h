#pragma once

// The built-in pedal board as a plug-in processor: compressor, drive,
// modulation and delay in an order the user can change, eighteen automatable
// parameters, thirteen factory programs, user preset files and a saved state.
// It runs only inside the program, hosted in a chain slot like any plug-in.
// The editor lives in the interface library and is reached through
// editorFactory, so that this class stays free of interface code.
//
// The pedal order is an int of four 4-bit fields: bits 4i..4i+3 hold the
// pedal in slot i, slot 0 first in the signal path; 0x3210 is compressor,
// drive, modulation, delay.

#include "pedals/Drive.h"
#include "pedals/Mod.h"
#include "pedals/PedalDsp.h"
#include "pedals/PedalTables.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class QuillstompProcessor : public juce::AudioProcessor
{
public:
    /** Number of parameters. */
    static constexpr int numParameters = 18;
    /** Parameter IDs in layout order. */
    static const std::array<const char*, numParameters> parameterIds;
    /** The order of a fresh board: pedal i in slot i. */
    static const int defaultOrder[qs::numPedals];
    /** The default order as an order word. */
    static constexpr int defaultOrderWord = 0x3210;

    /** An unprepared board with default parameters, program 0 and the default order. Message thread. */
    QuillstompProcessor();
    ~QuillstompProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The name the editor's preset box shows: the factory program's, the user
        preset's, or "(custom)" for an unnamed sound. Message thread. */
    juce::String presetNameShown() const;

    /** The parameters: IDs, ranges, defaults and texts. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** True when the word's four fields are a permutation of the four pedals. */
    static bool isValidOrder (int order) noexcept;
    /** The pedal in a slot (0..3) of an order word. */
    static int pedalInSlot (int order, int slot) noexcept { return (order >> (4 * slot)) & 0xf; }

    //==========================================================================
    // Audio side.

    /** Maps the parameters to the pedals' settings; snap also jumps every
        glide and fade to its target. Audio thread (message thread while preparing). */
    void applyPedals (bool snap) noexcept;

    /** Runs one pedal in place over a block. Audio thread. */
    void runPedal (int pedal, float* const* channels, int numChannels, int numSamples) noexcept;

    //==========================================================================
    // User presets.

    /** presetFolderOverride when set, else the board's folder among the user's audio presets. */
    static juce::File getUserPresetFolder();
    /** The name without / \ : * ? " < > |, trimmed, at most 60 characters. */
    static juce::String cleanPresetName (const juce::String& name);
    /** The preset files directly in the folder, in natural order of their names ignoring case. Message
     * thread. */
    juce::Array<juce::File> getUserPresets() const;
    /** Sets the parameters a preset file holds; false (nothing changed) when it is no preset. Message thread.
     */
    bool loadUserPreset (const juce::File& file);
    /** The preset document of the present parameters under a name. Message thread. */
    std::unique_ptr<juce::XmlElement> createPresetXml (const juce::String& name) const;
    /** Writes the present parameters as a preset under the cleaned name,
        replacing a preset whose name differs only in letter case; a failed
        write leaves the old file whole. Makes it the current preset and
        returns the file, or returns none. Message thread. */
    juce::File saveUserPreset (const juce::String& name);
    /** Deletes the listed preset whose name is exactly `name`; true when it is gone. Message thread. */
    static bool deleteUserPreset (const juce::String& name);

    /** Redirects the user preset folder when its path is not empty. */
    static juce::File presetFolderOverride;

    /** Makes the editor; installed by the interface library (none: no editor). */
    static juce::AudioProcessorEditor* (*editorFactory) (QuillstompProcessor&);

    //==========================================================================
    juce::AudioProcessorValueTreeState apvts;
    /** Tempo of the play head in the last block, 0 when none. Written by the audio thread. */
    std::atomic<float> hostBpm{0.0f};
    /** Delay time in effect, ms. Written by the audio thread. */
    std::atomic<float> delayMs{0.0f};
    /** Current factory program 0..12; -1 after a user preset was loaded or saved. Message thread. */
    int program = 0;
    /** Name of the current program or user preset; may be empty. Message thread. */
    juce::String presetName{"Clean Ambient"};

    qs::dsp::Comp comp;
    qs::dsp::Drive drive;
    qs::dsp::Mod mod;
    qs::dsp::Echo echo;
    /** On/off fade per pedal, indexed by pedal. */
    std::array<qs::dsp::Fade, qs::numPedals> fades;

    /** Order wanted; written by the editor and setStateInformation. */
    std::atomic<int> requestedOrder{defaultOrderWord};
    /** Order the audio thread runs. */
    int currentOrder = defaultOrderWord;
    /** Output gain of the order-change fade, 0..1. */
    float orderGain = 1.0f;
    /** Per-sample step of that fade. */
    float orderStep = 0.0f;
    /** An order change is fading out. */
    bool orderFading = false;
    /** prepareToPlay has run. */
    bool prepared = false;

private:
    void runComp (float* const* channels, int numChannels, int numSamples) noexcept;
    void runEcho (float* const* channels, int numChannels, int numSamples) noexcept;
    float tempoFromPlayHead() noexcept;

    /** Raw parameter values in layout order. */
    std::array<std::atomic<float>*, numParameters> raw{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillstompProcessor)
};
