#pragma once
#include "ui/Palette.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <utility>
#include <vector>

namespace kv
{
/** The UI font of the given height (units), bold or regular. It keeps the
    default sans-serif name, so kv::Look resolves it to the program's faces.
    Message thread. */
juce::Font uiFont (float height, bool bold);

/** Width of a string in a font, as the glyph arrangement lays it out (units). */
float textWidth (const juce::Font& font, const juce::String& text);

/** Writes a button's look into its properties ("style", "accent", "fontSize",
    "bold") and gives it the pointing-hand cursor. Does not repaint. */
void styleButton (juce::Button& button, const juce::String& style, juce::Colour accent, float fontSize,
                  bool bold);

/** One piece of a marked-up tooltip: plain or key-cap text, dimmed or not. */
struct TipRun
{
    juce::String text;
    bool key = false;
    bool dim = false;
};

/** Splits a tooltip into runs: after the first " · " everything is dimmed,
    "[x]" is a key cap. Any string is valid; unmatched brackets stay text. */
std::vector<TipRun> parseTip (const juce::String& tip);

/** Width of a tooltip run in units, key caps including their gap. */
float runWidth (const TipRun& run);

/** The program's look-and-feel: draws the stock widgets in the palette and
    chooses a text button's look from the properties that styleButton wrote.
    Message thread only. */
class Look : public juce::LookAndFeel_V4
{
public:
    /** Sets the program's colours on top of the base class's. */
    Look();
    ~Look() override;

    /** Replaces the two process-wide UI typefaces (either may be null). */
    static void setUiFonts (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold);

    /** The two UI typefaces read from a KORVALINT_FONTS value: exactly two
        ";"-separated file paths (regular, bold), else the built-in Lato faces.
        A missing or empty file gives a null face. */
    static std::pair<juce::Typeface::Ptr, juce::Typeface::Ptr>
    readUiFonts (const juce::String& fontsVariable);

    /** Fills the UI typefaces from KORVALINT_FONTS (or the built-in faces)
        unless they are filled already; once per process in practice. */
    static void chooseUiFonts();

    /** The regular UI typeface, null until set. */
    static juce::Typeface::Ptr regularUiFace();
    /** The bold UI typeface, null until set. */
    static juce::Typeface::Ptr boldUiFace();

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tip, juce::Point<int> mouse,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& tip, int width, int height) override;
};

/** A colour with its alpha multiplied by a factor (rounded, at most 255). */
juce::Colour scaleAlpha (juce::Colour colour, float factor);

} // namespace kv
