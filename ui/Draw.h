#pragma once
#include <juce_graphics/juce_graphics.h>

namespace kv
{
/** Paints a cream panel with a shadow, a coloured header band and its title. */
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour headerColour,
                const juce::String& title);

/** Draws an icon path of the unit square stretched onto the area; stroked when
    strokeWidth > 0 (curved joints, rounded ends), else filled. */
void drawIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area, juce::Colour colour,
               float strokeWidth);

/** Icon paths in the unit square (x right, y down, both 0..1). */
namespace icons
{
juce::Path play();         ///< filled triangle
juce::Path pause();        ///< two filled bars
juce::Path stop();         ///< filled square
juce::Path toStart();      ///< filled bar and triangle
juce::Path previousSong(); ///< filled bar and two triangles
juce::Path nextSong();     ///< filled two triangles and a bar
juce::Path loop();         ///< stroked circular arrow
juce::Path returnArrow();  ///< stroked return arrow
juce::Path metronome();    ///< stroked metronome
juce::Path tuningFork();   ///< stroked tuning fork
juce::Path gear();         ///< filled gear with a hole (even-odd)
juce::Path speechBubble(); ///< filled bubble with three dots as holes (even-odd)
juce::Path cross();        ///< stroked cross
} // namespace icons
} // namespace kv
