#include "pedals/gui/QuillstompEditor.h"

#include "app/AppLog.h"
#include "pedals/gui/PedalLook.h"
#include "platform/DesktopOpen.h"

namespace qs
{
namespace
{
constexpr int headerHeight = 64;
constexpr int rowHeight = 32, rightMargin = 18, buttonSize = 32, boxWidth = 220, gap = 4;
constexpr int timerHz = 15;
constexpr int listEveryTicks = 30; // the preset folder is listed every 2 s
constexpr int slideMs = 140, dropMs = 120;

constexpr int firstFactoryId = 1;
constexpr int noneYetId = 999;
constexpr int firstUserId = 1000;
constexpr int saveId = 3001, deleteId = 3002, showFolderId = 3003;

juce::String quoted (const juce::String& name)
{
    return "\"" + name + "\"";
}

} // namespace

QuillstompEditor::QuillstompEditor (QuillstompProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), tooltipWindow (this),
      prevButton (IconButton::previous, "Previous preset"), nextButton (IconButton::next, "Next preset"),
      revealFolder ([] (const juce::File& folder) { kv::platform::openWithDesktop (folder); })
{
    for (int pedal = 0; pedal < qs::numPedals; ++pedal)
    {
        auto* card = pedalViews.add (new PedalView (processor, pedal));
        card->onDragStart = [this, pedal] { dragStarted (pedal); };
        card->onDrag = [this] (int dx) { dragMoved (dx); };
        card->onDragEnd = [this] { dragEnded(); };
        addAndMakeVisible (card);
    }

    const int requested = processor.requestedOrder.load();
    for (int slot = 0; slot < qs::numPedals; ++slot)
        order[(size_t)slot] = QuillstompProcessor::pedalInSlot (requested, slot);

    presetBox.setTextWhenNothingSelected ("(custom)");
    presetBox.onChange = [this] { presetBoxChanged(); };
    prevButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (+1); };
    addAndMakeVisible (presetBox);
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);
    addChildComponent (presetDialog);

    rebuildPresetMenu();
    setLookAndFeel (&lookAndFeel);
    setSize (editorWidth, editorHeight);
    refresh();
    startTimerHz (timerHz);
}

QuillstompEditor::~QuillstompEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void QuillstompEditor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (palette::page);
    g.setColour (palette::header);
    g.fillRect (0, 0, w, std::min (h, headerHeight));
    g.setColour (juce::Colours::black);
    g.fillRect (0, headerHeight - 1, w, 1);

    g.setColour (palette::cream);
    g.setFont (uiFont (24.0f, true).withExtraKerningFactor (0.26f));
    g.drawText ("QUILLSTOMP", 22, 12, w - 44, 26, juce::Justification::bottomLeft, true);

    g.setColour (palette::headText);
    g.setFont (uiFont (10.0f, false).withExtraKerningFactor (0.16f));
    g.drawText ("BRAMMOCK GUITARS" + qs::dot + "PEDALS", 22, 42, w - 44, 14, juce::Justification::topLeft,
                true);

    g.setColour (palette::headText.withAlpha (0.8f));
    for (float x : {203.0f, 398.0f, 593.0f})
    {
        juce::Path chevron;
        chevron.startNewSubPath (x, 94.0f);
        chevron.lineTo (x + 4.0f, 98.0f);
        chevron.lineTo (x, 102.0f);
        g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }
}

void QuillstompEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int y = (std::min (h, headerHeight) - rowHeight) / 2;
    auto row = juce::Rectangle<int> (0, y, std::max (0, w - rightMargin), rowHeight);
    nextButton.setBounds (row.removeFromRight (buttonSize));
    row.removeFromRight (gap);
    presetBox.setBounds (row.removeFromRight (boxWidth));
    row.removeFromRight (gap);
    prevButton.setBounds (row.removeFromRight (buttonSize));

    layoutPedals (false);
    presetDialog.setBounds (0, 0, w, h);
}

//==============================================================================
juce::Rectangle<int> QuillstompEditor::slotBounds (int slot) noexcept
{
    return {slotLeft + slotPitch * slot, cardTop, cardWidth, cardHeight};
}

int QuillstompEditor::targetSlot (int x) noexcept
{
    return juce::jlimit (0, qs::numPedals - 1, juce::roundToInt ((double)(x - slotLeft) / slotPitch));
}

std::array<int, 4> QuillstompEditor::withPedalAt (const std::array<int, 4>& from, int pedal,
                                                  int slot) noexcept
{
    std::array<int, 4> result{};
    int others[4]{}, count = 0;
    for (int p : from)
        if (p != pedal && count < 3)
            others[count++] = p;
    for (int s = 0, k = 0; s < 4; ++s)
        result[(size_t)s] = s == slot ? pedal : others[k++];
    return result;
}

void QuillstompEditor::layoutPedals (bool animate)
{
    const auto& source = draggedPedal >= 0 ? dragOrder : order;
    for (int slot = 0; slot < qs::numPedals; ++slot)
    {
        const int pedal = source[(size_t)slot];
        auto* card = pedalViews[pedal];
        if (card == nullptr || pedal == draggedPedal)
            continue;
        const auto target = slotBounds (slot);
        if (!animate)
        {
            animator.cancelAnimation (card, false);
            card->setBounds (target);
        }
        else if (!((animator.isAnimating (card) && animator.getComponentDestination (card) == target) ||
                   card->getBounds() == target))
        {
            animator.animateComponent (card, target, 1.0f, slideMs, false, 1.0, 1.0);
        }
    }
}

void QuillstompEditor::dragStarted (int pedal)
{
    auto* card = pedalViews[pedal];
    if (card == nullptr)
        return;
    draggedPedal = pedal;
    dragOrder = order;
    animator.cancelAnimation (card, true);
    dragStartX = card->getX();
    card->toFront (false);
}

void QuillstompEditor::dragMoved (int dx)
{
    if (draggedPedal < 0)
        return;
    auto* card = pedalViews[draggedPedal];
    const int x = juce::jlimit (slotLeft, slotLeft + slotPitch * (qs::numPedals - 1), dragStartX + dx);
    card->setBounds (x, cardTop, card->getWidth(), card->getHeight());
    dragOrder = withPedalAt (order, draggedPedal, targetSlot (x));
    layoutPedals (true);
}

void QuillstompEditor::dragEnded()
{
    if (draggedPedal < 0)
        return;
    const int dropped = draggedPedal;
    draggedPedal = -1;
    order = dragOrder;

    int word = 0, seen = 0;
    bool valid = true;
    for (int slot = 0; slot < qs::numPedals; ++slot)
    {
        const int pedal = order[(size_t)slot];
        valid = valid && juce::isPositiveAndBelow (pedal, qs::numPedals);
        seen |= 1 << (pedal & 0xf);
        word |= (pedal & 0xf) << (4 * slot);
    }
    if (valid && seen == 0xf)
        processor.requestedOrder.exchange (word);

    for (int slot = 0; slot < qs::numPedals; ++slot)
        if (order[(size_t)slot] == dropped)
            animator.animateComponent (pedalViews[dropped], slotBounds (slot), 1.0f, dropMs, false, 1.0, 1.0);
    layoutPedals (true);
}

//==============================================================================
void QuillstompEditor::timerCallback()
{
    refresh();
    if (++tickCount % listEveryTicks != 0 || presetBox.isPopupActive())
        return;
    const auto listed = processor.getUserPresets();
    bool changed = listed.size() != userPresets.size();
    for (int i = 0; !changed && i < listed.size(); ++i)
        changed = !listed[i].getFullPathName().equalsIgnoreCase (userPresets[i].getFullPathName());
    if (changed)
        rebuildPresetMenu();
}

void QuillstompEditor::refresh()
{
    for (auto* card : pedalViews)
        card->refresh();

    if (draggedPedal < 0)
    {
        const int requested = processor.requestedOrder.load();
        std::array<int, 4> wanted{};
        for (int slot = 0; slot < qs::numPedals; ++slot)
            wanted[(size_t)slot] = QuillstompProcessor::pedalInSlot (requested, slot);
        if (wanted != order)
        {
            order = wanted;
            layoutPedals (isShowing());
        }
    }

    if (processor.program != shownProgram || processor.presetName != shownPresetName)
        rebuildPresetMenu();
}

bool QuillstompEditor::userPresetActive() const
{
    return processor.program < 0 && processor.presetName.isNotEmpty();
}

int QuillstompEditor::userPresetIndexOf (const juce::String& name) const
{
    int found = -1;
    for (int i = 0; i < userPresets.size(); ++i)
        if (userPresets[i].getFileNameWithoutExtension() == name)
            found = i;
    return found;
}

void QuillstompEditor::rebuildPresetMenu()
{
    userPresets = processor.getUserPresets();
    presetBox.clear (juce::dontSendNotification);
    auto* menu = presetBox.getRootMenu();
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (const auto name = processor.getProgramName (i); name.isNotEmpty())
            menu->addItem (firstFactoryId + i, name);
    menu->addSectionHeader ("My Presets");
    if (userPresets.isEmpty())
        menu->addItem (noneYetId, "(none yet)", false);
    for (int i = 0; i < userPresets.size(); ++i)
        if (const auto name = userPresets[i].getFileNameWithoutExtension(); name.isNotEmpty())
            menu->addItem (firstUserId + i, name);
    menu->addSeparator();
    menu->addItem (saveId, juce::String::fromUTF8 ("Save preset\xe2\x80\xa6"));
    menu->addItem (deleteId, "Delete preset", false);
    menu->addItem (showFolderId, "Show preset folder");
    refreshPresetBox();
}

void QuillstompEditor::refreshPresetBox()
{
    shownProgram = processor.program;
    shownPresetName = processor.presetName;

    int selected = 0;
    if (processor.program >= 0)
        selected = processor.program + firstFactoryId;
    else if (userPresetActive())
        if (const int i = userPresetIndexOf (processor.presetName); i >= 0)
            selected = firstUserId + i;

    const auto text = processor.presetName.isNotEmpty() ? processor.presetName : juce::String ("(custom)");
    if (presetBox.getTextWhenNothingSelected() != text)
    {
        presetBox.setTextWhenNothingSelected (text);
        presetBox.repaint();
    }
    presetBox.setSelectedId (selected, juce::dontSendNotification);

    const bool active = userPresetActive();
    for (juce::PopupMenu::MenuItemIterator it (*presetBox.getRootMenu()); it.next();)
    {
        auto& item = it.getItem();
        if (item.itemID == deleteId)
        {
            item.text = active ? "Delete " + quoted (processor.presetName) : juce::String ("Delete preset");
            item.isEnabled = active;
        }
    }
}

void QuillstompEditor::presetBoxChanged()
{
    const int id = presetBox.getSelectedId();
    if (id <= 0)
        return;

    if (id < firstFactoryId + processor.getNumPrograms())
    {
        processor.setCurrentProgram (id - firstFactoryId);
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
        rebuildPresetMenu();
        refresh();
        return;
    }

    if (id >= firstUserId && id < firstUserId + userPresets.size())
    {
        if (!processor.loadUserPreset (userPresets[id - firstUserId]))
            presetDialog.showMessage ("PRESET", "This preset could not be loaded.");
        rebuildPresetMenu();
        refresh();
        return;
    }

    refreshPresetBox();
    if (id == saveId)
        showSavePresetDialog();
    else if (id == deleteId && userPresetActive())
        deleteActivePreset();
    else if (id == showFolderId)
    {
        const auto folder = QuillstompProcessor::getUserPresetFolder();
        folder.createDirectory();
        if (revealFolder)
            revealFolder (folder);
    }
}

void QuillstompEditor::deleteActivePreset()
{
    const auto name = processor.presetName;
    juce::Component::SafePointer<QuillstompEditor> safe (this);
    presetDialog.showConfirm (
        "DELETE PRESET", "Delete " + quoted (name) + "?\nThe current sound stays as it is.", "Delete",
        [safe, name]
        {
            if (safe == nullptr)
                return;
            // The listed file of that name, never a path made from it.
            auto& p = safe->processor;
            if (QuillstompProcessor::deleteUserPreset (name) && p.program < 0 && name == p.presetName)
                p.presetName = {};
            safe->rebuildPresetMenu();
        });
}

void QuillstompEditor::showSavePresetDialog()
{
    juce::StringArray names;
    for (const auto& f : userPresets)
        names.add (f.getFileNameWithoutExtension());
    const auto initial = userPresetActive() ? processor.presetName : juce::String();
    juce::Component::SafePointer<QuillstompEditor> safe (this);
    presetDialog.showSave (initial, names,
                           [safe] (const juce::String& name)
                           {
                               if (safe != nullptr)
                                   safe->savePreset (name);
                           });
}

void QuillstompEditor::savePreset (const juce::String& name)
{
    if (processor.saveUserPreset (name) == juce::File())
    {
        const auto folder = QuillstompProcessor::getUserPresetFolder().getFullPathName();
        kv::applog::write ("Preset: couldn't save " + name.quoted() + " in " + folder);
        presetDialog.showMessage ("SAVE PRESET", "The preset could not be saved to\n" + folder);
    }
    rebuildPresetMenu();
}

void QuillstompEditor::stepPreset (int delta)
{
    userPresets = processor.getUserPresets();
    const int programs = processor.getNumPrograms();
    const int count = programs + userPresets.size();
    if (count == 0)
        return;

    int position = -1;
    if (processor.program >= 0)
        position = processor.program;
    else if (userPresetActive())
        if (const int i = userPresetIndexOf (processor.presetName); i >= 0)
            position = programs + i;

    const int next = position >= 0 ? (count + delta + position) % count : (delta <= 0 ? count - 1 : 0);
    if (next < programs)
    {
        processor.setCurrentProgram (next);
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    }
    else if (!processor.loadUserPreset (userPresets[next - programs]))
    {
        presetDialog.showMessage ("PRESET", "This preset could not be loaded.");
    }
    rebuildPresetMenu();
    refresh();
}

//==============================================================================
void installEditor()
{
    QuillstompProcessor::editorFactory = [] (QuillstompProcessor& p) -> juce::AudioProcessorEditor*
    { return new QuillstompEditor (p); };
}
} // namespace qs
