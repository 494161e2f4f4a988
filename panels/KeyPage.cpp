#include "panels/KeyPage.h"
#include "app/KeyMonitor.h"
#include "ui/Look.h"
#include "ui/Overlay.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kv
{
namespace
{
constexpr int rowHeight = 31;
constexpr int listX = 22, listY = 86;
constexpr int visibleRowsAtMost = 9;
constexpr int learnWidth = 70, keyWidth = 110, keyGap = 8, rowInset = 4;
constexpr int jumpWidth = 110;
const int jumpSteps[] = {1, 2, 3, 5, 10, 15};

// "2.5 s", "30 s": the step with the decimals it has.
juce::String jumpText (double seconds)
{
    if (seconds == std::floor (seconds))
        return juce::String ((juce::int64)seconds) + " s";
    auto text = juce::String (seconds, 3);
    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);
    return text + " s";
}

const char* const noteInBackground =
    "e.g. a PDF with the chords. Then only keys with Ctrl, Alt or Super and the F, arrow, page and media "
    "keys act, so typing in the other app sets nothing off.";
const char* const noteUnsupported =
    "e.g. a PDF with the chords. Not supported here: this display doesn't let a program watch the keys "
    "of other apps (an X11 display with XInput2 does).";
} // namespace

const int KeyPage::rowActions[KeyBindings::numActions] = {
    KeyBindings::playPause, KeyBindings::back,   KeyBindings::forward,  KeyBindings::toStart,
    KeyBindings::loop,      KeyBindings::record, KeyBindings::countIn,  KeyBindings::click,
    KeyBindings::mute,      KeyBindings::tuner,  KeyBindings::nextSong, KeyBindings::previousSong,
};

KeyPage::KeyRow::~KeyRow() = default;
KeyPage::KeyList::~KeyList() = default;

KeyPage::KeyPage (KeyBindings& bindings, bool globalKeys) : keys (bindings)
{
    // The page spans the whole dialog; only its controls take clicks.
    setInterceptsMouseClicks (false, true);

    for (int i = 0; i < KeyBindings::numActions; ++i)
    {
        auto* row = rows.add (new KeyRow());
        row->action = rowActions[i];
        styleLabel (row->nameLabel, 13.0f, palette::ink, false, 0.0f);
        row->nameLabel.setText (KeyBindings::rowText ((KeyBindings::Action)row->action),
                                juce::dontSendNotification);
        row->keyLabel.setJustificationType (juce::Justification::centred);
        row->keyLabel.setColour (juce::Label::backgroundColourId, palette::cream);
        styleButton (row->learnButton, "outline", {}, 11.0f, true);
        row->learnButton.onClick = [this, i] { learnClicked (i); };
        row->addAndMakeVisible (row->nameLabel);
        row->addAndMakeVisible (row->keyLabel);
        row->addAndMakeVisible (row->learnButton);
        keyList.addAndMakeVisible (row);
    }
    keyViewport.setViewedComponent (&keyList, false);
    keyViewport.setScrollBarsShown (true, false);
    keyViewport.setScrollBarThickness (6);
    keyViewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId,
                                                  palette::ink.withAlpha ((juce::uint8)0x59));
    addAndMakeVisible (keyViewport);

    // A stored step the box doesn't offer gets an item of its own in its place among the others,
    // so the page shows it and keeps it until another step is picked.
    const double stored = keys.jumpSeconds;
    const bool offered =
        std::find (std::begin (jumpSteps), std::end (jumpSteps), stored) != std::end (jumpSteps);
    bool keptAdded = offered;
    for (auto step : jumpSteps)
    {
        if (!keptAdded && stored < step)
        {
            keptStep = stored;
            jumpBox.addItem (jumpText (stored), keptStepId);
            keptAdded = true;
        }
        jumpBox.addItem (jumpText (step), step);
    }
    if (!keptAdded)
    {
        keptStep = stored;
        jumpBox.addItem (jumpText (stored), keptStepId);
    }
    jumpBox.setSelectedId (offered ? (int)stored : keptStepId, juce::dontSendNotification);
    jumpBox.onChange = [this]
    {
        const int id = jumpBox.getSelectedId();
        keys.jumpSeconds = id == keptStepId ? keptStep : (double)id;
        if (onChanged)
            onChanged();
    };
    addAndMakeVisible (jumpBox);

    globalWanted = globalKeys;
    globalToggle.setToggleState (globalKeys, juce::dontSendNotification);
    globalToggle.onClick = [this]
    {
        // Where other apps' keys can't be watched the note says so, and the switch stays off.
        if (!globalSupported && globalToggle.getToggleState())
        {
            globalToggle.setToggleState (false, juce::dontSendNotification);
            return;
        }
        globalWanted = globalToggle.getToggleState();
        if (onGlobal)
            onGlobal (globalToggle.getToggleState());
    };
    instrumentToggle.setEnabled (false);
    styleLabel (globalNote, 11.5f, palette::inkSoft, false, 0.0f);
    globalNote.setJustificationType (juce::Justification::topLeft);
    styleLabel (instrumentNote, 11.5f, palette::inkSoft.withAlpha ((juce::uint8)0x99), false, 0.0f);
    instrumentNote.setText ("Two hits on the muted strings = play / pause, three = back to start.",
                            juce::dontSendNotification);
    for (auto* c : std::initializer_list<juce::Component*>{&globalToggle, &globalNote, &instrumentToggle,
                                                           &instrumentNote})
        addAndMakeVisible (c);

    setGlobalSupported (KeyMonitor::globalSupported());
    updateKeys();
}

KeyPage::~KeyPage() = default;

void KeyPage::setGlobalSupported (bool supported)
{
    globalSupported = supported;
    // A switch stored on elsewhere shows off where it can't run (the stored wish is kept).
    globalToggle.setToggleState (supported && globalWanted, juce::dontSendNotification);
    globalNote.setText (supported ? noteInBackground : noteUnsupported, juce::dontSendNotification);
}

int KeyPage::learningAction() const
{
    return juce::isPositiveAndBelow (learnRow, rows.size()) ? rows[learnRow]->action : -1;
}

void KeyPage::cancelLearning()
{
    learnRow = -1;
    updateKeys();
}

void KeyPage::learnStroke (const KeyStroke& stroke)
{
    const int action = learningAction();
    if (action < 0)
        return;
    keys.assign ((KeyBindings::Action)action, stroke);
    learnRow = -1;
    updateKeys();
    if (onChanged)
        onChanged();
}

void KeyPage::learnClicked (int row)
{
    learnRow = learnRow == row ? -1 : row;
    updateKeys();
}

void KeyPage::updateKeys()
{
    for (int i = 0; i < rows.size(); ++i)
    {
        auto& row = *rows[i];
        const auto& stroke = keys.strokes[(size_t)row.action];
        const bool learning = i == learnRow;
        row.keyLabel.setText (learning             ? juce::String::fromUTF8 ("Press a key\xe2\x80\xa6")
                              : stroke.keyCode < 0 ? juce::String ("-")
                                                   : stroke.label,
                              juce::dontSendNotification);
        auto font = uiFont (12.5f, false);
        if (learning)
            font.setItalic (true);
        row.keyLabel.setFont (font);
        row.keyLabel.setColour (juce::Label::textColourId, learning ? palette::brass : palette::ink);
        row.keyLabel.setColour (juce::Label::outlineColourId, learning ? palette::brass : palette::border);
        row.learnButton.setToggleState (learning, juce::dontSendNotification);
        row.learnButton.setButtonText (learning ? "CANCEL" : "LEARN");
    }
    keyList.repaint();
}

void KeyPage::KeyList::paint (juce::Graphics& g)
{
    if (juce::isPositiveAndBelow (page.learnRow, page.rows.size()))
    {
        g.setColour (juce::Colour (0x298a7a3a));
        g.fillRect (page.rows[page.learnRow]->getBounds());
    }
    g.setColour (palette::panelDark);
    for (auto* row : page.rows)
        g.fillRect (row->getX(), row->getBottom() - 1, row->getWidth(), 1);
}

void KeyPage::paint (juce::Graphics& g)
{
    g.setColour (palette::ink);
    g.setFont (uiFont (13.0f, false));
    g.drawText ("Back / Forward jump by", jumpLabelArea, juce::Justification::centredLeft, true);
}

void KeyPage::resized()
{
    const int w = getWidth(), h = getHeight(), n = rows.size();
    const int listWidth = w - 44;
    const int allowance = n >= 10 ? 12 : 0;
    const int visible = juce::jmax (0, juce::jmin (juce::jmin (n, visibleRowsAtMost) * rowHeight, h - listY));
    keyViewport.setBounds (listX, listY, juce::jmax (0, listWidth + allowance), visible);
    keyList.setSize (juce::jmax (0, listWidth), n * rowHeight);
    for (int i = 0; i < n; ++i)
    {
        auto& row = *rows[i];
        row.setBounds (0, rowHeight * i, juce::jmax (0, listWidth), rowHeight);
        const int rw = row.getWidth(), rh = juce::jmax (0, rowHeight - 2 * rowInset);
        const int learnW = juce::jmin (learnWidth, rw);
        const int keyW = juce::jlimit (0, keyWidth, rw - learnWidth - keyGap);
        const int nameW = juce::jmax (0, rw - learnWidth - keyGap - keyWidth);
        row.learnButton.setBounds (rw - learnW, rowInset, learnW, rh);
        row.keyLabel.setBounds (rw - learnWidth - keyGap - keyW, rowInset, keyW, rh);
        row.nameLabel.setBounds (0, rowInset, nameW, rh);
    }

    const int gap = juce::jmax (0, juce::jmin (h - listY - visible, rowHeight));
    jumpBox.setBounds (w - 210, 90 + visible, jumpWidth, juce::jmax (gap, 8) - 8);
    jumpLabelArea = {listX, jumpBox.getY(), juce::jmax (0, jumpBox.getX() - 8 - listX), jumpBox.getHeight()};

    int y = listY + visible + gap;
    int rest = juce::jmax (0, h - y);
    auto take = [&] (int wanted)
    {
        const int used = juce::jmin (rest, wanted);
        y += used;
        rest -= used;
        return used;
    };
    take (8);
    const int toggleY = y;
    globalToggle.setBounds (listX, toggleY, juce::jmax (0, listWidth), take (22));
    const int noteY = y;
    globalNote.setBounds (48, noteY, juce::jmax (0, w - 70), take (34));
    take (4);
    const int instrumentY = y;
    instrumentToggle.setBounds (listX, instrumentY, juce::jmax (0, listWidth), take (22));
    const int instrumentNoteY = y;
    instrumentNote.setBounds (48, instrumentNoteY, juce::jmax (0, w - 70), take (20));
}
} // namespace kv
