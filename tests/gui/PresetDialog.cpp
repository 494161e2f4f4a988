// The built-in editors' preset dialog driven through its handlers, and the
// kit's look-and-feel and icon button painted.

#include "UiTestSupport.h"
#include "amp/gui/EditorKit.h"
#include "amp/gui/IconButton.h"
#include "amp/gui/KalmstakLookAndFeel.h"
#include "amp/gui/PresetDialog.h"

using namespace kv::uitest;

namespace
{
struct Dialog : LookFixture
{
    void SetUp() override
    {
        LookFixture::SetUp();
        dialog.setLookAndFeel (&look);
        dialog.setBounds (0, 0, 760, 438);
    }
    void TearDown() override
    {
        dialog.setLookAndFeel (nullptr);
        LookFixture::TearDown();
    }
    KalmstakLookAndFeel look;
    PresetDialog dialog;
    juce::StringArray saved;
    int confirmed = 0;
};

// Types into the name field as a user would: the field reports the change asynchronously.
void type (PresetDialog& d, const juce::String& text)
{
    d.nameEditor.setText (text, true);
    EXPECT_TRUE (kv::uitest::deliverPosted());
}

const juce::KeyPress returnKey (juce::KeyPress::returnKey);
const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);
} // namespace

TEST_F (Dialog, SavePrompt)
{
    dialog.showSave ("Old", {"My Tone", "Lead"}, [this] (const juce::String& n) { saved.add (n); });
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.title, "SAVE PRESET");
    EXPECT_EQ (dialog.actionButton.getButtonText(), "Save");
    EXPECT_TRUE (dialog.nameEditor.isVisible());
    EXPECT_EQ (dialog.nameEditor.getHighlightedText(), "Old");
    EXPECT_EQ (dialog.panelBounds(), juce::Rectangle<int> (190, 130, 380, 178));
    EXPECT_EQ (dialog.nameEditor.getBounds(), juce::Rectangle<int> (210, 204, 340, 32));

    const struct
    {
        const char* typed;
        bool enabled;
        bool note;
    } typing[] = {
        {"my tone", true, true}, {"My: Tone?", true, true}, {"   ", false, false},
        {"?*", false, false},    {"New", true, false},      {"LEAD ", true, true},
    };
    for (const auto& t : typing)
    {
        type (dialog, t.typed);
        EXPECT_EQ (dialog.actionButton.isEnabled(), t.enabled) << t.typed;
        EXPECT_EQ (dialog.note.isNotEmpty(), t.note) << t.typed;
    }
    type (dialog, "my tone");
    keepPicture (render (dialog), "preset-dialog-save", 1);

    // Spaces only: Return keeps the prompt open.
    type (dialog, "   ");
    EXPECT_TRUE (dialog.keyPressed (returnKey));
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_TRUE (saved.isEmpty());

    // The callback gets the trimmed text, removed characters still in it.
    type (dialog, "  My: Tone?  ");
    dialog.accept();
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (saved, juce::StringArray{"My: Tone?"});
    EXPECT_FALSE (dialog.onSave);

    // Typing stops at 60 characters.
    dialog.showSave ({}, {}, nullptr);
    dialog.nameEditor.insertTextAtCaret (juce::String::repeatedString ("a", 80));
    EXPECT_EQ (dialog.nameEditor.getText().length(), 60);
}

TEST_F (Dialog, WaysOutWithoutAnswer)
{
    const struct
    {
        const char* name;
        std::function<void (Dialog&)> leave;
        bool closes;
    } ways[] = {
        {"Cancel", [] (Dialog& d) { d.dialog.cancelButton.onClick(); }, true},
        {"Escape", [] (Dialog& d) { EXPECT_TRUE (d.dialog.keyPressed (escapeKey)); }, true},
        {"click outside",
         [] (Dialog& d) {
             d.dialog.mouseDown (mouse (d.dialog, {10, 10}, leftButton));
         },
         true},
        {"click inside the panel",
         [] (Dialog& d) {
             d.dialog.mouseDown (mouse (d.dialog, {300, 180}, leftButton));
         },
         false},
        {"Shift+Return",
         [] (Dialog& d)
         {
             EXPECT_FALSE (d.dialog.keyPressed (
                 juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
         },
         false},
    };
    for (const auto& w : ways)
    {
        SCOPED_TRACE (w.name);
        confirmed = 0;
        dialog.showConfirm ("DELETE PRESET", "Delete \"X\"?", "Delete", [this] { ++confirmed; });
        w.leave (*this);
        EXPECT_EQ (dialog.isVisible(), !w.closes);
        EXPECT_EQ (confirmed, 0);
        EXPECT_EQ (dialog.onConfirm == nullptr, w.closes);
    }
    dialog.close();
}

TEST_F (Dialog, ConfirmAndMessage)
{
    dialog.showConfirm ("DELETE PRESET", "Delete \"X\"?\nThe current sound stays as it is.", "Delete",
                        [this] { ++confirmed; });
    EXPECT_EQ (dialog.panelBounds().getHeight(), 160);
    EXPECT_FALSE (dialog.nameEditor.isVisible());
    EXPECT_TRUE (dialog.cancelButton.isVisible());
    keepPicture (render (dialog), "preset-dialog-confirm", 1);
    EXPECT_TRUE (dialog.keyPressed (returnKey));
    EXPECT_EQ (confirmed, 1);
    EXPECT_FALSE (dialog.isVisible());

    dialog.showMessage ("MANUAL", "The manual is not included in this build.");
    EXPECT_FALSE (dialog.cancelButton.isVisible());
    EXPECT_EQ (dialog.actionButton.getButtonText(), "OK");
    dialog.actionButton.onClick();
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (confirmed, 1);

    // A callback may open a new request at once.
    dialog.showConfirm ("A", "first", "Go", [this] { dialog.showMessage ("B", "second"); });
    dialog.accept();
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.title, "B");
}

TEST_F (Dialog, KnobAndIconButtonDrawing)
{
    juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&look);
    knob.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi,
                              true);
    knob.setRange (0.0, 10.0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, palette::teal);
    knob.setBounds (0, 0, 140, 100); // not square: drawn at 100, centred
    for (const double value : {0.0, 10.0})
    {
        knob.setValue (value);
        const auto image = render (knob);
        keepPicture (image, value == 0.0 ? "kit-knob-min" : "kit-knob-max", 2);
        // Point on the track arc at the top (angle 2π), radius 43.
        EXPECT_TRUE (pixelIs (image, 70, 50 - 43, value == 0.0 ? palette::rule : palette::teal, 40));
    }
    knob.setLookAndFeel (nullptr);

    for (int kind = 0; kind < 3; ++kind)
    {
        IconButton b (kind, "tip");
        b.setLookAndFeel (&look);
        b.setBounds (0, 0, 60, 32);
        EXPECT_EQ (b.getTooltip(), "tip");
        const auto image = render (b);
        keepPicture (image, "kit-icon-" + juce::String (kind), 3);
        EXPECT_EQ (image.getPixelAt (5, 16).getAlpha(), 0) << "outside the square";
        EXPECT_TRUE (pixelIs (image, 20, 6, palette::chip, 3));
        b.setLookAndFeel (nullptr);
    }
}

TEST_F (Dialog, MenusOpenInsideTheEditorsWindow)
{
    juce::Component top, inner;
    top.addAndMakeVisible (inner);
    EXPECT_EQ (look.getParentComponentForMenuOptions (juce::PopupMenu::Options()), nullptr);
    EXPECT_EQ (
        look.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&inner)),
        &top);
    EXPECT_EQ (look.getParentComponentForMenuOptions (
                   juce::PopupMenu::Options().withTargetComponent (&inner).withParentComponent (&inner)),
               &inner);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xffb8662c));
    EXPECT_EQ (look.getPopupMenuFont().getHeight(), 14.0f);
}
