#include "main/MainLayout.h"
#include "audio/BeatGrid.h"
#include "audio/StartPlan.h"
#include "ui/Look.h"
#include "ui/TimeText.h"
#include "update/UpdateCheck.h"

#include <cmath>

namespace kv
{
namespace
{
// Below this a gain is silence, in the blend law and in the shown values.
constexpr double gainFloor = 0.0001;
constexpr double offBelow = 0.0005;
constexpr double lowestDb = -100.0;
// The mix values fade out over the last 400 ms of their hold time.
constexpr double mixFadeMs = 400.0;
// Sound travels 34.3 cm per millisecond.
constexpr double metresPerMs = 0.343;

constexpr int headerRowY = 69;
constexpr int chipHeight = 22;
constexpr int buttonSize = 34;
constexpr int slotStride = 152;

bool hasBeats (const BeatGrid* grid)
{
    return grid != nullptr && grid->beats.size() >= 2;
}

juce::String withMinusSign (juce::String text)
{
    return text.replace ("-", unicodeMinus);
}
} // namespace

//==============================================================================
int layout::ceilWidth (const juce::Font& font, const juce::String& text)
{
    return (int)std::ceil (textWidth (font, text));
}

int layout::pickWidth (int textWidth, int threshold, int narrow, int cap, int padding)
{
    return textWidth < threshold ? narrow : juce::jmin (textWidth, cap) + padding;
}

int layout::fileButtonWidth (int textWidth)
{
    return pickWidth (textWidth, 120, 150, 330, 30);
}
int layout::setMenuButtonWidth (int textWidth)
{
    return pickWidth (textWidth, 120, 150, 270, 30);
}
int layout::backToSetButtonWidth (int textWidth)
{
    return juce::jmin (textWidth, 194) + 26;
}
int layout::inputPickWidth (int textWidth)
{
    return pickWidth (textWidth, 80, 110, 190, 30);
}
int layout::outputPickWidth (int textWidth)
{
    return pickWidth (textWidth, 44, 70, 94, 26);
}

layout::Placement layout::place (const Measures& m)
{
    Placement p;
    using R = juce::Rectangle<int>;

    p.gear = {864, 12, buttonSize, 28};
    p.updateBadge = {p.gear.getRight() - 11, p.gear.getY() - 5, 15, 15};
    p.help = {p.gear.getX() - 40, 12, buttonSize, 28};
    p.tips = {p.help.getX() - 40, 12, buttonSize, 28};

    const int fileW = fileButtonWidth (m.fileText);
    p.file = {886 - fileW, headerRowY, fileW, chipHeight};
    p.tabs = {playPanel.getX() + m.playbackTitle + 28, headerRowY, m.tabsPreferred, chipHeight};
    if (m.backToSetVisible)
        p.backToSet = {p.tabs.getRight() + 10, headerRowY, backToSetButtonWidth (m.backToSetText),
                       chipHeight};
    const int chipX = m.backToSetVisible ? p.backToSet.getRight() + 8 : p.tabs.getRight() + 10;
    p.speedKey = {chipX, headerRowY, m.speedKeyLabels + m.speedKeyValues + 22, chipHeight};
    // A chip that reaches the song button pushes it right and shrinks it to
    // the space left before the panel's edge.
    if (p.file.getX() < p.speedKey.getRight() + 10)
        p.file = {p.speedKey.getRight() + 10, p.file.getY(),
                  playPanel.getRight() - p.speedKey.getRight() - 24, chipHeight};
    const int setW = setMenuButtonWidth (m.setMenuText);
    p.setMenu = {886 - setW, headerRowY, setW, chipHeight};

    p.setView = {playPanel.getX(), playPanel.getY() + 32, playPanel.getWidth(), playPanel.getHeight() - 32};
    p.waveform = {34, 104, 852, 70};

    const int row = transportRowY, h = transportRowHeight;
    p.toStart = {34, row, buttonSize, h};
    p.play = {74, row, buttonSize, h};
    p.stop = {114, row, buttonSize, h};
    p.loop = {154, row, buttonSize, h};
    p.returnButton = {194, row, buttonSize, h};
    p.take = {234, row, 64, h};
    p.clearTake = {302, row, 28, h};
    p.countInSettings = {playPanel.getRight() - 48, row, buttonSize, h};
    p.click = {p.countInSettings.getX() - 38, row, buttonSize, h};
    p.countIn = {p.click.getX() - 38, row, buttonSize, h};
    p.tempo = {p.countIn.getX() - 118, row, 112, h};

    const int inputW = inputPickWidth (m.inputText);
    p.inputPick = {682 - inputW, 233, inputW, chipHeight};
    p.tuner = {p.inputPick.getX() - 84, 233, 76, chipHeight};
    p.inputMeter = {40, 286, 10, 170};
    p.mute = {35, 463, 20, 18};
    for (int i = 0; i < 4; ++i)
        p.slots[(size_t)i] = R (74 + slotStride * i, 276, 132, 186);

    p.blend = {740, 281, 130, 130};
    p.level = {740, 436, 44, 44};
    const int outputW = outputPickWidth (m.outputText);
    p.outputPick = {888 - outputW, 233, outputW, chipHeight};
    p.footer = {598, 506, 300, 46};
    p.outputMeterL = {842, 434, 10, 48};
    p.outputMeterR = {856, 434, 10, 48};
    p.prevProject = {84, 514, 30, 30};
    p.nextProject = {116, 514, 30, 30};
    p.project = {152, 514, 220, 30};
    p.save = {378, 514, 64, 30};
    return p;
}

float layout::fixedDigitWidth (const juce::Font& font, const juce::String& text)
{
    int digits = 0;
    juce::String rest;
    for (auto c : text)
    {
        if (juce::CharacterFunctions::isDigit (c))
            ++digits;
        else
            rest += juce::String::charToString (c);
    }
    return (float)digits * textWidth (font, "0") + textWidth (font, rest);
}

void layout::drawFixedDigits (juce::Graphics& g, const juce::Font& font, const juce::String& text,
                              float right, juce::Rectangle<float> row)
{
    g.setFont (font);
    const float digitWidth = textWidth (font, "0");
    float x = right;
    for (int i = text.length(); --i >= 0;)
    {
        const auto c = juce::String::charToString (text[i]);
        const float cell = juce::CharacterFunctions::isDigit (text[i]) ? digitWidth : textWidth (font, c);
        x -= cell;
        g.drawText (c, juce::Rectangle<float> (x, row.getY(), cell, row.getHeight()),
                    juce::Justification::centred, false);
    }
}

juce::Rectangle<int> layout::statusPill (juce::Rectangle<int> tunerButton, int textWidth)
{
    const int w = textWidth + 34;
    return {tunerButton.getX() - 12 - w, tunerButton.getY(), w, 22};
}

int layout::timeStartX (std::optional<juce::Rectangle<int>> clearTake,
                        std::optional<juce::Rectangle<int>> take, juce::Rectangle<int> returnButton)
{
    const auto from = clearTake ? *clearTake : take ? *take : returnButton;
    return from.getRight() + 12;
}

//==============================================================================
juce::String signedOneDecimal (double x)
{
    return withMinusSign (juce::String (x, 1));
}

std::pair<double, double> mixGains (double blend)
{
    const double b = juce::jlimit (-1.0, 1.0, blend);
    const double angle = (b + 1.0) * juce::MathConstants<double>::pi / 4.0;
    auto floorGain = [] (double gain) { return gain < gainFloor ? 0.0 : gain; };
    return {floorGain (std::cos (angle)), floorGain (std::sin (angle))};
}

juce::String gainText (double gain)
{
    if (gain <= offBelow)
        return "off";
    auto text = juce::String (juce::jmax (20.0 * std::log10 (gain), lowestDb), 1);
    if (text == "-0.0")
        text = "0.0";
    return withMinusSign (text) + " dB";
}

double mixOpacity (bool dragging, double holdUntilMs, double nowMs)
{
    if (dragging)
        return 1.0;
    return juce::jlimit (0.0, 1.0, (holdUntilMs - nowMs) / mixFadeMs);
}

juce::String setSummaryText (int songs, double totalSeconds)
{
    const auto total = (juce::int64)std::llround (juce::jmax (0.0, totalSeconds));
    return juce::String (songs) + (songs == 1 ? " SONG" : " SONGS") + dot + juce::String (total / 60) + ":" +
           juce::String (total % 60).paddedLeft ('0', 2);
}

//==============================================================================
juce::String tempoChipText (bool analysing, bool songLoaded, const BeatGrid* grid, double seconds)
{
    if (analysing)
        return "ANALYSING" + ellipsis;
    if (!hasBeats (grid))
        return songLoaded ? "NO TEMPO" : "TEMPO";
    const int beatsPerBar = grid->beatsPerBar;
    return juce::String (std::llround (grid->bpmAt (seconds))) + " BPM" + dot + juce::String (beatsPerBar) +
           (beatsPerBar == 6 ? "/8" : "/4");
}

juce::String transportTimeText (const BeatGrid* grid, double seconds, double songStart, double songLength)
{
    juce::String text;
    if (hasBeats (grid))
    {
        const auto at = barBeatAt (*grid, seconds, songStart);
        // Bars count from the song start's first downbeat; anything before it has no bar to show.
        text << (at.bar < 1 ? juce::String ("-") : juce::String (at.bar) + "." + juce::String (at.beat))
             << "|";
    }
    return text + formatTime (seconds) + "|" + lengthText (songLength);
}

juce::String shortVersionOf (const juce::String& version)
{
    if (version.endsWith (".0") && version.retainCharacters (".").length() == 2)
        return version.dropLastCharacters (2);
    return version;
}

juce::String shortVersion()
{
    return shortVersionOf (update::currentVersion());
}

//==============================================================================
DeviceLatency deviceLatency (double rate, int inputLatency, int outputLatency, int bufferSize)
{
    if (rate <= 0.0)
        return {};
    return {(inputLatency + bufferSize) * 1000.0 / rate, (outputLatency + bufferSize) * 1000.0 / rate};
}

double pluginLatencyMs (double rate, int samples)
{
    return rate > 0.0 ? 1000.0 / rate * juce::jmax (0, samples) : 0.0;
}

juce::String footerText (const DeviceLatency& device, double pluginMs, const juce::String& shortVersionText)
{
    juce::String text;
    if (device.total() > 0.0)
        text << juce::String (device.total() + pluginMs, 1) << " ms" << dot;
    return text + "v" + shortVersionText;
}

juce::String footerTooltip (const DeviceLatency& device, double pluginMs,
                            const juce::StringArray& pluginNames)
{
    const double total = device.total();
    if (total <= 0.0)
        return {};
    const double all = total + pluginMs;
    juce::String tip;
    tip << "Instrument to output: " << juce::String (all, 1) << " ms\n";
    tip << "Interface in (incl. buffer): " << juce::String (device.inMs, 1) << " ms\n";
    tip << "Plugins"
        << (pluginNames.isEmpty() ? juce::String() : " (" + pluginNames.joinIntoString (", ") + ")") << ": "
        << juce::String (pluginMs, 1) << " ms\n";
    tip << "Interface out (incl. buffer): " << juce::String (device.outMs, 1) << " ms\n";
    tip << "Like standing " << juce::String (all * metresPerMs, 1)
        << " m from your amp (sound travels 34 cm per ms)";
    return tip;
}

juce::String loadLampTooltip (int state)
{
    if (state == 2)
        return juce::String::fromUTF8 ("Load: it crackles \xe2\x80\x93 take a bigger buffer (gear "
                                       "\xe2\x80\xba Audio settings) or fewer plugins");
    if (state == 1)
        return juce::String::fromUTF8 ("Load: tight \xe2\x80\x93 if it crackles, take a bigger buffer (gear "
                                       "\xe2\x80\xba Audio settings)");
    return "Load: fine";
}

juce::String inputPickText (bool hasDevice, bool normalRun, int firstChannel, bool stereo)
{
    if (!hasDevice)
        return normalRun ? "No input" : "Input 1 (mono)";
    if (stereo)
        return "Input " + juce::String (firstChannel + 1) + "+" + juce::String (firstChannel + 2) +
               " (stereo)";
    return "Input " + juce::String (firstChannel + 1) + " (mono)";
}

juce::String outputPickText (bool hasDevice, int firstChannel, bool stereo)
{
    if (!hasDevice)
        return "Out 1+2";
    return "Out " + juce::String (firstChannel + 1) +
           (stereo ? "+" + juce::String (firstChannel + 2) : juce::String());
}

//==============================================================================
juce::String formatTag (const juce::String& formatName)
{
    if (formatName == "AudioUnit")
        return "AU";
    if (formatName == "Built-in")
        return "BUILT-IN";
    return formatName;
}

juce::String channelTag (int inChannels, int outChannels)
{
    if (inChannels != 1)
        return "ST";
    if (outChannels == 1)
        return "MONO";
    if (outChannels == 2)
        return juce::String::fromUTF8 ("M\xe2\x86\x92S");
    return "ST";
}

juce::String failedNotice (const juce::String& failReason)
{
    const auto what = failReason.isEmpty() ? juce::String ("processing audio")
                                           : failReason.upToFirstOccurrenceOf (" (", false, false);
    return "Plugin error while " + what + ". Bypassed. Click the name to reload it.";
}

juce::String stuckNotice()
{
    return "Stopped responding while processing audio. Remove it, or quit Korvalint.";
}

juce::String noSoundBanner (const juce::String& pluginName, bool removed)
{
    const auto name = pluginName.isNotEmpty() ? pluginName.toUpperCase() : juce::String ("A PLUGIN");
    return removed ? "NO SOUND UNTIL " + name + " RETURNS OR YOU QUIT"
                   : "NO SOUND: " + name + " IS NOT RESPONDING";
}

//==============================================================================
juce::String keyPiece (int keyCode, const juce::String& label)
{
    return keyCode < 0 ? juce::String() : " [" + label + "]";
}

juce::String jumpPiece (const juce::String& backPiece, const juce::String& forwardPiece, double jumpSeconds)
{
    if (backPiece.isEmpty() && forwardPiece.isEmpty())
        return {};
    const bool whole = jumpSeconds == std::floor (jumpSeconds);
    const auto seconds = whole ? juce::String ((juce::int64)jumpSeconds) : juce::String (jumpSeconds, 1);
    return dot + backPiece.substring (1) + forwardPiece + " jump " + seconds + " s";
}

juce::String songLevelTip (double gainDb, double loudness)
{
    return "Level " + signedOneDecimal (gainDb) + " dB" + dot + "song " + signedOneDecimal (loudness) +
           " LUFS, plays at " + unicodeMinus + "23 LUFS";
}
} // namespace kv
