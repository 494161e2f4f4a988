#pragma once
#include <juce_graphics/juce_graphics.h>

// The main screen is laid out and painted in a fixed design space of 920 x 552
// units; the window scales the whole component. Everything here is in those units.
namespace kv
{
namespace layout
{
inline const juce::Rectangle<int> playPanel { 20, 64, 880, 150 };
inline const juce::Rectangle<int> inputPanel { 20, 228, 676, 262 };
inline const juce::Rectangle<int> mixPanel { 710, 228, 190, 262 };
} // namespace layout

inline const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
inline const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
inline const juce::String notLoadedText = "Not loaded: Korvalint quit while loading it last time. Click the name to retry.";
inline const juce::String crashedInText = "Not loaded: Korvalint crashed in this plugin last time. Click the name to retry.";
} // namespace kv
