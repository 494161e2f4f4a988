#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "BinaryData.h"
#include "app/AppLog.h"
#include "app/Settings.h"
#include "app/WindowGeometry.h"
#include "app/gui/MainWindow.h"
#include "app/gui/ScaledContent.h"
#include "main/MainComponent.h"
#include "platform/gui/WindowHints.h"

#include <cstdlib>
#include <functional>

// The main window inside the test process, on the test's display. Its data and
// log folders are temporary (XDG_DATA_HOME, XDG_STATE_HOME).
namespace
{
namespace wg = kv::windowgeometry;

class ProgramWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";

        root = juce::File::createTempFile ("window");
        root.createDirectory();
        ::setenv ("XDG_STATE_HOME", root.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        dataFolder = root.getChildFile ("data");
        kv::applog::startRun();
    }

    void TearDown() override
    {
        kv::applog::endRun();
        root.deleteRecursively();
    }

    juce::String logText() const
    {
        return root.getChildFile ("state/Korvalint/Korvalint.log").loadFileAsString();
    }

    std::unique_ptr<juce::XmlElement> settingsXml() const
    {
        return juce::parseXML (dataFolder.getChildFile ("Korvalint.settings"));
    }

    juce::String storedValue (const char* key) const
    {
        if (auto xml = settingsXml())
            if (auto* v = xml->getChildByAttribute ("name", key))
                return v->getStringAttribute ("val");
        return {};
    }

    juce::Rectangle<int> primaryUserArea() const
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    }

    juce::File root, dataFolder;
};

TEST_F (ProgramWindowTest, ScaleChangeIsKeptAtQuit)
{
    const auto fitted = wg::clampScale (wg::fittedScale (1.25, primaryUserArea()));
    {
        kv::MainWindow window (dataFolder);
        auto* main = window.mainComponent();
        ASSERT_NE (main, nullptr);
        EXPECT_TRUE (window.isVisible());
        EXPECT_NEAR (main->uiScale, fitted, 0.002);
        EXPECT_DOUBLE_EQ (window.openedScale, main->uiScale);
        EXPECT_EQ (window.constrainer.frame, juce::BorderSize<int>()); // native title bar, no manager
        EXPECT_TRUE (logText().contains ("  Window: saved 100 %, screen "));

        // The gear menu's 150 % item.
        ASSERT_TRUE (main->onScaleChanged != nullptr);
        main->onScaleChanged (1.875);
        EXPECT_EQ (window.getWidth(), 1725);
        EXPECT_EQ (window.getHeight(), 1035);
        EXPECT_DOUBLE_EQ (main->uiScale, 1.875);
        EXPECT_EQ (main->getBounds(), juce::Rectangle<int> (0, 0, 920, 552));
        window.setTopLeftPosition (30, 50);
    }

    EXPECT_EQ (storedValue ("windowPos"), "30,50");
    EXPECT_DOUBLE_EQ (storedValue ("windowSize").getDoubleValue(), 1.5);
    EXPECT_TRUE (logText().contains ("  Window at quit: 150 % at 30, 50 (size saved)\n"));
    EXPECT_NE (storedValue ("keys"), ""); // the main screen saved its settings too

    // The next window opens at 150 % when it fits, and saves no size unchanged.
    {
        kv::MainWindow window (dataFolder);
        EXPECT_TRUE (logText().contains ("  Window: saved 150 % at 30, 50, screen "));
        EXPECT_NEAR (window.mainComponent()->uiScale,
                     wg::clampScale (wg::fittedScale (1.875, primaryUserArea())), 0.002);
    }
    const auto lines = juce::StringArray::fromLines (logText().trimEnd());
    EXPECT_TRUE (lines[lines.size() - 1].contains ("  Window at quit: "));
    EXPECT_FALSE (lines[lines.size() - 1].contains ("(size saved)"));
}

TEST_F (ProgramWindowTest, ResizeByHandStoresTheSize)
{
    kv::MainWindow window (dataFolder);
    auto* content = dynamic_cast<kv::ScaledContent*> (window.getContentComponent());
    ASSERT_NE (content, nullptr);

    // A bottom-edge drag through the window's own constrainer: the width follows.
    juce::Rectangle<int> proposed{10, 10, 1150, 900};
    window.constrainer.checkBounds (proposed, window.getBounds(), {}, false, false, true, false);
    EXPECT_EQ (proposed, juce::Rectangle<int> (10, 10, 1500, 900));

    window.setSize (proposed.getWidth(), proposed.getHeight());
    EXPECT_NEAR (content->mainComponent->uiScale, 900.0 / 552.0, 1e-9);
    window.constrainer.resizeEnd();
    // Stored in the settings now; the file itself follows three seconds later.
    EXPECT_NEAR (content->mainComponent->settings->getDoubleValue ("windowSize"), 900.0 / 552.0 / 1.25, 1e-9);
    EXPECT_TRUE (logText().contains ("  Window resized by hand: 130 %\n"));
}

// The window manager resizes the window itself: it gets the limits and the
// aspect through the window's hints, and a size that breaks them anyway is
// put right and stored once the resizing settles.
TEST_F (ProgramWindowTest, OutsideResizesKeepTheRulesAndAreStored)
{
    kv::MainWindow window (dataFolder);
    auto* content = dynamic_cast<kv::ScaledContent*> (window.getContentComponent());
    ASSERT_NE (content, nullptr);
    // Everything here happens through the X server and the message loop: each step is
    // awaited by what it changes, with a limit against hangs only.
    const auto pumpUntil = [] (const std::function<bool()>& done)
    {
        const auto end = juce::Time::getMillisecondCounter() + 90000u;
        while (!done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return done();
    };
    const auto hintsAreOurs = [&window]
    {
        const auto h = kv::platform::readSizeHints (window);
        return h.has_value() && h->aspectWidth == 920 && h->minWidth != 0;
    };
    ASSERT_TRUE (pumpUntil (hintsAreOurs)) << "the window never got its size hints";

    const auto hints = kv::platform::readSizeHints (window);
    ASSERT_TRUE (hints.has_value());
    EXPECT_EQ (hints->minWidth, 690);
    EXPECT_EQ (hints->minHeight, 414);
    EXPECT_EQ (hints->maxWidth, 1840);
    EXPECT_EQ (hints->maxHeight, 1104);
    EXPECT_EQ (hints->aspectWidth, 920);
    EXPECT_EQ (hints->aspectHeight, 552);

    const auto id = juce::String ((juce::pointer_sized_uint)window.getWindowHandle());
    struct Case
    {
        int width, height;    // what the outside asks for
        int expectW, expectH; // the content it ends up with
    };
    for (const auto& c : {Case{1500, 700, 1500, 900}, Case{300, 300, 690, 414}, Case{2600, 1200, 1840, 1104}})
    {
        SCOPED_TRACE (c.width);
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (
            juce::StringArray{"xdotool", "windowsize", id, juce::String (c.width), juce::String (c.height)}));
        tool.waitForProcessToFinish (90000);
        const auto settled = [&]
        {
            return content->getWidth() == c.expectW && content->getHeight() == c.expectH &&
                   std::abs (content->mainComponent->settings->getDoubleValue ("windowSize") -
                             c.expectW / 920.0 / 1.25) < 0.002 &&
                   hintsAreOurs();
        };
        EXPECT_TRUE (pumpUntil (settled)) << "now " << content->getWidth() << " x " << content->getHeight();
        EXPECT_EQ (content->getWidth(), c.expectW);
        EXPECT_EQ (content->getHeight(), c.expectH);
        EXPECT_NEAR (content->mainComponent->settings->getDoubleValue ("windowSize"),
                     c.expectW / 920.0 / 1.25, 0.002);
        // The framework rewrote the hints while it handled the resize; they are ours again.
        const auto after = kv::platform::readSizeHints (window);
        ASSERT_TRUE (after.has_value());
        EXPECT_EQ (after->aspectWidth, 920);
    }
    EXPECT_TRUE (logText().contains ("  Window resized by hand: 130 %\n"));
}

TEST_F (ProgramWindowTest, ContentCentresTheScreenWithBars)
{
    kv::ScaledContent content;
    content.mainComponent =
        std::make_unique<kv::MainComponent> (kv::MainComponent::Options{false, dataFolder});
    content.addAndMakeVisible (*content.mainComponent);
    content.setSize (1920, 1080);

    auto* main = content.mainComponent.get();
    EXPECT_EQ (main->getBounds(), juce::Rectangle<int> (0, 0, 920, 552));
    EXPECT_NEAR (main->uiScale, 1080.0 / 552.0, 1e-6);
    const auto shown = main->getBoundsInParent().toFloat();
    EXPECT_NEAR (shown.getX(), (1920.0f - 920.0f * 1080.0f / 552.0f) / 2.0f, 0.5f);
    EXPECT_NEAR (shown.getBottom(), 1080.0f, 0.5f);

    // The bars show the window colour; the screen's header band begins right after them.
    const auto image = content.createComponentSnapshot (content.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (5, 540), juce::Colour (0xff2b2824));
    const auto scale = (float)main->uiScale;
    EXPECT_EQ (image.getPixelAt ((int)(shown.getX() + 10.0f * scale), (int)(5.0f * scale)),
               juce::Colour (0xff26231f));

    content.setSize (3000, 400);
    EXPECT_DOUBLE_EQ (main->uiScale, 0.75); // clamped
}

TEST (ProgramResources, NamedResources)
{
    const char* names[] = {"LatoRegular_ttf", "LatoBold_ttf", "KalmstakManual_pdf", "KorvalintManual_pdf"};
    const char* files[] = {"Lato-Regular.ttf", "Lato-Bold.ttf", "Kalmstak-Manual.pdf",
                           "Korvalint-Manual.pdf"};
    ASSERT_EQ (BinaryData::namedResourceListSize, 4);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_STREQ (BinaryData::namedResourceList[i], names[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], files[i]);
        int size = 0;
        const auto* data = BinaryData::getNamedResource (names[i], size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 1000);
        const auto start = juce::String (data, 5);
        EXPECT_TRUE (start == "%PDF-" || !juce::String (names[i]).endsWith ("_pdf"));
    }
    for (const char* other : {"", "Nothing", "latoregular_ttf", static_cast<const char*> (nullptr)})
    {
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (other, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}
} // namespace
