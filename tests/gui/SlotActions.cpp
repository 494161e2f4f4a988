// The main screen's slot handlers on a real main screen (not a normal run)
// with real VST3 plug-ins from zam-plugins, chosen through the picker.
#include "main/MainComponent.h"
#include "plugins/ModuleReload.h"
#include "plugins/SlotRules.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
const juce::File zamComp{"/usr/lib/vst3/ZamComp.vst3"};
const juce::File zamDelay{"/usr/lib/vst3/ZamDelay.vst3"};

// A bundle as the plug-in list keeps it after a scan.
PluginCatalog::CachedBundle cachedBundle (const juce::File& bundle)
{
    PluginCatalog::CachedBundle cached;
    cached.path = bundle.getFullPathName();
    cached.modified = PluginCatalog::modificationTime (cached.path);
    const auto scan = PluginCatalog::scanVst3Bundle (cached.path);
    for (auto* element : scan->getChildIterator())
    {
        juce::PluginDescription d;
        if (d.loadFromXml (*element))
            cached.plugins.push_back (d);
    }
    return cached;
}

/** A cache file holding the two zam bundles, scanned once in this process. */
const std::vector<PluginCatalog::CachedBundle>& cachedZam()
{
    static const auto bundles = []
    {
        std::vector<PluginCatalog::CachedBundle> list;
        for (const auto& bundle : {zamComp, zamDelay})
            list.push_back (cachedBundle (bundle));
        return list;
    }();
    return bundles;
}

class SlotActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder["data"].createDirectory();
        PluginCatalog::cacheToXml (cachedZam(), {})->writeTo (folder["data/plugins.xml"]);
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        main->setSize (920, 552);
    }

    void TearDown() override { main.reset(); }

    Slot& slot (int i) { return main->engine.chain.slots[(size_t)i]; }
    SlotCard& card (int i) { return *main->slotCards[(size_t)i]; }

    juce::PluginDescription plugin (const juce::String& name) const
    {
        for (const auto& d : main->catalog->plugins)
            if (d.name == name)
                return d;
        ADD_FAILURE() << name << " is not in the catalogue";
        return {};
    }

    template<typename Predicate> static bool waitFor (Predicate done, int timeoutMs = 90000)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (!done())
        {
            if (juce::Time::getMillisecondCounter() - start > (juce::uint32)timeoutMs)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }

    /** Chooses a plug-in for a slot the way the user does: open the picker, type, press Return. */
    void chooseInPicker (int slotIndex, const juce::String& search)
    {
        main->showPicker (slotIndex);
        ASSERT_NE (main->picker, nullptr);
        auto& picker = *main->picker;
        picker.search.setText (search, false);
        picker.rebuild (true);
        picker.textEditorReturnKeyPressed (picker.search);
    }

    void loadInto (int slotIndex, const juce::String& name)
    {
        main->addPlugin (slotIndex, plugin (name), {}, false);
        ASSERT_TRUE (
            waitFor ([&] { return slot (slotIndex).processor != nullptr || !slot (slotIndex).pending; }));
        ASSERT_NE (slot (slotIndex).processor, nullptr) << slot (slotIndex).notice;
    }

    MessageDialog* question() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
    }

    test::TempFolder folder{"kv-slots"};
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (SlotActionsTest, ChoosingForAnEmptySlotLoadsItAndRemembersIt)
{
    EXPECT_TRUE (card (0).state.empty);
    chooseInPicker (0, "zamcomp");
    ASSERT_TRUE (waitFor ([&] { return slot (0).processor != nullptr; })) << slot (0).notice;
    EXPECT_EQ (main->picker, nullptr) << "choosing closes the picker";

    const auto id = plugin ("ZamComp").createIdentifierString();
    EXPECT_EQ (main->pickerPrefs.recent, juce::StringArray (id));
    EXPECT_TRUE (main->settings->getValue ("pluginList").contains (id)) << "stored before loading";
    EXPECT_EQ (slot (0).description.name, "ZamComp");
    EXPECT_TRUE (main->sessionDirty);

    const auto& state = card (0).state;
    EXPECT_FALSE (state.empty || state.loading || state.missing || state.failed);
    EXPECT_EQ (state.name, "ZamComp");
    EXPECT_EQ (state.maker, "Damien Zammit");
    EXPECT_EQ (state.detail,
               juce::String::fromUTF8 ("VST3 \xc2\xb7 ") + (slot (0).inChannels == 1 ? "MONO" : "ST"));
    EXPECT_TRUE (card (0).openButton.isVisible());
    EXPECT_TRUE (card (0).bypassButton.isVisible());

    SCOPED_TRACE ("the loaded plug-in processes sound in the chain");
    juce::AudioBuffer<float> buffer (Chain::maxChannels, 512);
    buffer.clear();
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, 0.5f * std::sin ((float)i * 0.1f));
    main->engine.chain.process (buffer, 1, 512);
    EXPECT_FALSE (slot (0).failed.load());

    SCOPED_TRACE ("choosing the healthy plug-in again changes nothing");
    auto* before = slot (0).processor.get();
    main->pluginChosen (0, true, plugin ("ZamComp"));
    EXPECT_EQ (slot (0).processor.get(), before);
    EXPECT_EQ (main->pickerPrefs.recent.size(), 1);
}

TEST_F (SlotActionsTest, ReplacingAsksFirst)
{
    loadInto (1, "ZamComp");
    const auto compState = main->engine.chain.getState (1);
    slot (1).bypass = true;

    main->pluginChosen (1, true, plugin ("ZamDelay"));
    auto* dialog = question();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "REPLACE PLUGIN");
    EXPECT_EQ (dialog->message,
               "Replace ZamComp in slot 2 with ZamDelay?\n\nThe settings of ZamComp will be lost.");
    ASSERT_EQ (dialog->buttons.size(), 2);
    EXPECT_EQ (dialog->buttons[0]->getButtonText(), "CANCEL");
    dialog->onButton (0);
    ASSERT_TRUE (waitFor ([&] { return main->overlay == nullptr; }));
    EXPECT_EQ (slot (1).description.name, "ZamComp") << "CANCEL keeps the plug-in";
    EXPECT_TRUE (slot (1).bypass.load());

    main->pluginChosen (1, true, plugin ("ZamDelay"));
    ASSERT_NE (question(), nullptr);
    question()->onButton (1);
    ASSERT_TRUE (
        waitFor ([&] { return slot (1).processor != nullptr && slot (1).description.name == "ZamDelay"; }));
    EXPECT_FALSE (slot (1).bypass.load()) << "REPLACE loads the new one not bypassed";
    EXPECT_EQ (main->pickerPrefs.recent[0], plugin ("ZamDelay").createIdentifierString());
    EXPECT_GT (compState.getSize(), 0u);
}

TEST_F (SlotActionsTest, RemoveMoveAndBypass)
{
    loadInto (0, "ZamComp");
    loadInto (1, "ZamDelay");

    main->slotBypass (1, true);
    EXPECT_TRUE (slot (1).bypass.load());
    EXPECT_TRUE (card (1).state.bypassed);
    EXPECT_TRUE (card (1).bypassButton.getToggleState());

    main->moveSlot (1, 3);
    EXPECT_EQ (slot (3).description.name, "ZamDelay");
    EXPECT_TRUE (slot (3).bypass.load()) << "the bypass travels with the plug-in";
    EXPECT_TRUE (card (1).state.empty);
    EXPECT_EQ (card (3).state.name, "ZamDelay");

    SCOPED_TRACE ("moves wait while a slot is loading");
    main->addPlugin (2, plugin ("ZamComp"), {}, false);
    ASSERT_TRUE (slot (2).pending);
    EXPECT_TRUE (card (2).state.loading);
    main->moveSlot (0, 1);
    EXPECT_EQ (slot (0).description.name, "ZamComp");
    EXPECT_TRUE (slot (1).description.name.isEmpty());

    SCOPED_TRACE ("removing a loading slot discards the late instance");
    main->removePlugin (2);
    EXPECT_TRUE (card (2).state.empty);
    waitFor ([] { return false; }, 1500);
    EXPECT_EQ (slot (2).processor, nullptr);
    EXPECT_TRUE (slot (2).description.name.isEmpty());

    main->removePlugin (0);
    EXPECT_EQ (slot (0).processor, nullptr);
    EXPECT_TRUE (card (0).state.empty);
    EXPECT_FALSE (card (0).openButton.isVisible());
}

TEST_F (SlotActionsTest, FailedAndMissingPluginsComeBack)
{
    loadInto (0, "ZamComp");
    slot (0).bypass = true;
    main->engine.chain.guarded (0, "processing audio",
                                [] (juce::AudioProcessor&) { throw std::runtime_error ("boom"); });
    ASSERT_TRUE (slot (0).failed.load());
    main->timerCallback(); // its fault step reports the failure
    EXPECT_TRUE (slot (0).failReported);
    EXPECT_TRUE (card (0).state.failed);
    EXPECT_EQ (card (0).state.notice,
               "Plugin error while processing audio. Bypassed. Click the name to reload it.");
    EXPECT_FALSE (card (0).openButton.isVisible());

    main->pluginChosen (0, true, plugin ("ZamComp"));
    EXPECT_TRUE (slot (0).pending) << "the failed plug-in is being loaded again";
    ASSERT_TRUE (waitFor ([&] { return !slot (0).pending; }));
    ASSERT_NE (slot (0).processor, nullptr);
    EXPECT_FALSE (slot (0).failed.load());
    EXPECT_TRUE (slot (0).bypass.load()) << "the reload keeps the bypass";

    SCOPED_TRACE ("a missing slot is loaded when the catalogue can supply it, even from another path");
    auto stored = plugin ("ZamDelay");
    stored.fileOrIdentifier = "/gone/ZamDelay.vst3";
    const juce::MemoryBlock kept ("settings", 8);
    main->engine.chain.setMissing (2, stored, kept);
    slot (2).missing = true;
    main->refreshCards();
    EXPECT_TRUE (card (2).state.missing);
    main->catalogChanged();
    ASSERT_TRUE (waitFor ([&] { return slot (2).processor != nullptr || !slot (2).pending; }));
    EXPECT_EQ (slot (2).description.fileOrIdentifier, zamDelay.getFullPathName());
    EXPECT_FALSE (slot (2).missing);
}

TEST_F (SlotActionsTest, AVst3WhoseLibraryDidntOpenLoadsOnRetryOnceMended)
{
    // A copy of an installed bundle whose library is damaged, then mended.
    const auto bundle = folder["vst3/ZamComp.vst3"];
    ASSERT_TRUE (zamComp.copyDirectoryTo (bundle));
    const auto library = modulereload::libraryOf (bundle.getFullPathName());
    juce::MemoryBlock intact;
    ASSERT_TRUE (library.loadFileAsData (intact));
    ASSERT_TRUE (library.replaceWithText ("not a library"));
    auto copy = plugin ("ZamComp");
    copy.fileOrIdentifier = bundle.getFullPathName();

    main->addPlugin (1, copy, {}, false);
    ASSERT_TRUE (waitFor ([&] { return !slot (1).pending; }));
    EXPECT_EQ (slot (1).processor, nullptr);
    EXPECT_EQ (card (1).state.notice, "Unable to load VST-3 plug-in file");

    // Mended; clicking the name chooses the same plug-in again, which loads it.
    ASSERT_TRUE (library.replaceWithData (intact.getData(), intact.getSize()));
    main->pluginChosen (1, true, copy);
    ASSERT_TRUE (waitFor ([&] { return !slot (1).pending; }));
    ASSERT_NE (slot (1).processor, nullptr) << slot (1).notice;
    EXPECT_EQ (slot (1).description.fileOrIdentifier, bundle.getFullPathName())
        << "the slot keeps the bundle's path";
    EXPECT_TRUE (card (1).state.notice.isEmpty());

    // The same plug-in in another slot loads as well.
    main->addPlugin (2, copy, {}, false);
    ASSERT_TRUE (waitFor ([&] { return !slot (2).pending; }));
    EXPECT_NE (slot (2).processor, nullptr) << slot (2).notice;
}

TEST_F (SlotActionsTest, AVst3WhoseLibraryOpenedWithoutAPluginAsksForARestart)
{
    // A bundle whose library opens but holds no plug-in factory: the library
    // stays loaded, so every retry in this run would get it again.
    const auto bundle = folder["vst3/NoFactoryScan.vst3"];
    ASSERT_TRUE (juce::File (KV_SCAN_FIXTURES).getChildFile ("NoFactoryScan.vst3").copyDirectoryTo (bundle));
    juce::PluginDescription description;
    description.pluginFormatName = "VST3";
    description.name = "NoFactory";
    description.manufacturerName = "Nobody";
    description.fileOrIdentifier = bundle.getFullPathName();

    for (const char* attempt : {"the first load", "a retry"})
    {
        SCOPED_TRACE (attempt);
        main->addPlugin (1, description, {}, false);
        ASSERT_TRUE (waitFor ([&] { return !slot (1).pending; }));
        EXPECT_EQ (slot (1).processor, nullptr);
        EXPECT_TRUE (modulereload::libraryLoaded (bundle.getFullPathName()));
        EXPECT_TRUE (card (1).state.notice.endsWith (" Restart Korvalint to try it again."))
            << card (1).state.notice;
    }
}

TEST_F (SlotActionsTest, BuiltinsLoadAtOnceAndPedalChipsSwitchPedals)
{
    main->addPlugin (0, plugin ("Kalmstak"), {}, false);
    EXPECT_NE (slot (0).processor, nullptr) << "a built-in is there before addPlugin returns";
    EXPECT_FALSE (slot (0).pending);
    EXPECT_TRUE (card (0).state.detail.startsWith (juce::String::fromUTF8 ("BUILT-IN \xc2\xb7 ")));

    chooseInPicker (3, "quillstomp");
    ASSERT_TRUE (waitFor ([&] { return main->picker == nullptr && slot (3).processor != nullptr; }));
    EXPECT_EQ (card (3).state.chips, juce::StringArray ("CMP", "DRV", "MOD", "DLY"));
    const int before = card (3).state.chipsOn;

    SCOPED_TRACE ("a chip switches its pedal; chips of any other plug-in do nothing");
    main->slotChip (3, 1);
    EXPECT_EQ (card (3).state.chipsOn, before ^ 0b0010);
    main->slotChip (3, 1);
    EXPECT_EQ (card (3).state.chipsOn, before);
    main->slotChip (3, 7);
    EXPECT_EQ (card (3).state.chipsOn, before);
    main->slotChip (0, 1);
    EXPECT_TRUE (card (0).state.chips.isEmpty());
}

TEST_F (SlotActionsTest, PickerOpensOverEverythingAndFollowsTheCatalogue)
{
    main->showPicker (2);
    ASSERT_NE (main->picker, nullptr);
    EXPECT_EQ (main->picker->getBounds(), main->getLocalBounds());
    EXPECT_TRUE (main->picker->currentId.isEmpty());
    main->showPicker (1);
    auto* second = main->picker.get();
    EXPECT_EQ (second->slot, 1) << "a second picker replaces the first";

    main->picker->search.setText ("zam", false);
    main->catalog->vst3Folders.clear(); // nothing to scan here: only the merge matters
    main->catalog->refresh (false);     // the merge reaches the open picker
    EXPECT_EQ (main->picker.get(), second);
    EXPECT_EQ (main->picker->plugins.size(), main->catalog->plugins.size());

    main->picker->search.setText ({}, false);
    main->picker->rebuild (false);
    const auto folderOut = juce::File (KV_TEST_BINARY_DIR).getChildFile ("pictures");
    folderOut.createDirectory();
    const auto picture = main->createComponentSnapshot (main->getLocalBounds(), true, 1.0f);
    juce::FileOutputStream png (folderOut.getChildFile ("MainScreen-picker.png"));
    png.setPosition (0);
    png.truncate();
    juce::PNGImageFormat().writeImageToStream (picture, png);

    main->picker->onClose();
    ASSERT_TRUE (waitFor ([&] { return main->picker == nullptr; }));

    const auto hash = main->loggedPluginListHash;
    main->logPlugins();
    EXPECT_EQ (main->loggedPluginListHash, hash) << "an unchanged list is not logged again";
    EXPECT_NE (hash, 0);
}
// A bundle removed since the catalogue listed it (between runs, before the
// scan has noticed): the slot keeps the plug-in's identity and settings and
// shows the not-installed face, whether a project restores it or the user
// picks it from the stale list, and also once the scan has noticed.
TEST (SlotActionsUninstalled, ABundleRemovedSinceTheListIsNotInstalledWithItsSettingsKept)
{
    test::TempFolder folder{"kv-slots-gone"};
    const auto bundle = folder["vst3/ZamComp.vst3"];
    ASSERT_TRUE (zamComp.copyDirectoryTo (bundle));
    const auto cached = cachedBundle (bundle);
    ASSERT_FALSE (cached.plugins.empty());
    const auto description = cached.plugins[0];
    folder["data"].createDirectory();
    PluginCatalog::cacheToXml ({cached}, {})->writeTo (folder["data/plugins.xml"]);
    ASSERT_TRUE (bundle.deleteRecursively());

    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
    main->setSize (920, 552);
    ASSERT_TRUE (main->catalog->find (description).has_value()) << "the list still holds the bundle";
    const juce::MemoryBlock kept ("settings", 8);
    auto& chain = main->engine.chain;

    Project project;
    project.slots[0].used = true;
    project.slots[0].description = description;
    project.slots[0].state = kept;
    main->applyProject (project, "Gone", true);
    main->addPlugin (1, description, kept, false);
    const auto start = juce::Time::getMillisecondCounter();
    while (chain.slots[1].pending && juce::Time::getMillisecondCounter() - start < 20000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    for (const char* when : {"at once", "after the scan noticed"})
    {
        SCOPED_TRACE (when);
        for (int slot : {0, 1})
        {
            SCOPED_TRACE (slot == 0 ? "restored with a project" : "chosen from the list");
            const auto& s = chain.slots[(size_t)slot];
            const auto& card = main->slotCards[(size_t)slot]->state;
            EXPECT_FALSE (s.pending);
            EXPECT_EQ (s.processor, nullptr);
            EXPECT_TRUE (s.missing);
            EXPECT_TRUE (card.missing);
            EXPECT_TRUE (card.notice.isEmpty()) << card.notice;
            EXPECT_EQ (s.description.name, "ZamComp");
            EXPECT_EQ (chain.getState (slot), kept);
        }
        main->catalog->vst3Folders = {folder["vst3"]};
        main->catalog->refresh (false);
        const auto scanStart = juce::Time::getMillisecondCounter();
        while ((main->catalog->isScanning() || main->catalog->find (description).has_value()) &&
               juce::Time::getMillisecondCounter() - scanStart < 30000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        ASSERT_FALSE (main->catalog->find (description).has_value()) << "the scan noticed the removal";
        main->catalogChanged();
    }
    main.reset();
}
} // namespace kv
