// Plug-in windows opened from a real main screen, with the real editor of a
// zam plug-in under Xvfb; a picture of that window is kept in the build tree.
#include "main/MainComponent.h"
#include "support/FakeProcessors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <tuple>

namespace kv
{
namespace
{
const juce::File zamComp{"/usr/lib/vst3/ZamComp.vst3"};

class EditorThatThrows : public test::FakeProcessor
{
public:
    EditorThatThrows() : test::FakeProcessor (stereoBuses()) {}
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { throw std::runtime_error ("no editor today"); }
};

/** Reads the picture of one X window through xwd (32-bit pixels, either byte order) into an image. */
juce::Image grabWindow (juce::ComponentPeer& peer)
{
    const auto id = juce::String ((juce::uint64) (juce::pointer_sized_uint)peer.getNativeHandle());
    juce::ChildProcess xwd;
    if (!xwd.start (juce::StringArray{"xwd", "-silent", "-id", id}))
        return {};
    juce::MemoryBlock data;
    juce::MemoryOutputStream out (data, false);
    char buffer[65536];
    for (;;)
    {
        const int n = xwd.readProcessOutput (buffer, (int)sizeof (buffer));
        if (n <= 0)
            break;
        out.write (buffer, (size_t)n);
    }
    out.flush();

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto field = [&] (int index) { return juce::ByteOrder::bigEndianInt (bytes + 4 * index); };
    if (data.getSize() < 100)
        return {};
    const auto headerSize = field (0), width = field (4), height = field (5), byteOrder = field (7);
    const auto bitsPerPixel = field (11), bytesPerLine = field (12), colours = field (19);
    const size_t pixelsAt = headerSize + colours * 12;
    if (bitsPerPixel != 32 || pixelsAt + (size_t)bytesPerLine * height > data.getSize())
        return {};
    juce::Image image (juce::Image::RGB, (int)width, (int)height, false);
    for (juce::uint32 y = 0; y < height; ++y)
        for (juce::uint32 x = 0; x < width; ++x)
        {
            const auto* p = bytes + pixelsAt + y * bytesPerLine + x * 4;
            const auto pixel =
                byteOrder == 0 ? juce::ByteOrder::littleEndianInt (p) : juce::ByteOrder::bigEndianInt (p);
            image.setPixelAt (
                (int)x, (int)y,
                juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8)pixel));
        }
    return image;
}

void keepPicture (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (KV_TEST_BINARY_DIR).getChildFile ("pictures");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int)seen.size();
}

class PluginWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder.get()});
        main->setSize (920, 552);
        main->addToDesktop (0);
        main->setTopLeftPosition (100, 20);
        main->setVisible (true);
    }

    void TearDown() override { main.reset(); }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    void loadZamComp (int slot)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat().findAllTypesForFile (found, zamComp.getFullPathName());
        ASSERT_FALSE (found.isEmpty());
        main->addPlugin (slot, *found[0], {}, false);
        const auto start = juce::Time::getMillisecondCounter();
        while (main->engine.chain.slots[(size_t)slot].pending &&
               juce::Time::getMillisecondCounter() - start < 120000)
            pump (10);
        ASSERT_NE (main->engine.chain.slots[(size_t)slot].processor, nullptr);
    }

    test::TempFolder folder{"kv-windows"};
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (PluginWindowTest, RealEditorOpensBesideTheMainWindow)
{
    loadZamComp (2);
    auto* processor = main->engine.chain.slots[2].processor.get();
    main->openWindow (2);
    ASSERT_EQ (main->pluginWindows.size(), 1u);
    auto* window = main->pluginWindows[processor].get();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), juce::String::fromUTF8 ("3 \xc2\xb7 ZamComp"));
    EXPECT_EQ (window->getPosition(), juce::Point<int> (200, 140));
    EXPECT_TRUE (window->isVisible());
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor), nullptr)
        << "the plug-in's own editor";
    EXPECT_EQ (processor->getActiveEditor(), editor);
    EXPECT_EQ (window->getContentComponent()->getWidth(), editor->getWidth());

    main->openWindow (2);
    EXPECT_EQ (main->pluginWindows.size(), 1u) << "a second OPEN brings the same window forward";

    pump (1500); // the plug-in draws its own view
    ASSERT_NE (window->getPeer(), nullptr);
    const auto picture = grabWindow (*window->getPeer());
    ASSERT_TRUE (picture.isValid()) << "xwd could not read the window";
    keepPicture (picture, "PluginWindow-ZamComp");
    EXPECT_GT (distinctColours (picture), 8) << "the editor painted something";

    SCOPED_TRACE ("moving the slot keeps the window and renumbers its title; the close button closes it");
    for (const auto& [from, to, title] : {std::tuple<int, int, const char*>{2, 0, "1 \xc2\xb7 ZamComp"},
                                          {0, 3, "4 \xc2\xb7 ZamComp"},
                                          {3, 0, "1 \xc2\xb7 ZamComp"}})
    {
        main->moveSlot (from, to);
        EXPECT_EQ (main->pluginWindows.size(), 1u);
        EXPECT_EQ (window->getName(), juce::String::fromUTF8 (title))
            << "moved from " << from << " to " << to;
    }
    window->closeButtonPressed();
    EXPECT_TRUE (main->pluginWindows.empty());
    EXPECT_EQ (processor->getActiveEditor(), nullptr);

    SCOPED_TRACE ("removing the plug-in closes its window");
    main->openWindow (0);
    ASSERT_EQ (main->pluginWindows.size(), 1u);
    main->removePlugin (0);
    EXPECT_TRUE (main->pluginWindows.empty());
}

TEST_F (PluginWindowTest, GenericEditorAndFailures)
{
    juce::PluginDescription fake;
    fake.name = "Fake";
    fake.pluginFormatName = "VST3";
    main->engine.chain.setPlugin (
        1, std::make_unique<test::FakeProcessor> (test::FakeProcessor::stereoBuses()), fake, {});
    main->openWindow (1);
    ASSERT_EQ (main->pluginWindows.size(), 1u);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (
                   main->pluginWindows.begin()->second->getContentComponent()),
               nullptr)
        << "a plug-in without an editor gets the generic one";

    main->openWindow (3);
    EXPECT_EQ (main->pluginWindows.size(), 1u) << "an empty slot opens nothing";

    fake.name = "Throws";
    main->engine.chain.setPlugin (3, std::make_unique<EditorThatThrows>(), fake, {});
    main->openWindow (3);
    EXPECT_EQ (main->pluginWindows.size(), 1u) << "no window remains for an editor that threw";
    EXPECT_TRUE (main->engine.chain.slots[3].failed.load());
    EXPECT_TRUE (main->slotCards[3]->state.failed);
    EXPECT_TRUE (main->slotCards[3]->state.notice.startsWith ("Plugin error while opening its window."));

    main->closeWindow (nullptr);
    EXPECT_EQ (main->pluginWindows.size(), 1u);
}

TEST (PluginWindowPlacement, NextToTheMainWindowAndOnScreen)
{
    EXPECT_EQ (PluginWindow::placement ({100, 20}, 2), juce::Point<int> (200, 140));
    EXPECT_EQ (PluginWindow::placement ({-500, -200}, 2), juce::Point<int> (0, 40));
    EXPECT_EQ (PluginWindow::placement ({0, 0}, 0), juce::Point<int> (40, 60));
}
} // namespace kv
