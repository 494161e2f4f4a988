// The gear button's application menu, the help button's manual and the tips switch.
#include "BinaryData.h"
#include "app/Settings.h"
#include "main/MainComponent.h"
#include "main/MainLayout.h"
#include "platform/DesktopOpen.h"

namespace kv
{
namespace
{
enum GearId
{
    audioSettingsId = 1,
    controlsId = 2,
    rescanId = 3,
    reportId = 4,
    checkUpdatesId = 6,
    checkAutomaticallyId = 7,
    updateOfferId = 8,
    sizeBase = 1000 // a size item's id is sizeBase + its percentage
};

constexpr int sizePercentages[] = {75, 100, 125, 150};
const juce::Colour offerColour{0xffe7c08a};

} // namespace

juce::PopupMenu MainComponent::gearMenu() const
{
    juce::PopupMenu menu;
    if (availableUpdate.has_value())
    {
        juce::PopupMenu::Item offer ("Update to " + availableUpdate->version + " " + ellipsis);
        offer.itemID = updateOfferId;
        offer.colour = offerColour;
        menu.addItem (std::move (offer));
        menu.addSeparator();
    }
    menu.addItem (audioSettingsId, "Audio settings" + ellipsis);
    menu.addItem (controlsId, "Controls (keys)" + ellipsis);
    menu.addSeparator();

    juce::PopupMenu sizes;
    const double percent = uiScale / Settings::defaultUiScale * 100.0;
    for (int p : sizePercentages)
        sizes.addItem (sizeBase + p, juce::String (p) + " %", true, std::abs (percent - p) < 1.0);
    menu.addSubMenu ("Size", sizes);
    menu.addSeparator();

    menu.addItem (rescanId, "Rescan plugins", catalog != nullptr);
    menu.addSeparator();
    menu.addItem (reportId, "Send problem report" + ellipsis);
    menu.addSeparator();
    menu.addItem (checkUpdatesId, "Check for updates", !updateChecking);
    menu.addItem (checkAutomaticallyId, "Check automatically", true, autoUpdateCheck());
    return menu;
}

void MainComponent::showGearMenu()
{
    gearMenu().showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&gearButton).withParentComponent (this),
        [this, weak = std::weak_ptr<bool> (alive)] (int id)
        {
            if (weak.lock() != nullptr)
                gearMenuChosen (id);
        });
}

void MainComponent::gearMenuChosen (int id)
{
    if (id > sizeBase)
    {
        const double scale = Settings::clampUiScale ((id - sizeBase) / 100.0 * Settings::defaultUiScale);
        uiScale = scale;
        Settings::writeWindowSize (*settings, scale);
        if (onScaleChanged)
            onScaleChanged (scale);
        return;
    }

    switch (id)
    {
    case updateOfferId:
        showUpdateDialog();
        break;
    case audioSettingsId:
        showSettings (0);
        break;
    case controlsId:
        showSettings (1);
        break;
    case rescanId:
        // A full rescan of every bundle, trusting no cached result.
        if (catalog != nullptr)
            catalog->refresh (true);
        break;
    case reportId:
        showReportDialog (false);
        break;
    case checkUpdatesId:
        startUpdateCheck (true);
        break;
    case checkAutomaticallyId:
        toggleAutoUpdateCheck();
        break;
    default:
        break; // dismissed
    }
}

void MainComponent::toggleTips()
{
    tips = !tips;
    settings->setValue ("tips", tips);
    updateTips();
}

juce::File MainComponent::manualFile() const
{
    // The version may come from the environment: only harmless characters reach the file name.
    const auto version =
        shortVersion().retainCharacters ("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.-");
    return platform::privateCacheFolder().getChildFile ("Korvalint-v" + version + "-Manual.pdf");
}

void MainComponent::openManual()
{
    const auto file = manualFile();
    // The bytes, not the size, decide: a damaged or planted copy of the same size is replaced.
    const bool written = platform::writeIfDifferent (file, BinaryData::KorvalintManual_pdf,
                                                     (size_t)BinaryData::KorvalintManual_pdfSize);
    const auto failed = "The manual couldn't be opened: " + file.getFullPathName();
    if (!written || !file.existsAsFile())
    {
        showMessage ("MANUAL", failed);
        return;
    }
    if (openDocument)
    {
        if (!openDocument (file))
            showMessage ("MANUAL", failed);
        return;
    }
    // The viewer's opener reports when it ends: at once where no program takes
    // PDF files, or only when the viewer it became is closed.
    platform::openWithDesktop (file,
                               [this, weak = std::weak_ptr<bool> (alive), failed] (bool opened)
                               {
                                   if (!opened && weak.lock() != nullptr)
                                       showMessage ("MANUAL", failed);
                               });
}
} // namespace kv
