// The main screen's side of the update check: starting a check, taking its
// result, the badge on the gear button and opening the update dialog.
#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "update/gui/UpdateDialog.h"

#include <system_error>

namespace kv
{
void MainComponent::startUpdateCheck (bool manual)
{
    if (updateChecking)
        return;
    updateChecking = true;
    settings->setValue ("updateLastCheck", juce::String (juce::Time::currentTimeMillis()));

    // The previous check has delivered by now (updateChecking was clear), so this joins at once.
    updateCheck.reset();

    auto deliver = [this, weak = std::weak_ptr<bool> (alive), manual] (std::optional<update::Info> result)
    {
        juce::MessageManager::callAsync (
            [this, weak, manual, result = std::move (result)]() mutable
            {
                if (weak.lock() != nullptr)
                    updateCheckDone (std::move (result), manual);
            });
    };
    try
    {
        updateCheck = std::make_unique<update::Check> (update::endpointAddress(), updateSite,
                                                       updateCheckOptions, std::move (deliver));
    }
    catch (const std::system_error&)
    {
        updateChecking = false;
    }
}

void MainComponent::updateCheckDone (std::optional<update::Info> result, bool manual)
{
    updateChecking = false;
    const auto running = update::currentVersion();
    const bool newer = result.has_value() && update::compareVersions (result->version, running) > 0;
    availableUpdate = newer ? result : std::nullopt;
    if (newer)
        applog::write ("Update available: " + result->version + " (have " + running + ")");
    refreshUpdateBadge();

    if (!manual)
        return;
    if (newer)
        showUpdateDialog();
    else if (result.has_value())
        showMessage ("UPDATES", "You have the latest version (" + shortVersion() + ").");
    else
        showMessage ("UPDATES", juce::String (juce::CharPointer_UTF8 (
                                    "Couldn\xe2\x80\x99t reach the shop. Please try again later.")));
}

void MainComponent::refreshUpdateBadge()
{
    const bool visible =
        availableUpdate.has_value() && availableUpdate->version != settings->getValue ("updateSeen", {});
    // Clicks on the badge belong to the gear button beneath it.
    updateBadge.setInterceptsMouseClicks (false, false);
    updateBadge.setVisible (visible);
    updateBadge.toFront (false);
}

void MainComponent::showUpdateDialog()
{
    if (!availableUpdate.has_value())
        return;

    settings->setValue ("updateSeen", availableUpdate->version);
    refreshUpdateBadge();

    auto dialog = std::make_unique<UpdateDialog> (*availableUpdate, shortVersion());
    auto* dialogPtr = dialog.get();
    const int extra = UpdateDialog::notesExtraHeight (dialogPtr->lines);
    const int y = juce::jmax ((384 - extra) / 2, 80) - 20;
    showOverlay (std::move (dialog), {230, y, 460, 168 + extra}, true, false);
    // Called from the dialog's own button handlers: close on the next turn.
    dialogPtr->onClose = [this, serial = overlaySerial]
    {
        later (
            [this, serial]
            {
                closeOverlayIfStill (serial);
                updateTransport();
                updateFooter();
            });
    };
}

bool MainComponent::autoUpdateCheck() const
{
    return settings->getBoolValue ("updateAuto", true);
}

void MainComponent::toggleAutoUpdateCheck()
{
    settings->setValue ("updateAuto", !autoUpdateCheck());
}
} // namespace kv
