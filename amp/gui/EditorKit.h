#pragma once

// The small drawing kit both built-in editors share: their colours, their
// font helper and the panel they lay their controls on. The editors draw with
// these, apart from the application's own look.

#include <juce_gui_basics/juce_gui_basics.h>

namespace palette
{
inline const juce::Colour page{0xff2b2824};
inline const juce::Colour header{0xff26231f};
inline const juce::Colour panel{0xffe8dfc8};
inline const juce::Colour tile{0xfff1ead9};
inline const juce::Colour tileEdge{0xffc9bea6};
inline const juce::Colour rule{0xffd3c8b0};
inline const juce::Colour ink{0xff2b2621};
inline const juce::Colour inkSoft{0xff6b6156};
inline const juce::Colour inkFaint{0xff8b8172};
inline const juce::Colour cream{0xfff3ecdb};
inline const juce::Colour headText{0xffa59c8c};
inline const juce::Colour chip{0xff3a352f};
inline const juce::Colour chipEdge{0xff5a5148};
inline const juce::Colour well{0xffd9cfb6};
inline const juce::Colour wellEdge{0xffb9ae98};
inline const juce::Colour teal{0xff2f6e6a};
inline const juce::Colour olive{0xff8a7f3c};
} // namespace palette

/** A font of the default sans-serif family in the "Bold" or "Regular" style,
    which the program's look resolves to its own UI typefaces. Message thread. */
juce::Font uiFont (float height, bool bold);

/** Paints a cream panel with a coloured header band carrying a title (left-
    aligned, or centred) and an optional right-aligned subtitle; returns the
    area below the band. */
juce::Rectangle<float> drawPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour,
                                  const juce::String& title, const juce::String& subtitle, bool centred);
