// The main screen's plug-in hosting: the catalogue's life and its log
// summary, the picker, the slot cards' handlers, loading a plug-in into a
// slot and the plug-in windows. The decisions live in kv::slotrules; these
// members read the chain and the widgets, call them and write back.
#include "main/MainComponent.h"
#include "audio/PluginCalls.h"

#include "app/AppLog.h"
#include "amp/Builtin.h"
#include "app/CrashHandlers.h"
#include "plugins/ModuleReload.h"
#include "plugins/SlotRules.h"

namespace kv
{
namespace
{
constexpr int cardX = 74, cardStride = 152, cardY = 276, cardWidth = 132, cardHeight = 186;
const juce::Rectangle<int> replaceDialogArea{230, 150, 460, 200};
constexpr int presetMenuMinimumWidth = 180;

juce::Rectangle<int> cardArea (int slot)
{
    return {cardX + cardStride * slot, cardY, cardWidth, cardHeight};
}

juce::String slotNumber (int slot)
{
    return juce::String (slot + 1);
}

// The pedal order of a pedal board as four 4-bit fields (slot i in bits 4i..),
// rebuilt from the short names its chips show; nothing for any other plug-in.
std::optional<int> pedalOrderOf (juce::AudioProcessor& processor)
{
    static const juce::StringArray shortNames{"CMP", "DRV", "MOD", "DLY"};
    juce::StringArray names;
    int onMask = 0;
    if (!builtin::pedalStates (&processor, names, onMask))
        return std::nullopt;
    int order = 0;
    for (int i = 0; i < juce::jmin (4, names.size()); ++i)
    {
        const int pedal = shortNames.indexOf (names[i]);
        order |= (pedal < 0 ? 0xf : pedal) << (4 * i);
    }
    return order;
}

const juce::String separatorDot = juce::String::fromUTF8 (" \xc2\xb7 ");

juce::String windowTitle (int slot, const juce::PluginDescription& description)
{
    return slotNumber (slot) + separatorDot + description.name;
}
} // namespace

//==============================================================================
void MainComponent::createCatalog()
{
    catalog =
        std::make_unique<PluginCatalog> (pluginFormats, options.dataFolder.getChildFile ("plugins.xml"));
    catalog->onChange = [this] { catalogChanged(); };
}

void MainComponent::refreshCatalog()
{
    if (catalog != nullptr)
        catalog->refresh (false);
}

juce::String MainComponent::scanStatus() const
{
    return catalog != nullptr ? catalog->getScanStatus() : juce::String();
}

void MainComponent::logPlugins()
{
    if (catalog == nullptr)
        return;
    const auto plugins = catalog->plugins;
    const auto text = slotrules::pluginListText (plugins);
    const auto hash = text.lines.hashCode64();
    if (hash == loggedPluginListHash)
        return;
    loggedPluginListHash = hash;
    applog::write (slotrules::pluginListEntry (text, (int)plugins.size(), catalog->isScanning()));
}

void MainComponent::catalogChanged()
{
    logPlugins();
    if (picker != nullptr)
    {
        picker->plugins = catalog != nullptr ? catalog->plugins : std::vector<juce::PluginDescription>();
        picker->rebuild (picker->search.getText().isNotEmpty());
    }
    if (catalog == nullptr)
        return;
    for (int i = 0; i < Chain::numSlots; ++i)
    {
        auto& slot = engine.chain.slots[(size_t)i];
        if (!slot.missing)
            continue;
        const auto found = catalog->find (slot.description);
        if (found.has_value() && !pluginUninstalled (*found))
        {
            const auto state = slot.savedState; // addPlugin rewrites the slot's own copy
            addPlugin (i, *found, state, slot.bypass.load(), slot.description.createIdentifierString());
        }
    }
}

//==============================================================================
void MainComponent::showPicker (int slot)
{
    closeOverlay();

    const auto list = catalog != nullptr ? catalog->plugins : std::vector<juce::PluginDescription>();
    auto& s = engine.chain.slots[(size_t)slot];
    const bool occupied = slotrules::occupied (s);

    auto line = "Opening plugin list for slot " + slotNumber (slot);
    if (occupied)
        line << " (replace " << s.description.name << ")";
    line << ": " << (int)list.size() << " plugins, " << pickerPrefs.favorites.size() << " favorites, "
         << pickerPrefs.recent.size() << " recent, " << pickerPrefs.hidden.size() << " hidden, open: "
         << (pickerPrefs.open.isEmpty() ? juce::String ("none") : pickerPrefs.open.joinIntoString (", "));
    applog::write (line);

    picker = std::make_unique<PluginPicker> (list, slot, cardArea (slot), pickerPrefs,
                                             occupied ? &s.description : nullptr);
    auto* shown = picker.get();
    juce::Component::SafePointer<PluginPicker> safe (shown);

    // Posted, so that the picker is never destroyed inside its own handler;
    // a request from a picker that was replaced meanwhile closes nothing.
    shown->onClose = [this, safe]
    {
        later (
            [this, safe]
            {
                if (safe != nullptr && picker.get() == safe.getComponent())
                    picker.reset();
            });
    };
    shown->onPrefsChanged = [this] { settings->setValue ("pluginList", pickerPrefs.toString()); };
    shown->onChosen = [this, shown, slot, occupied] (const juce::PluginDescription& chosen)
    {
        shown->onClose();
        later ([this, slot, occupied, chosen] { pluginChosen (slot, occupied, chosen); });
    };
    shown->onRescan = [this, shown]
    {
        if (catalog == nullptr)
            return;
        catalog->refresh (true);
        shown->status = catalog->getScanStatus();
        shown->repaint();
    };
    if (catalog != nullptr)
    {
        shown->status = catalog->getScanStatus();
        shown->repaint();
    }
    addAndMakeVisible (*shown);
    shown->setBounds (0, 0, getWidth(), getHeight());
    applog::write ("Plugin list shown");
}

void MainComponent::pluginChosen (int slot, bool occupied, const juce::PluginDescription& chosen)
{
    applog::write ("Plugin chosen for slot " + slotNumber (slot) + ": " + chosen.manufacturerName + ": " +
                   chosen.name + " (" + chosen.pluginFormatName + ")");
    auto& s = engine.chain.slots[(size_t)slot];
    const auto id = chosen.createIdentifierString();

    if (!occupied)
    {
        pickerPrefs.addRecent (id);
        settings->setValue ("pluginList", pickerPrefs.toString());
        askedFor (chosen);
        addPlugin (slot, chosen, {}, false);
        return;
    }
    if (s.description.createIdentifierString() != id)
    {
        confirmReplace (slot, chosen);
        return;
    }
    if (s.processor != nullptr || s.pending)
    {
        if (s.failed && !s.pending)
        {
            applog::write ("Slot " + slotNumber (slot) + ": reloading " + chosen.name +
                           " after a plugin error");
            addPlugin (slot, chosen, engine.chain.getState (slot), s.bypass.load());
        }
        return;
    }
    // A held-back or missing plug-in chosen again in its slot: it comes back with its settings.
    askedFor (chosen);
    const auto kept = s.savedState;
    addPlugin (slot, chosen, kept, s.bypass.load());
}

void MainComponent::askedFor (const juce::PluginDescription& description)
{
    if (!heldBack.forget (description.createIdentifierString()))
        return;
    applog::write ("No longer holding back " + description.name);
    storeHeldBack();
}

void MainComponent::letGoOfHeldBack (const juce::PluginDescription& description)
{
    const auto id = description.createIdentifierString();
    if (heldBack.find (id) == nullptr)
        return;
    for (const auto& s : engine.chain.slots)
        if (s.processor == nullptr && !s.pending && s.notice.isNotEmpty() &&
            s.description.createIdentifierString() == id)
            return;
    askedFor (description);
}

void MainComponent::confirmReplace (int slot, const juce::PluginDescription& chosen)
{
    const auto current = engine.chain.slots[(size_t)slot].description.name;
    auto dialog = std::make_unique<MessageDialog> ("REPLACE PLUGIN",
                                                   "Replace " + current + " in slot " + slotNumber (slot) +
                                                       " with " + chosen.name + "?\n\nThe settings of " +
                                                       current + " will be lost.",
                                                   juce::StringArray{"CANCEL", "REPLACE"});
    dialog->onButton = [this, slot, chosen] (int index)
    {
        later (
            [this, slot, chosen, index]
            {
                closeOverlay();
                if (index != 1)
                    return;
                pickerPrefs.addRecent (chosen.createIdentifierString());
                settings->setValue ("pluginList", pickerPrefs.toString());
                const auto replaced = engine.chain.slots[(size_t)slot].description;
                askedFor (chosen);
                addPlugin (slot, chosen, {}, false);
                letGoOfHeldBack (replaced);
                sessionDirty = true;
            });
    };
    showOverlay (std::move (dialog), replaceDialogArea, true, false);
}

//==============================================================================
void MainComponent::slotAdd (int slot)
{
    showPicker (slot);
}

void MainComponent::slotChoose (int slot)
{
    showPicker (slot);
}

void MainComponent::slotOpen (int slot)
{
    openWindow (slot);
}

void MainComponent::slotRemove (int slot)
{
    removePlugin (slot);
}

void MainComponent::slotMenu (int slot)
{
    showSlotMenu (slot);
}

void MainComponent::slotPreset (int slot)
{
    showPresetMenu (slot);
}

void MainComponent::slotBypass (int slot, bool bypassed)
{
    engine.chain.slots[(size_t)slot].bypass = bypassed;
    refreshCards();
    sessionDirty = true;
}

void MainComponent::slotMove (int from, int to)
{
    moveSlot (from, to);
}

void MainComponent::moveSlot (int from, int to)
{
    for (const auto& s : engine.chain.slots)
        if (s.pending)
            return;
    engine.chain.move (from, to);
    // The windows' titles carry the slot numbers, which the move changed.
    for (int i = 0; i < Chain::numSlots; ++i)
    {
        const auto& s = engine.chain.slots[(size_t)i];
        const auto found = pluginWindows.find (s.processor.get());
        if (s.processor != nullptr && found != pluginWindows.end() && found->second != nullptr)
        {
            found->second->setName (windowTitle (i, s.description));
            plugincalls::windowMoved (s.processor.get(), i);
        }
    }
    refreshCards();
    sessionDirty = true;
}

void MainComponent::slotChip (int slot, int chip)
{
    auto* processor = engine.chain.slots[(size_t)slot].processor.get();
    if (processor == nullptr || chip < 0 || chip > 3)
        return;
    const auto order = pedalOrderOf (*processor);
    if (!order.has_value())
        return;
    const auto parameterId = slotrules::pedalParameterFor (*order, chip);
    if (parameterId.isNotEmpty())
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->getParameterID() == parameterId)
                {
                    slotrules::flipSwitch (*ranged);
                    break;
                }
    refreshCards();
    sessionDirty = true;
}

void MainComponent::showSlotMenu (int slot)
{
    const auto& s = engine.chain.slots[(size_t)slot];
    const bool loaded = s.processor != nullptr;
    juce::PopupMenu menu;
    menu.addItem (1, "Open", loaded);
    menu.addItem (2, "Bypass", loaded, s.bypass.load());
    menu.addItem (3, juce::String::fromUTF8 ("Replace\xe2\x80\xa6"));
    menu.addSeparator();
    menu.addItem (4, "Move left", slot > 0);
    menu.addItem (5, "Move right", slot < Chain::numSlots - 1);
    menu.addSeparator();
    menu.addItem (6, "Remove");
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (slotCards[(size_t)slot].get())
                            .withParentComponent (this),
                        [this, weak = std::weak_ptr<bool> (alive), slot] (int result)
                        {
                            if (weak.lock() == nullptr)
                                return;
                            switch (result)
                            {
                            case 1:
                                openWindow (slot);
                                break;
                            case 2:
                            {
                                auto& bypass = engine.chain.slots[(size_t)slot].bypass;
                                bypass = !bypass.load();
                                refreshCards();
                                sessionDirty = true;
                                break;
                            }
                            case 3:
                                showPicker (slot);
                                break;
                            case 4:
                                moveSlot (slot, slot - 1);
                                break;
                            case 5:
                                moveSlot (slot, slot + 1);
                                break;
                            case 6:
                                removePlugin (slot);
                                break;
                            default:
                                break;
                            }
                        });
}

void MainComponent::showPresetMenu (int slot)
{
    auto& s = engine.chain.slots[(size_t)slot];
    if (s.processor == nullptr)
        return;
    int current = -1;
    juce::StringArray names;
    engine.chain.guarded (slot, "listing its presets",
                          [&current, &names] (juce::AudioProcessor& p)
                          {
                              const int count = p.getNumPrograms();
                              current = p.getCurrentProgram();
                              for (int i = 0; i < count; ++i)
                                  names.add (p.getProgramName (i));
                          });
    if (s.failed)
    {
        refreshCards();
        return;
    }

    const auto grouped = slotrules::groupPrograms (names);
    juce::PopupMenu menu;
    for (const auto& group : grouped.groups)
    {
        juce::PopupMenu sub;
        auto& target = grouped.submenus ? sub : menu;
        for (const auto& [index, text] : group.items)
            target.addItem (index + 1, text, true, index == current);
        if (grouped.submenus)
            menu.addSubMenu (group.label, sub, true);
    }
    menu.showMenuAsync (
        juce::PopupMenu::Options()
            .withTargetComponent (slotCards[(size_t)slot].get())
            .withParentComponent (this)
            .withMinimumWidth (presetMenuMinimumWidth),
        [this, weak = std::weak_ptr<bool> (alive), slot] (int id)
        {
            if (id < 1 || weak.lock() == nullptr || engine.chain.slots[(size_t)slot].processor == nullptr)
                return;
            saveSessionBeforeRisk ("changing a preset");
            engine.chain.guarded (slot, "changing its preset",
                                  [id] (juce::AudioProcessor& p) { p.setCurrentProgram (id - 1); });
            refreshCards();
            sessionDirty = true;
        });
}

//==============================================================================
void MainComponent::removePlugin (int slot)
{
    auto& s = engine.chain.slots[(size_t)slot];
    applog::write ("Slot " + slotNumber (slot) + ": removed " + s.description.name);
    if (s.processor != nullptr)
        closeWindow (s.processor.get());
    ++slotGeneration[(size_t)slot];

    auto old = std::move (s.processor);
    const auto oldDescription = s.description;
    s.description = {};
    s.savedState.reset();
    s.missing = false;
    s.pending = false;
    s.notice = {};
    s.bypass = false;
    s.failed = false;
    s.failReason = {};
    s.failReported = false;
    s.nanResets = 0;
    s.stuck = false;
    // The stage list lets go of the plug-in before it is destroyed (which
    // waits while the audio thread is still inside it).
    engine.chain.rebuild();
    engine.chain.release (std::move (old), oldDescription, slot);
    if (engine.chain.hasHeldChange())
        applog::write ("Slot " + slotNumber (slot) + ": the change waits for the audio thread");

    letGoOfHeldBack (oldDescription);

    refreshCards();
    sessionDirty = true;
}

void MainComponent::addPlugin (int slot, const juce::PluginDescription& description,
                               const juce::MemoryBlock& state, bool bypass, const juce::String& storedId)
{
    auto& s = engine.chain.slots[(size_t)slot];
    const auto stateCopy = state; // the caller may hand in the slot's own savedState
    std::unique_ptr<juce::AudioProcessor> old;
    if (s.processor != nullptr)
        closeWindow (s.processor.get());
    const int generation = ++slotGeneration[(size_t)slot];

    // Every road into a slot (session, project, set sound, catalogue, picker)
    // comes through here, so none can load a plug-in a run froze or crashed in.
    if (holdBack (slot, description, storedId, stateCopy, bypass))
    {
        refreshCards();
        sessionDirty = true;
        return;
    }
    old = std::move (s.processor);

    const auto oldDescription = s.description;
    s.description = description;
    s.missing = false;
    s.notice = {};
    s.failed = false;
    s.failReason = {};
    s.failReported = false;
    s.pending = true;
    s.stuck = false;
    engine.chain.rebuild();
    engine.chain.release (std::move (old), oldDescription, slot);
    s.savedState = stateCopy;
    s.bypass = bypass;
    refreshCards();

    if (applyingProject == 0)
        saveSessionBeforeRisk ("loading a plugin");
    applog::write ("Slot " + slotNumber (slot) + ":");
    applog::write ("Loading plugin: " + description.manufacturerName + ": " + description.name + " (" +
                   description.pluginFormatName + ", " + description.fileOrIdentifier + ", version " +
                   description.version + ")");

    if (auto made = builtin::create (description))
    {
        engine.chain.setPlugin (slot, std::move (made), description, stateCopy);
        refreshCards();
        sessionDirty = true;
        return;
    }

    // A library that failed to open earlier in this run is opened afresh.
    const auto toLoad = modulereload::forLoading (description);
    // Made on the message thread after this call returns (as the framework's
    // asynchronous creation does), but named in the loading marker only
    // while it is made and given its settings: the plug-ins of the slots
    // after it, still waiting their turn, are not blamed when it never
    // comes back.
    later (
        [this, slot, generation, description, toLoad, stateCopy]
        {
            if (slotGeneration[(size_t)slot] != generation)
                return;
            juce::String error;
            auto instance =
                makePluginInstance (description, toLoad, slot, engine.sampleRate, engine.maxBlock, error);
            auto& target = engine.chain.slots[(size_t)slot];
            if (instance != nullptr)
            {
                engine.chain.setPlugin (slot, std::move (instance), description, stateCopy);
                applog::endLoading (description);
                int latency = 0;
                engine.chain.guarded (slot, "reporting its latency",
                                      [&latency] (juce::AudioProcessor& p)
                                      { latency = p.getLatencySamples(); });
                applog::write ("Plugin loaded: " + description.name + ", latency " + juce::String (latency) +
                               " samples");
                applog::registerPluginCode (description);
            }
            else if (pluginUninstalled (description))
            {
                applog::write ("Plugin failed: " + description.name + " (not installed)");
                engine.chain.setMissing (slot, description, stateCopy);
            }
            else
            {
                applog::write ("Plugin failed: " + description.name +
                               (error.isNotEmpty() ? " (" + error + ")" : juce::String()));
                const bool retryLoadsAfresh = modulereload::noteFailure (toLoad);
                engine.chain.setMissing (slot, description, stateCopy);
                target.missing = false;
                target.notice = error.isNotEmpty() ? error : juce::String ("The plugin didn't start.");
                if (!retryLoadsAfresh)
                    target.notice << " Restart Korvalint to try it again.";
            }
            refreshCards();
            sessionDirty = true;
        });
    sessionDirty = true;
}

std::unique_ptr<juce::AudioPluginInstance>
MainComponent::makePluginInstance (const juce::PluginDescription& description,
                                   const juce::PluginDescription& toLoad, int slot, double sampleRate,
                                   int blockSize, juce::String& error)
{
    if (const auto* held = heldBack.find (description.createIdentifierString()))
    {
        error = "held back: " + HeldBackPlugins::reason (*held);
        return nullptr;
    }
    // Named in the loading marker while it is made and, until the caller's
    // endLoading, while it is given its settings: the plug-ins waiting their
    // turn are not blamed when it never comes back.
    applog::beginLoading (description);
    std::unique_ptr<juce::AudioPluginInstance> instance;
    {
        const plugincalls::Scope call (description, slot, "starting");
        instance = pluginFormats.createPluginInstance (toLoad, sampleRate, blockSize, error);
    }
    if (instance == nullptr)
        applog::endLoading (description);
    return instance;
}

bool MainComponent::pluginUninstalled (const juce::PluginDescription& description)
{
    for (auto* format : pluginFormats.getFormats())
        if (format->getName() == description.pluginFormatName)
            return !format->doesPluginStillExist (description);
    return false;
}

void MainComponent::saveSessionBeforeRisk (const char* what)
{
    if (!options.normalRun || applyingProject != 0)
        return;
    if (saveSession())
        applog::write ("Session saved before " + juce::String (what));
}

//==============================================================================
void MainComponent::openWindow (int slot)
{
    auto& s = engine.chain.slots[(size_t)slot];
    auto* processor = s.processor.get();
    if (processor == nullptr)
        return;
    auto& entry = pluginWindows[processor];
    // A built-in's editor is the program's own code: a stall in it is no plug-in's.
    const bool watched = s.description.pluginFormatName != "Built-in";
    if (entry != nullptr)
    {
        entry->toFront (true);
        if (watched)
            plugincalls::windowShown (processor, s.description, slot);
        return;
    }

    const auto title = windowTitle (slot, s.description);
    applog::write ("Opening plugin window: " + s.description.name);
    saveSessionBeforeRisk ("opening a plugin window");

    const auto* top = getTopLevelComponent();
    const auto mainTopLeft = top != nullptr ? top->getScreenPosition() : juce::Point<int>();
    engine.chain.guarded (slot, "opening its window",
                          [this, &entry, &title, mainTopLeft, slot] (juce::AudioProcessor& p)
                          {
                              auto window = std::make_unique<PluginWindow> (title, p);
                              window->onClose = [this, &p] { closeWindow (&p); };
                              window->setTopLeftPosition (PluginWindow::placement (mainTopLeft, slot));
                              entry = std::move (window);
                              entry->setVisible (true);
                              entry->toFront (true);
                          });

    if (s.failed || entry == nullptr)
    {
        pluginWindows.erase (processor);
        refreshCards();
        return;
    }
    if (watched)
        plugincalls::windowShown (processor, s.description, slot);
}

void MainComponent::closeWindow (juce::AudioProcessor* processor)
{
    const auto found = pluginWindows.find (processor);
    if (found == pluginWindows.end())
        return;
    auto window = std::move (found->second);
    pluginWindows.erase (found);
    plugincalls::windowGone (processor);

    // Deleting the window deletes the plug-in's editor: plug-in code.
    juce::PluginDescription description;
    int slot = -1;
    for (int i = 0; i < Chain::numSlots; ++i)
        if (engine.chain.slots[(size_t)i].processor.get() == processor)
        {
            description = engine.chain.slots[(size_t)i].description;
            slot = i;
        }
    const plugincalls::Scope call (description, slot, "closing its window");
    window.reset();
}

void MainComponent::closeAllWindows()
{
    while (!pluginWindows.empty())
        closeWindow (pluginWindows.begin()->first);
}
} // namespace kv
