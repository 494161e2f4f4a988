// The gear menu's items and its handler for every id, and the manual opened
// through a launcher the test stands in for.
#include "BinaryData.h"
#include "main/MainComponent.h"
#include "UiTestSupport.h"
#include "support/StandInPrograms.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv
{
namespace
{
juce::StringArray lines (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            out.add ("---");
        else if (item.subMenu != nullptr)
            out.add ("> " + item.text);
        else
            out.add (juce::String (item.itemID) + " " + item.text + (item.isTicked ? " [x]" : "") +
                     (item.isEnabled ? "" : " (off)"));
    }
    return out;
}

juce::String u (const char* text)
{
    return juce::String::fromUTF8 (text);
}

class GearMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_CACHE_HOME", folder["cache"].getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("KORVALINT_VERSION_OVERRIDE");
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
    }
    void TearDown() override
    {
        main.reset();
        ::unsetenv ("KORVALINT_VERSION_OVERRIDE");
    }

    static void spin (int ms = 60) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    template<typename T> T* shown() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<T*> (host->content.get()) : nullptr;
    }

    test::TempFolder folder{"kv-gear"};
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (GearMenu, ItemsFollowTheOfferTheScaleAndTheSettings)
{
    main->uiScale = 1.25;
    const juce::StringArray plain{u ("1 Audio settings\xe2\x80\xa6"),
                                  u ("2 Controls (keys)\xe2\x80\xa6"),
                                  "---",
                                  "> Size",
                                  "1075 75 %",
                                  "1100 100 % [x]",
                                  "1125 125 %",
                                  "1150 150 %",
                                  "---",
                                  "3 Rescan plugins",
                                  "---",
                                  u ("4 Send problem report\xe2\x80\xa6"),
                                  "---",
                                  "6 Check for updates",
                                  "7 Check automatically [x]"};
    EXPECT_EQ (lines (main->gearMenu()).joinIntoString ("\n"), plain.joinIntoString ("\n"));

    struct Case
    {
        double scale;
        int ticked; // size id, 0 none
    };
    for (const auto& c : {Case{1.25 * 1.25, 1125}, Case{1.3, 0}, Case{0.9375, 1075}, Case{1.875, 1150}})
    {
        main->uiScale = c.scale;
        int ticked = 0;
        const auto menu = main->gearMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().isTicked && it.getItem().itemID > 1000)
                ticked = it.getItem().itemID;
        EXPECT_EQ (ticked, c.ticked) << c.scale;
    }

    main->availableUpdate = update::Info{"2.1"};
    main->updateChecking = true;
    main->settings->setValue ("updateAuto", false);
    const auto withOffer = lines (main->gearMenu());
    EXPECT_EQ (withOffer[0], u ("8 Update to 2.1 \xe2\x80\xa6"));
    EXPECT_EQ (withOffer[1], "---");
    EXPECT_TRUE (withOffer.contains ("6 Check for updates (off)"));
    EXPECT_TRUE (withOffer.contains ("7 Check automatically"));
    const auto menu = main->gearMenu();
    juce::PopupMenu::MenuItemIterator first (menu);
    ASSERT_TRUE (first.next());
    EXPECT_EQ (first.getItem().colour, juce::Colour (0xffe7c08a));
}

TEST_F (GearMenu, HandlerActsOnEveryId)
{
    double told = 0.0;
    main->onScaleChanged = [&told] (double scale) { told = scale; };

    struct SizeCase
    {
        int id;
        double scale;
    };
    for (const auto& c : {SizeCase{1150, 1.875}, SizeCase{1075, 0.9375}, SizeCase{1100, 1.25}})
    {
        main->gearMenuChosen (c.id);
        EXPECT_DOUBLE_EQ (main->uiScale, c.scale) << c.id;
        EXPECT_DOUBLE_EQ (told, c.scale);
        EXPECT_DOUBLE_EQ (main->settings->getDoubleValue ("windowSize"), c.scale / 1.25);
    }

    for (int tab : {0, 1})
    {
        main->gearMenuChosen (tab + 1);
        auto* dialog = shown<SettingsDialog>();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->tab, tab);
        main->closeOverlay();
    }

    EXPECT_TRUE (main->settings->getBoolValue ("updateAuto", true));
    main->gearMenuChosen (7);
    EXPECT_FALSE (main->settings->getBoolValue ("updateAuto", true));
    EXPECT_TRUE (lines (main->gearMenu()).contains ("7 Check automatically"));
    main->gearMenuChosen (7);
    EXPECT_TRUE (main->settings->getBoolValue ("updateAuto", false));

    // Dismissed, and the ids whose actions belong to other parts: nothing breaks, nothing opens.
    for (int id : {0, 3, 4, 6, 8})
    {
        main->gearMenuChosen (id);
        spin();
        EXPECT_DOUBLE_EQ (main->uiScale, 1.25) << id;
    }
}

TEST_F (GearMenu, ManualIsWrittenPrivatelyByItsBytesAndHandedToTheViewer)
{
    juce::Array<juce::File> opened;
    bool viewerWorks = true;
    main->openDocument = [&] (const juce::File& f)
    {
        opened.add (f);
        return viewerWorks;
    };

    ::setenv ("KORVALINT_VERSION_OVERRIDE", "2.1.0", 1);
    main->openManual();
    ASSERT_EQ (opened.size(), 1);
    const auto file = opened[0];
    EXPECT_EQ (file.getFileName(), "Korvalint-v2.1-Manual.pdf");
    EXPECT_EQ (file.getParentDirectory(), folder["cache"].getChildFile ("Korvalint"));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u) << "only the user can enter the folder";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_TRUE (
        bytes.matches (BinaryData::KorvalintManual_pdf, (size_t)BinaryData::KorvalintManual_pdfSize));
    EXPECT_EQ (main->overlay, nullptr);

    // A copy of the right size but other bytes is replaced, not trusted.
    juce::MemoryBlock damaged (bytes);
    static_cast<char*> (damaged.getData())[100] ^= 0x5a;
    ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));
    main->openManual();
    juce::MemoryBlock rewritten;
    ASSERT_TRUE (file.loadFileAsData (rewritten));
    EXPECT_TRUE (
        rewritten.matches (BinaryData::KorvalintManual_pdf, (size_t)BinaryData::KorvalintManual_pdfSize));

    // A version from the environment cannot steer the file elsewhere.
    ::setenv ("KORVALINT_VERSION_OVERRIDE", "1.2/../../evil name", 1);
    main->openManual();
    EXPECT_EQ (opened.getLast().getFileName(), "Korvalint-v1.2....evilname-Manual.pdf");
    EXPECT_EQ (opened.getLast().getParentDirectory(), file.getParentDirectory());

    viewerWorks = false;
    main->openManual();
    auto* message = shown<MessageDialog>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "MANUAL");
    EXPECT_EQ (message->message, "The manual couldn't be opened: " + opened.getLast().getFullPathName());
}

TEST_F (GearMenu, ManualThatNoProgramTakesShowsTheMessage)
{
    // xdg-open on a machine with no PDF viewer ends with 3, after it started.
    test::StandInPrograms helpers;
    helpers.add ("xdg-open", "exit 3");
    main->openManual();
    EXPECT_TRUE (uitest::runLoopUntil ([this] { return shown<MessageDialog>() != nullptr; }, 60000));
    EXPECT_GT (helpers.pidOf ("xdg-open"), 0);
    auto* message = shown<MessageDialog>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "MANUAL");
    EXPECT_EQ (message->message, "The manual couldn't be opened: " + main->manualFile().getFullPathName());
}
} // namespace kv
