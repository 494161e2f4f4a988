// The amplifier editor's preset bar: the preset menu with the factory
// programs of both instruments and the user presets, stepping through all of
// them, saving, deleting, showing the preset folder, and the manual.

#include "BinaryData.h"
#include "amp/FactoryPresets.h"
#include "app/AppLog.h"
#include "amp/gui/KalmstakEditor.h"
#include "platform/DesktopOpen.h"

namespace
{
juce::String quoted (const juce::String& name)
{
    return "Delete \"" + name + "\"";
}

// The last listed preset whose file name (without extension) is exactly the name; -1 when none.
int indexOfName (const juce::Array<juce::File>& files, const juce::String& name)
{
    int found = -1;
    for (int i = 0; i < files.size(); ++i)
        if (files[i].getFileNameWithoutExtension() == name)
            found = i;
    return found;
}
} // namespace

void KalmstakEditor::rebuildPresetMenu()
{
    userPresets = KalmstakProcessor::getUserPresets();
    presetBox.clear (juce::dontSendNotification);

    int lastInstrument = -1;
    const auto& factory = kspresets::factory();
    for (int i = 0; i < (int)factory.size(); ++i)
    {
        if (factory[(size_t)i].instrument != lastInstrument)
        {
            lastInstrument = factory[(size_t)i].instrument;
            presetBox.addSectionHeading (lastInstrument == 1 ? "Bass" : "Guitar");
        }
        const auto name = processor.getProgramName (i);
        if (name.isNotEmpty())
            presetBox.addItem (name, i + 1);
    }

    presetBox.addSectionHeading ("My Presets");
    if (userPresets.isEmpty())
    {
        presetBox.addItem ("(none yet)", noPresetsId);
        presetBox.setItemEnabled (noPresetsId, false);
    }
    for (int i = 0; i < userPresets.size(); ++i)
        presetBox.addItem (userPresets[i].getFileNameWithoutExtension(), firstUserPresetId + i);
    presetBox.addSeparator();
    presetBox.addItem (juce::String::fromUTF8 ("Save preset\xe2\x80\xa6"), saveId);
    presetBox.addItem ("Delete preset", deleteId);
    presetBox.addItem ("Show preset folder", showFolderId);
    refreshPresetBox();
}

void KalmstakEditor::refreshPresetBox()
{
    const int i = processor.currentInstrument();
    shownProgram = processor.program[i];
    shownPresetName = processor.presetName[i];

    int id = 0;
    if (shownProgram >= 0)
        id = shownProgram + 1;
    else if (shownPresetName.isNotEmpty())
    {
        const int index = indexOfName (userPresets, shownPresetName);
        id = index >= 0 ? firstUserPresetId + index : 0;
    }

    const auto text = shownPresetName.isEmpty() ? juce::String ("(custom)") : shownPresetName;
    if (presetBox.getTextWhenNothingSelected() != text)
    {
        presetBox.setTextWhenNothingSelected (text);
        presetBox.repaint();
    }
    presetBox.setSelectedId (id, juce::dontSendNotification);

    const bool named = shownProgram == -1 && shownPresetName.isNotEmpty();
    presetBox.changeItemText (deleteId, named ? quoted (shownPresetName) : juce::String ("Delete preset"));
    presetBox.setItemEnabled (deleteId, named);
}

void KalmstakEditor::programChosen (int index)
{
    processor.setCurrentProgram (index);
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

void KalmstakEditor::loadPreset (const juce::File& file)
{
    if (!processor.loadUserPreset (file))
        presetDialog.showMessage ("PRESET", "This preset could not be loaded.");
}

void KalmstakEditor::presetBoxChanged()
{
    const int id = presetBox.getSelectedId();
    const int programs = processor.getNumPrograms();
    if (id <= 0)
        return;
    if (id <= programs)
    {
        programChosen (id - 1);
        rebuildPresetMenu();
        refresh();
        return;
    }
    if (id >= firstUserPresetId && id < firstUserPresetId + userPresets.size())
    {
        loadPreset (userPresets[id - firstUserPresetId]);
        rebuildPresetMenu();
        refresh();
        return;
    }

    refreshPresetBox();
    const int i = processor.currentInstrument();
    if (id == showFolderId)
    {
        const auto folder = KalmstakProcessor::getUserPresetFolder();
        folder.createDirectory();
        kv::platform::openWithDesktop (folder);
    }
    else if (id == saveId)
        showSavePresetDialog();
    else if (id == deleteId && processor.program[i] == -1 && processor.presetName[i].isNotEmpty())
    {
        const auto name = processor.presetName[i];
        presetDialog.showConfirm ("DELETE PRESET", quoted (name) + "?\nThe current sound stays as it is.",
                                  "Delete", [this, name] { deletePreset (name); });
    }
}

void KalmstakEditor::deletePreset (const juce::String& name)
{
    // The listed file of that name, never a path made from it.
    if (KalmstakProcessor::deleteUserPreset (name))
    {
        for (int i = 0; i < 2; ++i)
            if (processor.program[i] == -1 && processor.presetName[i] == name)
                processor.presetName[i].clear();
    }
    rebuildPresetMenu();
}

void KalmstakEditor::showSavePresetDialog()
{
    const int i = processor.currentInstrument();
    juce::StringArray existing;
    for (const auto& f : userPresets)
        existing.add (f.getFileNameWithoutExtension());
    const bool named = processor.program[i] == -1 && processor.presetName[i].isNotEmpty();
    presetDialog.showSave (named ? processor.presetName[i] : juce::String(), existing,
                           [this] (const juce::String& typed)
                           {
                               const auto name = KalmstakProcessor::cleanPresetName (typed);
                               const int instrument = processor.currentInstrument();
                               if (name.isNotEmpty() && processor.saveUserPreset (name) != juce::File())
                               {
                                   processor.program[instrument] = -1;
                                   processor.presetName[instrument] = name;
                               }
                               else
                               {
                                   kv::applog::write ("Preset: couldn't save " + name.quoted());
                                   presetDialog.showMessage (
                                       "SAVE PRESET",
                                       "The preset could not be saved to\n" +
                                           KalmstakProcessor::getUserPresetFolder().getFullPathName());
                               }
                               rebuildPresetMenu();
                           });
}

void KalmstakEditor::stepPreset (int delta)
{
    userPresets = KalmstakProcessor::getUserPresets();
    const int factoryCount = processor.getNumPrograms();
    const int total = factoryCount + userPresets.size();
    if (total == 0)
        return;

    const int i = processor.currentInstrument();
    int current = -1;
    if (processor.program[i] >= 0)
        current = processor.program[i];
    else if (processor.presetName[i].isNotEmpty())
    {
        const int index = indexOfName (userPresets, processor.presetName[i]);
        current = index >= 0 ? factoryCount + index : -1;
    }

    const int next = current >= 0 ? (current + delta + total) % total : (delta >= 1 ? 0 : total - 1);
    if (next < factoryCount)
        programChosen (next);
    else
        loadPreset (userPresets[next - factoryCount]);
    rebuildPresetMenu();
    refresh();
}

void KalmstakEditor::openManual()
{
    const char* data = nullptr;
    int size = 0;
    for (int r = 0; r < BinaryData::namedResourceListSize; ++r)
    {
        const juce::String original (BinaryData::originalFilenames[r]);
        if (original.endsWithIgnoreCase (".pdf") && original.containsIgnoreCase ("Kalmstak"))
        {
            data = BinaryData::getNamedResource (BinaryData::namedResourceList[r], size);
            break;
        }
    }
    if (data == nullptr || size < 1)
    {
        presetDialog.showMessage ("MANUAL", "The manual is not included in this build.");
        return;
    }

    const auto fileName = "Kalmstak-" + versionText (KalmstakProcessor::version) + "-Manual.pdf";
    const auto target = kv::platform::privateCacheFolder().getChildFile (fileName);
    if (kv::platform::writeIfDifferent (target, data, (size_t)size) && target.existsAsFile() &&
        kv::platform::openWithDesktop (target))
        return;

    fileChooser = std::make_unique<juce::FileChooser> (
        "Save the Kalmstak manual",
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (fileName), "*.pdf");
    const juce::MemoryBlock bytes (data, (size_t)size);
    fileChooser->launchAsync (
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
            juce::FileBrowserComponent::warnAboutOverwriting,
        [bytes] (const juce::FileChooser& chooser)
        {
            const auto file = chooser.getResult();
            if (file == juce::File())
                return;
            if (file.replaceWithData (bytes.getData(), bytes.getSize()) && file.existsAsFile())
                kv::platform::openWithDesktop (file);
        });
}
