// The amplifier's editor: painted for each instrument, the instrument switch,
// the pages following the processor, and the preset bar driven through its
// handlers with real preset files in a temporary folder.

#include "UiTestSupport.h"
#include "amp/gui/BuiltinEditors.h"
#include "amp/gui/EditorKit.h"
#include "amp/gui/KalmstakEditor.h"
#include "support/AwkwardNames.h"
#include "support/TempFolder.h"

using namespace kv::uitest;

namespace
{
float raw (KalmstakProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Types into the name field as a user would: the field reports the change asynchronously.
void type (PresetDialog& d, const juce::String& text)
{
    d.nameEditor.setText (text, true);
    EXPECT_TRUE (kv::uitest::deliverPosted());
}

class KalmstakEditorTest : public LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        KalmstakProcessor::presetFolderOverride = temp.get().getChildFile ("Kalmstak");
    }
    void TearDown() override
    {
        KalmstakProcessor::presetFolderOverride = juce::File();
        LookFixture::TearDown();
    }

    void writePreset (const juce::String& name, const juce::String& attributes)
    {
        auto folder = KalmstakProcessor::getUserPresetFolder();
        folder.createDirectory();
        ASSERT_TRUE (folder.getChildFile (name + ".kspreset")
                         .replaceWithText ("<KalmstakPreset " + attributes + "/>"));
    }

    // Chooses a menu id as the box would after a pick.
    static void choose (KalmstakEditor& e, int id)
    {
        e.presetBox.setSelectedId (id, juce::dontSendNotification);
        e.presetBoxChanged();
    }

    kv::test::TempFolder temp;
};
} // namespace

TEST_F (KalmstakEditorTest, PaintedForEachInstrument)
{
    for (int instrument = 0; instrument < 2; ++instrument)
    {
        KalmstakProcessor p;
        p.setCurrentProgram (instrument == 1 ? 9 : 0);
        p.prepareToPlay (48000.0, 256);
        // Some signal so the meters have something to show.
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        for (int k = 0; k < 200; ++k)
        {
            for (int i = 0; i < 256; ++i)
                b.setSample (0, i, 0.8f * std::sin ((float)(k * 256 + i) * 0.02f)),
                    b.setSample (1, i, b.getSample (0, i));
            p.processBlock (b, midi);
        }
        KalmstakEditor e (p);
        for (int t = 0; t < 10; ++t)
            e.refresh();
        EXPECT_EQ (e.getWidth(), 760);
        EXPECT_EQ (e.getHeight(), 438);
        EXPECT_EQ (e.guitarPage.isVisible(), instrument == 0);
        EXPECT_EQ (e.bassPage.isVisible(), instrument == 1);
        EXPECT_EQ (e.instrumentSwitch.selected, instrument);
        const auto& page = instrument == 1 ? e.bassPage : e.guitarPage;
        EXPECT_EQ (page.grMeter.isVisible() && page.grMeter.getParentComponent() != nullptr, instrument == 1);
        EXPECT_EQ (page.reverbView.getParentComponent() != nullptr, instrument == 0);
        EXPECT_GT (instrument == 1 ? e.bassPage.grMeter.value : e.guitarPage.reverbView.level, 0.0f);

        const auto image = render (e);
        keepPicture (image, instrument == 1 ? "kalmstak-bass" : "kalmstak-guitar", 1);
        const juce::Colour model (models::of (instrument, instrument == 1 ? 2 : 0).colour);
        EXPECT_TRUE (pixelIs (image, 5, 5, palette::header));
        EXPECT_TRUE (pixelIs (image, 5, 63, juce::Colours::black));
        EXPECT_TRUE (pixelIs (image, 5, 200, palette::page));
        EXPECT_TRUE (pixelIs (image, 200, 64 + 30, model, 3)) << "amp panel header in the model's colour";
        EXPECT_TRUE (pixelIs (image, 700, 64 + 30, instrument == 1 ? palette::olive : palette::teal, 3));
        EXPECT_TRUE (pixelIs (image, 30, 64 + 250, palette::panel, 3));
        // The switch's thumb on the selected half.
        const float thumbX = instrument == 1 ? 252 + 93.0f : 252 + 8.0f;
        EXPECT_TRUE (pixelIs (image, thumbX, 32, model, 3));
        EXPECT_EQ (e.presetBox.getText(), instrument == 1 ? "Growl Bass" : "British Crunch");
    }
}

TEST_F (KalmstakEditorTest, HeaderLayoutAndVersion)
{
    KalmstakProcessor p;
    KalmstakEditor e (p);
    EXPECT_EQ (e.manualButton.getBounds(), juce::Rectangle<int> (710, 16, 32, 32));
    EXPECT_EQ (e.nextButton.getBounds(), juce::Rectangle<int> (670, 16, 32, 32));
    EXPECT_EQ (e.presetBox.getBounds(), juce::Rectangle<int> (470, 16, 196, 32));
    EXPECT_EQ (e.prevButton.getBounds(), juce::Rectangle<int> (434, 16, 32, 32));
    EXPECT_EQ (e.instrumentSwitch.getBounds(), juce::Rectangle<int> (252, 16, 170, 32));
    EXPECT_EQ (e.guitarPage.getBounds(), juce::Rectangle<int> (0, 64, 760, 374));
    EXPECT_EQ (e.presetDialog.getBounds(), juce::Rectangle<int> (0, 0, 760, 438));
    EXPECT_EQ (e.manualButton.getTooltip(), "Open the Kalmstak manual (PDF)");
    EXPECT_EQ (e.prevButton.getName(), "Previous preset");
    EXPECT_FALSE (e.presetDialog.isVisible());
    EXPECT_EQ (&e.getLookAndFeel(), &e.lookAndFeel);

    const struct
    {
        const char* version;
        const char* text;
    } versions[] = {{"0.2.1", "v0.2.1"}, {"1.3.0", "v1.3"}, {"1.3.10", "v1.3.10"}, {"2.0", "v2.0"}};
    for (const auto& v : versions)
        EXPECT_EQ (KalmstakEditor::versionText (v.version), v.text);
}

TEST_F (KalmstakEditorTest, InstrumentSwitchAndPagesFollowTheProcessor)
{
    KalmstakProcessor p;
    KalmstakEditor e (p);
    auto& sw = e.instrumentSwitch;
    sw.mouseDown (mouse (sw, {40, 16}, leftButton)); // the selected half: nothing
    EXPECT_EQ (raw (p, "instrument"), 0.0f);
    sw.mouseDown (mouse (sw, {120, 16}, leftButton));
    EXPECT_EQ (raw (p, "instrument"), 1.0f);
    EXPECT_TRUE (e.bassPage.isVisible());
    EXPECT_FALSE (e.guitarPage.isVisible());
    EXPECT_EQ (sw.selected, 1);
    EXPECT_EQ (e.presetBox.getText(), "Vintage Bass");

    // A program chosen elsewhere reaches page, switch colour and preset box.
    p.setCurrentProgram (5);
    e.refresh();
    EXPECT_TRUE (e.guitarPage.isVisible());
    EXPECT_EQ (sw.accent, juce::Colour (models::guitar[3].colour));
    EXPECT_EQ (e.presetBox.getSelectedId(), 6);

    // Model tiles: the selected tile does nothing, another sets the parameter once.
    auto& tiles = e.guitarPage.tiles;
    ASSERT_EQ (tiles.selected, 3);
    tiles.mouseDown (mouse (tiles, {460, 20}, leftButton));
    EXPECT_EQ (raw (p, "g_model"), 3.0f);
    tiles.mouseDown (mouse (tiles, {115, 20}, leftButton)); // the gap between tiles 0 and 1
    EXPECT_EQ (raw (p, "g_model"), 3.0f);
    tiles.mouseDown (mouse (tiles, {130, 20}, leftButton));
    EXPECT_EQ (raw (p, "g_model"), 1.0f);
    EXPECT_EQ (tiles.selected, 1);
    e.refresh();
    EXPECT_EQ (e.guitarPage.cabSwitch.accent, juce::Colour (models::guitar[1].colour));
    EXPECT_EQ (e.guitarPage.cabSwitch.text, juce::String::fromUTF8 ("2\xc3\x97"
                                                                    "12 open"));
    EXPECT_EQ (e.guitarPage.gainKnob.slider.findColour (juce::Slider::rotarySliderFillColourId),
               juce::Colour (models::guitar[1].colour));

    // The cabinet switch toggles on its track and word, not on its text.
    auto& cab = e.guitarPage.cabSwitch;
    cab.mouseDown (mouse (cab, {200, 13}, leftButton));
    EXPECT_EQ (raw (p, "g_cab"), 1.0f);
    cab.mouseDown (mouse (cab, {10, 13}, leftButton));
    EXPECT_EQ (raw (p, "g_cab"), 0.0f);
    EXPECT_FALSE (cab.on);
    keepPicture (render (e), "kalmstak-american-cab-off", 1);

    // Knobs carry their parameter's name and return to the default on double-click.
    auto& gain = e.guitarPage.gainKnob.slider;
    EXPECT_EQ (gain.getName(), "Guitar Gain");
    EXPECT_TRUE (gain.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (gain.getDoubleClickReturnValue(), 5.5);
}

TEST_F (KalmstakEditorTest, ReverbViewBarsAndMeterFall)
{
    EXPECT_EQ (ReverbView::barsFor (0.0f), 14);
    EXPECT_EQ (ReverbView::barsFor (0.5f), 23);
    EXPECT_EQ (ReverbView::barsFor (1.0f), 31);

    KalmstakProcessor p;
    p.setCurrentProgram (7);
    InstrumentPage page (p, 1);
    page.setSize (760, 374);
    p.gainReduction = -20.0f;
    page.refresh (1.0f / 30.0f);
    EXPECT_EQ (page.grMeter.value, 12.0f); // instant rise, limited to the scale
    p.gainReduction = 0.0f;
    page.refresh (1.0f / 30.0f);
    EXPECT_NEAR (page.grMeter.value, 12.0f - 12.0f * 4.0f / 30.0f, 1e-4f);
    keepPicture (render (page), "kalmstak-bass-page", 1);
}

TEST_F (KalmstakEditorTest, PresetMenuAndChoices)
{
    KalmstakProcessor p;
    KalmstakEditor e (p);
    auto& box = e.presetBox;
    EXPECT_EQ (box.getNumItems(), 10 + 1 + 3);
    EXPECT_FALSE (box.isItemEnabled (999));
    EXPECT_EQ (box.getItemText (box.indexOfItemId (3002)), "Delete preset");
    EXPECT_FALSE (box.isItemEnabled (3002));

    // A bass program switches the instrument.
    choose (e, 9);
    EXPECT_EQ (raw (p, "instrument"), 1.0f);
    EXPECT_EQ (p.program[1], 8);
    EXPECT_TRUE (e.bassPage.isVisible());

    // Save under a new name through the dialog.
    choose (e, 3001);
    ASSERT_TRUE (e.presetDialog.isVisible());
    EXPECT_EQ (e.presetDialog.nameEditor.getText(), "");
    type (e.presetDialog, "  Deep: Dub  ");
    e.presetDialog.accept();
    EXPECT_TRUE (KalmstakProcessor::getUserPresetFolder().getChildFile ("Deep Dub.kspreset").existsAsFile());
    EXPECT_EQ (p.program[1], -1);
    EXPECT_EQ (p.presetName[1], "Deep Dub");
    EXPECT_EQ (box.getSelectedId(), 1000);
    EXPECT_EQ (box.getItemText (box.indexOfItemId (3002)), "Delete \"Deep Dub\"");
    EXPECT_TRUE (box.isItemEnabled (3002));

    // Saving the same name in other letter case shows the note and replaces the file.
    choose (e, 3001);
    type (e.presetDialog, "deep dub");
    EXPECT_TRUE (e.presetDialog.note.isNotEmpty());
    e.presetDialog.accept();
    EXPECT_EQ (KalmstakProcessor::getUserPresets().size(), 1);
    EXPECT_EQ (box.getSelectedId(), 1000);

    // Deleting keeps the sound and shows "(custom)".
    const auto before = raw (p, "b_gain");
    choose (e, 3002);
    ASSERT_TRUE (e.presetDialog.isVisible());
    EXPECT_EQ (e.presetDialog.message, "Delete \"deep dub\"?\nThe current sound stays as it is.");
    e.presetDialog.accept();
    EXPECT_TRUE (KalmstakProcessor::getUserPresets().isEmpty());
    EXPECT_EQ (p.presetName[1], "");
    EXPECT_EQ (box.getTextWhenNothingSelected(), "(custom)");
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_FALSE (box.isItemEnabled (3002));
    EXPECT_EQ (raw (p, "b_gain"), before);

    // A broken preset file reports that it could not be loaded.
    writePreset ("Broken", "");
    KalmstakProcessor::getUserPresetFolder().getChildFile ("Broken.kspreset").replaceWithText ("not xml");
    e.rebuildPresetMenu();
    choose (e, 1000);
    EXPECT_TRUE (e.presetDialog.isVisible());
    EXPECT_EQ (e.presetDialog.title, "PRESET");
    EXPECT_EQ (e.presetDialog.message, "This preset could not be loaded.");
}

TEST_F (KalmstakEditorTest, SaveFailureIsReported)
{
    KalmstakProcessor p;
    KalmstakEditor e (p);
    const auto blocker = temp.get().getChildFile ("a file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    KalmstakProcessor::presetFolderOverride = blocker.getChildFile ("Kalmstak");
    e.showSavePresetDialog();
    type (e.presetDialog, "Anything");
    e.presetDialog.accept();
    EXPECT_TRUE (e.presetDialog.isVisible());
    EXPECT_EQ (e.presetDialog.title, "SAVE PRESET");
    EXPECT_TRUE (e.presetDialog.message.startsWith ("The preset could not be saved to\n"));
    EXPECT_EQ (p.program[0], 0);
}

// Each name of the table is saved through the dialog and deleted through the
// menu, inside the preset folder; nothing goes anywhere else.
TEST_F (KalmstakEditorTest, AwkwardNamesSaveAndDeleteInThePresetFolder)
{
    kv::test::WorkingFolderWatch watch (temp.get().getChildFile ("working"));
    ASSERT_TRUE (watch.ok());
    KalmstakProcessor p;
    KalmstakEditor e (p);
    for (const auto& n : kv::test::awkwardNames())
    {
        SCOPED_TRACE (n.label);
        const auto name = KalmstakProcessor::cleanPresetName (n.name);
        choose (e, 3001);
        type (e.presetDialog, n.name);
        e.presetDialog.accept();
        if (name.isEmpty())
        {
            EXPECT_TRUE (KalmstakProcessor::getUserPresets().isEmpty());
            e.presetDialog.close();
            continue;
        }
        const int i = p.currentInstrument();
        EXPECT_EQ (p.presetName[i], name);
        ASSERT_EQ (KalmstakProcessor::getUserPresets().size(), 1);
        EXPECT_EQ (KalmstakProcessor::getUserPresets()[0].getFileNameWithoutExtension(), name);

        choose (e, 3002);
        ASSERT_TRUE (e.presetDialog.isVisible());
        e.presetDialog.accept();
        EXPECT_TRUE (KalmstakProcessor::getUserPresets().isEmpty());
        EXPECT_EQ (p.presetName[i], "");
    }
    EXPECT_EQ (watch.arrived().joinIntoString (", "), juce::String());
}

TEST_F (KalmstakEditorTest, SteppingThroughAllPresets)
{
    writePreset ("Preset 2", "instrument=\"Guitar\" model=\"Chime\" gain=\"2\"");
    writePreset ("Preset 10", "instrument=\"Bass\" model=\"Growl\" gain=\"9\"");
    KalmstakProcessor p;
    KalmstakEditor e (p);
    p.setCurrentProgram (9);
    e.stepPreset (1);
    EXPECT_EQ (p.presetName[0], "Preset 2");
    EXPECT_EQ (raw (p, "instrument"), 0.0f);
    e.stepPreset (1);
    EXPECT_EQ (p.presetName[1], "Preset 10");
    EXPECT_EQ (raw (p, "b_gain"), 9.0f);
    e.stepPreset (1); // wraps to the first program
    EXPECT_EQ (p.program[0], 0);
    e.stepPreset (-1);
    EXPECT_EQ (p.presetName[1], "Preset 10");

    // An unnamed sound steps to the first program, or back to the last preset.
    p.program[1] = -1;
    p.presetName[1] = "";
    e.stepPreset (-1);
    EXPECT_EQ (p.presetName[1], "Preset 10");
    p.program[1] = -1;
    p.presetName[1] = "";
    e.stepPreset (1);
    EXPECT_EQ (p.program[0], 0);
}

TEST_F (KalmstakEditorTest, PresetsAddedOutsideShowUpWithinTwoSeconds)
{
    KalmstakProcessor p;
    KalmstakEditor e (p);
    EXPECT_TRUE (e.userPresets.isEmpty());
    writePreset ("Outside", "gain=\"3\"");
    for (int t = 0; t < 59; ++t)
        e.timerCallback();
    EXPECT_TRUE (e.userPresets.isEmpty());
    e.timerCallback();
    ASSERT_EQ (e.userPresets.size(), 1);
    EXPECT_EQ (e.presetBox.indexOfItemId (1000) >= 0, true);
}

TEST_F (KalmstakEditorTest, ProcessorMakesItsEditorOnceInstalled)
{
    KalmstakProcessor p;
    kv::builtin::installEditors();
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_NE (dynamic_cast<KalmstakEditor*> (editor.get()), nullptr);
}
