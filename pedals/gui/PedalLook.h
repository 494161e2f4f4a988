#pragma once

// The pedal board editor's colours and font. The colours are the built-in
// editors' shared palette, kept here again so that the pedal board's drawing
// does not change when the amplifier's does.

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs
{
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

/** Separator between the parts of the maker line. */
inline const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");

/** The default sans-serif face at a height, in the "Bold" or "Regular" style. Message thread. */
inline juce::Font uiFont (float height, bool bold)
{
    juce::Font font (height, juce::Font::plain);
    font.setTypefaceStyle (bold ? "Bold" : "Regular");
    return font;
}
} // namespace qs
