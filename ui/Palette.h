#pragma once
#include <juce_graphics/juce_graphics.h>

/** The program's named colours: a dark page with darker headers, cream panels,
    dark ink on cream and cream on dark, teal for what is on, brass as the
    second accent, rust for warnings. Every screen draws with these. */
namespace kv::palette
{
inline const juce::Colour page{0xff2b2824};      ///< the dark page; window background
inline const juce::Colour head{0xff26231f};      ///< dark headers, title bands, menus, tooltips
inline const juce::Colour panel{0xffe8dfc8};     ///< cream panel and dialog bodies
inline const juce::Colour panelDark{0xffd6cbb0}; ///< darker cream: wells, waveform tags
inline const juce::Colour cream{0xfff3ecdb};     ///< light text on dark; light fields
inline const juce::Colour ink{0xff2b2621};       ///< dark text on cream
inline const juce::Colour inkSoft{0xff6b6156};   ///< secondary text, combo box arrow
inline const juce::Colour inkFaint{0xff8b8172};  ///< faint text and icons
inline const juce::Colour line{0xffb9ad92};      ///< thin lines; edge of an "outline" button that is off
inline const juce::Colour border{0xffc9bd9f};    ///< edges of editors, combo boxes, lists, "segLight" buttons
inline const juce::Colour chip{0xff3a352f};      ///< dark button and chip fill
inline const juce::Colour chipBorder{0xff5a5148}; ///< dark button and chip edge; slider track background
inline const juce::Colour headText{0xffa59c8c};   ///< muted text on dark
inline const juce::Colour menuLine{0xff3f3933};   ///< frames and separators on dark
inline const juce::Colour teal{0xff2f6e6a};       ///< switched on, selected, active
inline const juce::Colour rust{0xffb5652a};       ///< warnings, highlighted menu item, badges
inline const juce::Colour brass{0xff8a7a3a};      ///< second accent, focus edges
inline const juce::Colour waveRest{0xff9a8f76};   ///< waveform not yet played
inline const juce::Colour ledOn{0xffd64a2a};      ///< a lit LED
inline const juce::Colour ledOff{0xff8f877a};     ///< a dark LED
inline const juce::Colour meterMid{0xffc9a43a};   ///< middle zone of meters and lamps
inline const juce::Colour meterHot{0xffc0412a};   ///< hot zone of meters and lamps; marked take ranges
} // namespace kv::palette
