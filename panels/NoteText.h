#pragma once
// Note names and the sharp and flat signs the tuner draws itself instead of
// the font's '#' and 'b'. The drawing functions draw in the context's current
// colour; drawNoteText also sets the font. Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv
{
/** Name of a MIDI note's pitch class ("C", "C#" or "Db", …); any note, negative included. */
juce::String noteLetter (int note, bool flats);

namespace notetext
{
/** A letter A–G followed by '#' or 'b', nothing else. */
bool isAccidental (const juce::String& text);
/** Fills a sharp sign into r. */
void drawSharp (juce::Graphics& g, juce::Rectangle<float> r);
/** Draws a flat sign into r. */
void drawFlat (juce::Graphics& g, juce::Rectangle<float> r);
/** Width drawNoteText takes for the text in the font. */
float noteTextWidth (const juce::Font& font, const juce::String& text, bool upper);
/** Draws space-separated tokens from x on the baseline, accidentals with drawn signs; returns the x after it.
 */
float drawNoteText (juce::Graphics& g, const juce::Font& font, const juce::String& text, float x,
                    float baseline, bool upper);
} // namespace notetext
} // namespace kv
