#pragma once

// The pedal board's window content: a dark header with the title, the
// maker line and the preset bar, and the four pedal cards side by side in
// signal order. Dragging a card by its title strip reorders the pedals; the
// other cards slide out of the way and the new order goes to the processor
// when the card is dropped. Message thread only.

#include "amp/gui/IconButton.h"
#include "amp/gui/KalmstakLookAndFeel.h"
#include "amp/gui/PresetComboBox.h"
#include "amp/gui/PresetDialog.h"
#include "pedals/QuillstompProcessor.h"
#include "pedals/gui/PedalView.h"

#include <array>

namespace qs
{
class QuillstompEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int editorWidth = 800, editorHeight = 526;
    /** Left edge of the first card slot, the distance between slots, and the card size. */
    static constexpr int slotLeft = 16, slotPitch = 195, cardTop = 80, cardWidth = 183, cardHeight = 430;

    explicit QuillstompEditor (QuillstompProcessor& processor);
    ~QuillstompEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The slot (0..3) a card dragged to x falls into. */
    static int targetSlot (int x) noexcept;
    /** The order with the pedal taken out and put back in at the slot, the others keeping their order. */
    static std::array<int, 4> withPedalAt (const std::array<int, 4>& order, int pedal, int slot) noexcept;
    /** The rectangle of a card slot. */
    static juce::Rectangle<int> slotBounds (int slot) noexcept;

    // Drag steps, wired to the cards' callbacks.
    void dragStarted (int pedal);
    void dragMoved (int dx);
    void dragEnded();

    QuillstompProcessor& processor;
    KalmstakLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    juce::OwnedArray<PedalView> pedalViews;
    std::array<int, 4> order{0, 1, 2, 3};
    std::array<int, 4> dragOrder{0, 1, 2, 3};
    int draggedPedal = -1;
    int dragStartX = 0;
    juce::ComponentAnimator animator;
    PresetComboBox presetBox;
    IconButton prevButton;
    IconButton nextButton;
    PresetDialog presetDialog;
    juce::Array<juce::File> userPresets;
    juce::String shownPresetName;
    int shownProgram = -2;
    int tickCount = 0;

    // Preset bar steps; public so that tests can drive them as the widgets do.
    void refresh();
    void rebuildPresetMenu();
    void refreshPresetBox();
    void layoutPedals (bool animate);
    void stepPreset (int delta);
    void presetBoxChanged();
    void showSavePresetDialog();
    void timerCallback() override;

    /** Reveals a folder in the file manager; replaceable for tests. */
    std::function<void (const juce::File&)> revealFolder;

private:
    bool userPresetActive() const;
    int userPresetIndexOf (const juce::String& name) const;
    void savePreset (const juce::String& name);
    void deleteActivePreset();
};

/** Lets QuillstompProcessor make this editor. Message thread, once before any editor is asked for. */
void installEditor();
} // namespace qs
