// The pedal board's editor and cards: what they paint, dragging a card to a
// new place through its mouse handlers, the controls' gestures, the delay's
// sync caption and the preset bar.

#include "amp/gui/BuiltinEditors.h"
#include "pedals/QuillstompProcessor.h"
#include "pedals/gui/PedalLook.h"
#include "pedals/gui/QuillstompEditor.h"
#include "support/AwkwardNames.h"
#include "support/PedalBoardRig.h"
#include "support/TempFolder.h"
#include "UiTestSupport.h"

namespace
{
using kv::uitest::mouse;
using kv::uitest::pixelIs;

juce::StringArray menuTexts (PresetComboBox& box)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        texts.add (juce::String (it.getItem().itemID) + (it.getItem().isEnabled ? " " : " (off) ") +
                   it.getItem().text);
    return texts;
}

// Counts a parameter's gestures and changes.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter* p) : parameter (p)
    {
        parameter->addListener (this);
    }
    ~GestureCounter() override { parameter->removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter* parameter;
    int begins = 0, ends = 0, changes = 0;
};

class QuillstompEditorTest : public kv::uitest::LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        QuillstompProcessor::presetFolderOverride = presets["Quillstomp"];
        editor = std::make_unique<qs::QuillstompEditor> (board);
        editor->revealFolder = [this] (const juce::File& f) { revealed = f; };
    }

    void TearDown() override
    {
        editor.reset();
        QuillstompProcessor::presetFolderOverride = juce::File();
        LookFixture::TearDown();
    }

    void set (const char* id, float plainValue)
    {
        auto* p = board.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    float plain (const char* id) { return board.apvts.getRawParameterValue (id)->load(); }
    qs::PedalView& card (int pedal) { return *editor->pedalViews[pedal]; }

    void drag (qs::PedalView& c, juce::Point<float> from, std::initializer_list<float> dxs)
    {
        c.mouseDown (mouse (c, from, kv::uitest::leftButton));
        for (float dx : dxs)
            c.mouseDrag (mouse (c, from.translated (dx, 0.0f), kv::uitest::leftButton, from));
        c.mouseUp (mouse (c, from.translated (dxs.size() > 0 ? *(dxs.end() - 1) : 0.0f, 0.0f), {}, from));
    }

    void choose (int id)
    {
        editor->presetBox.setSelectedId (id, juce::dontSendNotification);
        editor->presetBoxChanged();
    }

    kv::test::TempFolder presets{"kv-qs-editor"};
    QuillstompProcessor board;
    std::unique_ptr<qs::QuillstompEditor> editor;
    juce::File revealed;
};

TEST_F (QuillstompEditorTest, PaintsHeaderCardsAndVeils)
{
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 526);
    EXPECT_EQ (editor->prevButton.getBounds(), juce::Rectangle<int> (490, 16, 32, 32));
    EXPECT_EQ (editor->presetBox.getBounds(), juce::Rectangle<int> (526, 16, 220, 32));
    EXPECT_EQ (editor->nextButton.getBounds(), juce::Rectangle<int> (750, 16, 32, 32));
    for (int pedal = 0; pedal < 4; ++pedal)
        EXPECT_EQ (card (pedal).getBounds(), juce::Rectangle<int> (16 + 195 * pedal, 80, 183, 430));

    const auto image = kv::uitest::render (*editor);
    kv::uitest::keepPicture (image, "quillstomp-editor", 1);
    EXPECT_TRUE (pixelIs (image, 5, 5, qs::palette::header));
    EXPECT_TRUE (pixelIs (image, 5, 63, juce::Colours::black));
    EXPECT_TRUE (pixelIs (image, 5, 300, qs::palette::page));
    // Title strips: the compressor is on, the drive (off by default) is veiled.
    EXPECT_TRUE (pixelIs (image, 16 + 175, 112, juce::Colour (qs::pedals[0].colour)));
    EXPECT_TRUE (pixelIs (
        image, 211 + 175, 112,
        juce::Colour (qs::pedals[1].colour).overlaidWith (qs::palette::page.withAlpha ((juce::uint8)0x66))));
    EXPECT_TRUE (pixelIs (image, 16 + 100, 80 + 316, qs::palette::rule));

    for (int pedal = 0; pedal < 4; ++pedal)
        kv::uitest::keepPicture (kv::uitest::render (card (pedal)),
                                 juce::String ("quillstomp-card-") + qs::pedals[(size_t)pedal].name);

    // Switching the drive on from anywhere lifts its veil within one tick.
    set ("drive_on", 1.0f);
    editor->refresh();
    EXPECT_TRUE (card (1).isOn);
    EXPECT_TRUE (pixelIs (kv::uitest::render (*editor), 211 + 175, 112, juce::Colour (qs::pedals[1].colour)));
}

TEST_F (QuillstompEditorTest, CardsPlaceTheirControls)
{
    const struct
    {
        int pedal;
        std::vector<juce::Point<int>> knobs;
    } cases[] = {
        {0, {{15, 48}, {100, 48}}},
        {1, {{15, 48}, {58, 158}, {100, 48}}},
        {2, {{15, 48}, {100, 48}}},
        {3, {{15, 48}, {15, 48}, {58, 158}, {100, 48}}},
    };
    for (const auto& c : cases)
    {
        auto& v = card (c.pedal);
        ASSERT_EQ (v.knobs.size(), (int)c.knobs.size());
        for (size_t k = 0; k < c.knobs.size(); ++k)
            EXPECT_EQ (v.knobs[(int)k]->getBounds(),
                       juce::Rectangle<int> (c.knobs[k].x, c.knobs[k].y, 68, 106));
        EXPECT_EQ (v.footswitch.getBounds(), juce::Rectangle<int> (51, 324, 80, 100));
        EXPECT_EQ (v.footswitch.getTooltip(),
                   "Switch " + juce::String (qs::pedals[(size_t)c.pedal].name) + " on or off");
    }
    EXPECT_EQ (card (1).modeSwitch->getBounds(), juce::Rectangle<int> (10, 274, 163, 38));
    EXPECT_EQ (card (3).syncSwitch->getBounds(), juce::Rectangle<int> (8, 274, 167, 38));
    EXPECT_EQ (card (0).modeSwitch, nullptr);
    EXPECT_EQ (card (3).knobs[0]->caption, "TIME");

    // Sync on: the note knob shows; off: the millisecond knob.
    EXPECT_FALSE (card (3).knobs[0]->isVisible());
    EXPECT_TRUE (card (3).knobs[1]->isVisible());
    set ("delay_sync", 0.0f);
    editor->refresh();
    EXPECT_TRUE (card (3).knobs[0]->isVisible());
    EXPECT_FALSE (card (3).knobs[1]->isVisible());
    EXPECT_EQ (card (3).syncSwitch->caption, "free time");
}

TEST_F (QuillstompEditorTest, SyncCaptionShowsTheTimeInEffect)
{
    kv::test::FakePlayHead head;
    board.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    board.processBlock (buffer, midi);
    editor->refresh();
    EXPECT_EQ (card (3).syncSwitch->caption, "500 ms");

    board.setPlayHead (&head);
    head.bpm = 120.0;
    set ("delay_note", 2.0f);
    board.processBlock (buffer, midi);
    editor->refresh();
    EXPECT_EQ (card (3).syncSwitch->caption, "375 ms at 120 BPM");
    kv::uitest::keepPicture (kv::uitest::render (card (3)), "quillstomp-card-DELAY-synced");
    board.setPlayHead (nullptr);
}

TEST_F (QuillstompEditorTest, DraggingACardByItsTitleReordersThePedals)
{
    const struct
    {
        const char* name;
        int pedal;
        float pressY;
        std::initializer_list<float> moves;
        int expectedOrder;
    } cases[] = {
        {"drive to x 300 stays in slot 1", 1, 10.0f, {20.0f, 89.0f}, 0x3210},
        {"drive to x 310 goes to slot 2", 1, 10.0f, {20.0f, 99.0f}, 0x3120},
        {"three pixels is no drag", 1, 10.0f, {3.0f, -3.0f}, 0x3210},
        {"a press below the title never arms", 1, 100.0f, {200.0f}, 0x3210},
        {"past the right end into slot 3", 0, 20.0f, {2000.0f}, 0x0321},
        {"past the left end into slot 0", 3, 5.0f, {-2000.0f}, 0x2103},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        board.requestedOrder = 0x3210;
        editor->refresh();
        editor->layoutPedals (false);
        auto& v = card (c.pedal);
        const juce::Point<float> from (50.0f, c.pressY);

        int started = 0;
        const auto wiredStart = v.onDragStart;
        v.onDragStart = [&started, wiredStart]
        {
            ++started;
            wiredStart();
        };
        v.mouseDown (mouse (v, from, kv::uitest::leftButton));
        for (float dx : c.moves)
            v.mouseDrag (mouse (v, from.translated (dx, 0.0f), kv::uitest::leftButton, from));
        if (editor->draggedPedal >= 0)
        {
            const int x = juce::jlimit (16, 601, 16 + 195 * c.pedal + (int)*(c.moves.end() - 1));
            EXPECT_EQ (v.getX(), x); // the dragged card follows the pointer
        }
        v.mouseUp (mouse (v, from.translated (*(c.moves.end() - 1), 0.0f), {}, from));
        v.onDragStart = wiredStart;

        EXPECT_EQ (editor->draggedPedal, -1);
        EXPECT_EQ (board.requestedOrder.load(), c.expectedOrder);
        EXPECT_LE (started, 1);
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ (editor->order[(size_t)slot], QuillstompProcessor::pedalInSlot (c.expectedOrder, slot));
    }

    // After the slide, each card sits in its slot.
    board.requestedOrder = 0x3120;
    editor->refresh();
    editor->layoutPedals (false);
    EXPECT_EQ (card (2).getX(), 211);
    EXPECT_EQ (card (1).getX(), 406);
    EXPECT_EQ (qs::QuillstompEditor::targetSlot (300), 1);
    EXPECT_EQ (qs::QuillstompEditor::targetSlot (310), 2);
}

TEST_F (QuillstompEditorTest, TheOtherCardsSlideOutOfTheWay)
{
    auto& drive = card (1);
    const juce::Point<float> from (50.0f, 10.0f);
    drive.mouseDown (mouse (drive, from, kv::uitest::leftButton));
    drive.mouseDrag (mouse (drive, from.translated (99.0f, 0.0f), kv::uitest::leftButton, from));
    EXPECT_EQ (editor->dragOrder, (std::array<int, 4>{0, 2, 1, 3}));
    EXPECT_TRUE (editor->animator.isAnimating (&card (2)));
    EXPECT_EQ (editor->animator.getComponentDestination (&card (2)), qs::QuillstompEditor::slotBounds (1));
    EXPECT_EQ (board.requestedOrder.load(), 0x3210); // nothing reaches the processor before the drop
    drive.mouseUp (mouse (drive, from.translated (99.0f, 0.0f), {}, from));
    EXPECT_EQ (editor->animator.getComponentDestination (&drive), qs::QuillstompEditor::slotBounds (2));
}

TEST_F (QuillstompEditorTest, PresetFilesAddedFromOutsideAreListedWithinTwoSeconds)
{
    const auto folder = QuillstompProcessor::getUserPresetFolder();
    folder.createDirectory();
    folder.getChildFile ("From Outside.qspreset").replaceWithText ("<QuillstompPreset/>");
    for (int tick = 1; tick < 30; ++tick)
        editor->timerCallback();
    EXPECT_TRUE (editor->userPresets.isEmpty());
    editor->timerCallback(); // the 30th tick: 2 s at 15 Hz
    ASSERT_EQ (editor->userPresets.size(), 1);
    EXPECT_TRUE (menuTexts (editor->presetBox).contains ("1000 From Outside"));
}

TEST_F (QuillstompEditorTest, AnOrderChangedElsewhereWaitsForTheDrop)
{
    auto& v = card (0);
    const juce::Point<float> from (40.0f, 10.0f);
    v.mouseDown (mouse (v, from, kv::uitest::leftButton));
    v.mouseDrag (mouse (v, from.translated (200.0f, 0.0f), kv::uitest::leftButton, from));
    board.requestedOrder = 0x0123;
    editor->refresh();
    EXPECT_EQ (editor->order, (std::array<int, 4>{0, 1, 2, 3}));
    v.mouseUp (mouse (v, from.translated (200.0f, 0.0f), {}, from));
    EXPECT_EQ (board.requestedOrder.load(), 0x3201); // the drop overwrites it
}

TEST_F (QuillstompEditorTest, ControlsChangeTheirParametersAsGestures)
{
    auto& comp = card (0);
    GestureCounter onCount (board.apvts.getParameter ("comp_on"));
    comp.footswitch.mouseDown (mouse (comp.footswitch, {40.0f, 50.0f}, kv::uitest::leftButton));
    EXPECT_TRUE (comp.footswitch.isPressed);
    comp.footswitch.mouseUp (mouse (comp.footswitch, {40.0f, 50.0f}));
    EXPECT_EQ (plain ("comp_on"), 0.0f);
    EXPECT_EQ (onCount.begins, 1);
    EXPECT_EQ (onCount.ends, 1);

    auto& mode = *card (2).modeSwitch;
    GestureCounter modeCount (board.apvts.getParameter ("chorus_mode"));
    const float third = (float)mode.getWidth() / 3.0f;
    mode.mouseDown (mouse (mode, {third * 1.5f, 19.0f}, kv::uitest::leftButton)); // already chorus
    EXPECT_EQ (modeCount.begins, 0);
    mode.mouseDown (mouse (mode, {third * 2.5f, 1.0f}, kv::uitest::leftButton)); // above the band
    EXPECT_EQ (modeCount.begins, 0);
    mode.mouseDown (mouse (mode, {third * 2.5f, 19.0f}, kv::uitest::leftButton));
    EXPECT_EQ (plain ("chorus_mode"), 2.0f);
    EXPECT_EQ (mode.index, 2);
    EXPECT_EQ (modeCount.begins, 1);

    auto& sync = *card (3).syncSwitch;
    sync.mouseDown (mouse (sync, {80.0f, 25.0f}, kv::uitest::leftButton)); // on the caption
    EXPECT_EQ (plain ("delay_sync"), 1.0f);
    sync.mouseDown (mouse (sync, {80.0f, 10.0f}, kv::uitest::leftButton));
    EXPECT_EQ (plain ("delay_sync"), 0.0f);

    // A double-click returns a knob to its default as one gesture.
    set ("comp_level", 5.0f);
    auto& level = card (0).knobs[1]->slider;
    GestureCounter levelCount (board.apvts.getParameter ("comp_level"));
    level.mouseDoubleClick (mouse (level, {30.0f, 30.0f}, kv::uitest::leftButton, {30.0f, 30.0f}, 2));
    EXPECT_EQ (plain ("comp_level"), 0.0f);
    EXPECT_EQ (levelCount.begins, 1);
    EXPECT_EQ (levelCount.ends, 1);
    EXPECT_EQ (level.getName(), "Comp Level");

    kv::uitest::keepPicture (kv::uitest::render (*editor), "quillstomp-editor-changed", 1);
}

TEST_F (QuillstompEditorTest, TitleStripTooltip)
{
    auto& v = card (2);
    EXPECT_TRUE (v.getTooltip().isEmpty() || v.getTooltip() == "Drag to change the order of the pedals");
    EXPECT_EQ (card (1).modeSwitch->getTooltip().substring (0, 6), "BOOST:");
    EXPECT_EQ (card (3).syncSwitch->getTooltip().substring (0, 8), "SYNC on:");
}

//==============================================================================

TEST_F (QuillstompEditorTest, PresetMenuAndArrows)
{
    const auto texts = menuTexts (editor->presetBox);
    EXPECT_TRUE (texts.contains ("1 Clean Ambient"));
    EXPECT_TRUE (texts.contains ("13 Phase Funk"));
    EXPECT_TRUE (texts.contains ("999 (off) (none yet)"));
    EXPECT_TRUE (texts.contains ("3002 (off) Delete preset"));
    EXPECT_TRUE (texts.contains ("3003 Show preset folder"));
    EXPECT_EQ (editor->presetBox.getSelectedId(), 1);

    editor->stepPreset (-1);
    EXPECT_EQ (board.program, 12);
    editor->stepPreset (+1);
    EXPECT_EQ (board.program, 0);

    choose (7);
    EXPECT_EQ (board.program, 6);
    EXPECT_EQ (board.presetName, "Slapback");
    EXPECT_EQ (plain ("delay_sync"), 0.0f);

    board.program = -1;
    board.presetName = {};
    editor->refresh();
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "(custom)");
    editor->stepPreset (+1);
    EXPECT_EQ (board.program, 0);
    board.program = -1;
    board.presetName = {};
    editor->stepPreset (-1);
    EXPECT_EQ (board.program, 12);

    choose (3003);
    EXPECT_EQ (revealed, QuillstompProcessor::getUserPresetFolder());
    EXPECT_TRUE (revealed.isDirectory());
}

TEST_F (QuillstompEditorTest, SavingLoadingAndDeletingUserPresets)
{
    set ("delay_mix", 44.0f);
    choose (3001);
    ASSERT_TRUE (editor->presetDialog.isVisible());
    EXPECT_EQ (editor->presetBox.getSelectedId(), 1); // the command does not stay selected
    editor->presetDialog.nameEditor.setText ("  My/Sound  ");
    editor->presetDialog.accept();
    EXPECT_TRUE (QuillstompProcessor::getUserPresetFolder().getChildFile ("MySound.qspreset").existsAsFile());
    EXPECT_EQ (board.program, -1);
    EXPECT_EQ (board.presetName, "MySound");
    EXPECT_EQ (editor->presetBox.getSelectedId(), 1000);
    EXPECT_TRUE (menuTexts (editor->presetBox).contains ("3002 Delete \"MySound\""));
    kv::uitest::keepPicture (kv::uitest::render (*editor), "quillstomp-editor-user-preset", 1);

    // Next from the last factory program reaches the user preset.
    choose (13);
    set ("delay_mix", 10.0f);
    editor->stepPreset (+1);
    EXPECT_EQ (board.presetName, "MySound");
    EXPECT_NEAR (plain ("delay_mix"), 44.0f, 1.0e-3);

    // A preset file that is broken: the dialog says so.
    QuillstompProcessor::getUserPresetFolder().getChildFile ("Broken.qspreset").replaceWithText ("nothing");
    editor->rebuildPresetMenu();
    choose (1000); // Broken sorts first
    EXPECT_TRUE (editor->presetDialog.isVisible());
    EXPECT_EQ (editor->presetDialog.title, "PRESET");
    EXPECT_EQ (editor->presetDialog.message, "This preset could not be loaded.");
    editor->presetDialog.close();

    choose (1001);
    choose (3002);
    ASSERT_TRUE (editor->presetDialog.isVisible());
    EXPECT_EQ (editor->presetDialog.title, "DELETE PRESET");
    EXPECT_EQ (editor->presetDialog.message, "Delete \"MySound\"?\nThe current sound stays as it is.");
    editor->presetDialog.accept();
    EXPECT_FALSE (QuillstompProcessor::getUserPresetFolder().getChildFile ("MySound.qspreset").exists());
    EXPECT_EQ (board.presetName, "");
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "(custom)");
    EXPECT_NEAR (plain ("delay_mix"), 44.0f, 1.0e-3); // the sound stays
}

TEST_F (QuillstompEditorTest, AFailedSaveIsReported)
{
    // A folder where the preset file should be: nothing can be written there.
    QuillstompProcessor::getUserPresetFolder().getChildFile ("Stuck.qspreset").createDirectory();
    choose (3001);
    editor->presetDialog.nameEditor.setText ("Stuck");
    editor->presetDialog.accept();
    EXPECT_TRUE (editor->presetDialog.isVisible());
    EXPECT_EQ (editor->presetDialog.title, "SAVE PRESET");
    EXPECT_EQ (editor->presetDialog.message,
               "The preset could not be saved to\n" +
                   QuillstompProcessor::getUserPresetFolder().getFullPathName());
    EXPECT_EQ (board.program, 0);
}

// Each name of the table is saved through the dialog and deleted through the
// menu, inside the preset folder; nothing goes anywhere else.
TEST_F (QuillstompEditorTest, AwkwardNamesSaveAndDeleteInThePresetFolder)
{
    kv::test::WorkingFolderWatch watch (presets["working"]);
    ASSERT_TRUE (watch.ok());
    for (const auto& n : kv::test::awkwardNames())
    {
        SCOPED_TRACE (n.label);
        const auto name = QuillstompProcessor::cleanPresetName (n.name);
        choose (3001);
        editor->presetDialog.nameEditor.setText (n.name);
        editor->presetDialog.accept();
        if (name.isEmpty())
        {
            EXPECT_TRUE (board.getUserPresets().isEmpty());
            editor->presetDialog.close();
            continue;
        }
        EXPECT_EQ (board.presetName, name);
        ASSERT_EQ (board.getUserPresets().size(), 1);
        EXPECT_EQ (board.getUserPresets()[0].getFileNameWithoutExtension(), name);

        choose (3002);
        ASSERT_TRUE (editor->presetDialog.isVisible());
        editor->presetDialog.accept();
        EXPECT_TRUE (board.getUserPresets().isEmpty());
        EXPECT_EQ (board.presetName, "");
    }
    EXPECT_EQ (watch.arrived().joinIntoString (", "), juce::String());
}

TEST_F (QuillstompEditorTest, TheProcessorMakesItsEditorOnceInstalled)
{
    QuillstompProcessor::editorFactory = nullptr;
    EXPECT_EQ (board.createEditor(), nullptr);
    kv::builtin::installEditors();
    std::unique_ptr<juce::AudioProcessorEditor> made (board.createEditor());
    EXPECT_NE (dynamic_cast<qs::QuillstompEditor*> (made.get()), nullptr);
    made.reset();
    QuillstompProcessor::editorFactory = nullptr;
}
} // namespace
