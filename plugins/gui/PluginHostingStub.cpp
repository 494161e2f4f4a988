#include "plugins/gui/PluginHostingStub.h"
#include "app/Settings.h"
#include "main/MainComponent.h"
#include "ui/Draw.h"
#include "ui/Look.h"
#include "ui/Palette.h"

namespace kv
{
SlotCard::SlotCard (int slotIndex) : slot (slotIndex)
{
    addChildComponent (openButton);
    addChildComponent (bypassButton);
    addChildComponent (presetButton);
    openButton.onClick = [this] {
        if (onOpen)
            onOpen();
    };
    bypassButton.onClick = [this] {
        if (onBypass)
            onBypass (bypassButton.getToggleState());
    };
    presetButton.onClick = [this] {
        if (onPreset)
            onPreset();
    };
}

void SlotCard::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (palette::panelDark);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (palette::line);
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
    g.setColour (palette::inkFaint);
    g.setFont (uiFont (11.0f, true));
    g.drawText ("SLOT " + juce::String (slot + 1), getLocalBounds().removeFromTop (28), juce::Justification::centred);
    g.setColour (palette::inkSoft);
    g.setFont (uiFont (12.0f, false));
    const auto text = state.empty ? juce::String ("Empty") : state.name;
    g.drawFittedText (text, getLocalBounds().reduced (10, 40), juce::Justification::centred, 3);
}

void SlotCard::resized()
{
    openButton.setBounds (10, getHeight() - 34, getWidth() / 2 - 14, 24);
    bypassButton.setBounds (getWidth() / 2 + 4, getHeight() - 34, getWidth() / 2 - 14, 24);
    presetButton.setBounds (10, getHeight() - 62, getWidth() - 20, 22);
}

void SlotCard::mouseUp (const juce::MouseEvent& e)
{
    if (state.empty && e.mouseWasClicked() && onAdd)
        onAdd();
}

juce::String PickerPrefs::toString() const
{
    juce::XmlElement xml ("PICKER");
    xml.setAttribute ("favorites", favorites.joinIntoString ("\n"));
    xml.setAttribute ("recent", recent.joinIntoString ("\n"));
    xml.setAttribute ("hidden", hidden.joinIntoString ("\n"));
    xml.setAttribute ("open", open.joinIntoString ("\n"));
    xml.setAttribute ("crashes", crashes.joinIntoString ("\n"));
    return xml.toString();
}

PickerPrefs PickerPrefs::fromString (const juce::String& text)
{
    const auto lists = Settings::readPickerLists (text);
    return { lists.favorites, lists.recent, lists.hidden, lists.open, lists.crashes };
}

//==============================================================================
// The main screen's plug-in hosting hooks, inert until the catalogue, picker
// and plug-in windows exist.
void MainComponent::logPlugins() {}
void MainComponent::closeWindow (juce::AudioProcessor* processor) { pluginWindows.erase (processor); }
void MainComponent::catalogChanged() {}
void MainComponent::slotAdd (int) {}
void MainComponent::slotOpen (int) {}
void MainComponent::slotRemove (int) {}
void MainComponent::slotMenu (int) {}
void MainComponent::slotPreset (int) {}
void MainComponent::slotChoose (int) {}
void MainComponent::slotBypass (int slot, bool bypassed)
{
    engine.chain.slots[(size_t) slot].bypass = bypassed;
    refreshCards();
}
void MainComponent::slotMove (int, int) {}
void MainComponent::slotChip (int, int) {}
juce::String MainComponent::scanStatus() const { return {}; }
void MainComponent::createCatalog() {}
void MainComponent::refreshCatalog() {}
} // namespace kv
