#pragma once

// The built-in guitar and bass amplifier as a plug-in processor: thirteen
// parameters (an instrument switch and six per instrument), ten factory
// programs with a current program and preset name kept per instrument, user
// preset files, and the saved state. The DSP lives in ks::Amp; the editor in
// the interface library reaches this class through editorFactory.

#include "amp/Amp.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class KalmstakProcessor : public juce::AudioProcessor
{
public:
    /** The version that preset files carry and the editor shows. */
    static constexpr const char* version = "0.2.1";
    /** Number of parameters, in layout order below. */
    static constexpr int numParameters = 13;
    /** Indices of paramValues, in layout order. */
    enum Parameter
    {
        instrumentParameter,
        guitarModel,
        guitarGain,
        guitarTone,
        guitarVolume,
        guitarReverb,
        guitarCab,
        bassModel,
        bassGain,
        bassTone,
        bassVolume,
        bassComp,
        bassCab,
    };

    /** An unprepared amplifier with default parameters and programs 0 and 7. Message thread. */
    KalmstakProcessor();
    ~KalmstakProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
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
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    /** Sets instrument, that instrument's model, gain, tone and effect (parameter
        values 0..10), each as one host-notified gesture. Message thread. */
    void applySound (int instrument, int model, float gain, float tone, float effect);

    /** The name the editor's preset box shows for the current instrument: the
        factory program's, the user preset's, or "(custom)" for an unnamed
        sound. Message thread. */
    juce::String presetNameShown() const;

    /** The current instrument from the raw parameter: 1 bass, 0 guitar. Any thread. */
    int currentInstrument() const noexcept;

    /** The sound settings the parameters describe, in DSP units. Any thread. */
    ks::Settings readSettings() const noexcept;

    //==========================================================================
    // User presets.

    /** presetFolderOverride when set, else the amplifier's folder among the user's audio presets. */
    static juce::File getUserPresetFolder();
    /** The name without / \ : * ? " < > |, trimmed, at most 60 characters; empty when nothing is left. */
    static juce::String cleanPresetName (const juce::String& name);
    /** The preset files of the folder in natural order of their names, ignoring case. Message thread. */
    static juce::Array<juce::File> getUserPresets();
    /** Loads a preset file into the current sound; false when it is not a preset. Message thread. */
    bool loadUserPreset (const juce::File& file);
    /** Writes the current instrument's sound as a preset named by a cleaned name,
        replacing a preset whose name differs only in letter case; the old file
        stays whole when writing fails. Returns the written file, or none. Message thread. */
    juce::File saveUserPreset (const juce::String& cleanedName);
    /** The preset document for the current instrument's sound under a name. */
    std::unique_ptr<juce::XmlElement> createPresetXml (const juce::String& cleanedName) const;
    /** Deletes the listed preset whose name is exactly `name`; true when it is gone. Message thread. */
    static bool deleteUserPreset (const juce::String& name);

    /** Redirects the user preset folder when not empty. */
    static juce::File presetFolderOverride;

    /** Makes the editor; installed by the interface library (none: no editor). */
    static juce::AudioProcessorEditor* (*editorFactory) (KalmstakProcessor&);

    //==========================================================================
    juce::AudioProcessorValueTreeState apvts;
    /** Bass compressor reduction of the last block in dB (0 or negative). Written by the audio thread. */
    std::atomic<float> gainReduction{0.0f};
    /** Peak of the room's left wet signal over the last chunk. Written by the audio thread. */
    std::atomic<float> roomLevel{0.0f};
    /** Current factory program per instrument (0 guitar, 1 bass); -1 a user preset or none. Message thread.
     */
    int program[2]{0, 7};
    /** Current preset name per instrument. Message thread. */
    juce::String presetName[2];
    /** Raw parameter values in layout order. */
    std::array<std::atomic<float>*, numParameters> paramValues{};
    /** The DSP, touched only by whoever runs the audio. */
    ks::Amp amp;

    /** Parameter IDs in layout order. */
    static const std::array<const char*, numParameters> parameterIds;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmstakProcessor)
};
