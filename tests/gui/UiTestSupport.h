#pragma once
#include "audio/BeatGrid.h"
#include "ui/Look.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>
#include <functional>
#include <memory>

namespace kv::uitest
{
/** Installs the program's look with the built-in faces as the default, so
    text measures the same everywhere. */
class LookFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto [regular, bold] = Look::readUiFonts ({});
        Look::setUiFonts (regular, bold);
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    Look look;
};

/** Paints a component (and its children) into a transparent image of its size. */
inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

/** Keeps a picture in the build tree for a person to look at. */
inline void keepPicture (const juce::Image& image, const juce::String& name, int scale = 2)
{
    const auto folder = juce::File (KV_TEST_BINARY_DIR).getChildFile ("pictures");
    folder.createDirectory();
    auto big = image.rescaled (image.getWidth() * scale, image.getHeight() * scale,
                               juce::Graphics::lowResamplingQuality);
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (big, out);
}

/** True when two colours differ by at most the tolerance in every channel,
    compared premultiplied as the image stores them (faint colours keep little
    precision of their own). */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    const auto pa = a.getPixelARGB(), pb = b.getPixelARGB();
    return std::abs (pa.getRed() - pb.getRed()) <= tolerance &&
           std::abs (pa.getGreen() - pb.getGreen()) <= tolerance &&
           std::abs (pa.getBlue() - pb.getBlue()) <= tolerance &&
           std::abs (pa.getAlpha() - pb.getAlpha()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs (const juce::Image& image, float x, float y, juce::Colour expected,
                                           int tolerance = 2)
{
    const auto got = image.getPixelAt ((int)std::floor (x), (int)std::floor (y));
    if (near (got, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << got.toDisplayString (true) << ", expected "
           << expected.toDisplayString (true);
}

/** Succeeds when the area (within the image) holds at least `atLeast` pixels that differ
    from the background by more than the tolerance: something is drawn there. */
inline ::testing::AssertionResult drawnIn (const juce::Image& image, juce::Rectangle<int> area,
                                           juce::Colour background, int atLeast = 4, int tolerance = 16)
{
    const auto inside = area.getIntersection (image.getBounds());
    int marked = 0;
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            if (!near (image.getPixelAt (x, y), background, tolerance))
                ++marked;
    if (!inside.isEmpty() && marked >= atLeast)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "only " << marked << " pixels of " << area.toString() << " differ from the background "
           << background.toDisplayString (true);
}

/** The opaque result of a colour laid over a transparent pixel and another colour. */
inline juce::Colour over (juce::Colour below, juce::Colour above)
{
    return below.overlaidWith (above);
}

/** A mouse event on a component: position, modifiers, where the press began. */
inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = {},
                               juce::Point<float> downAt = {-1.0f, -1.0f}, int clicks = 1)
{
    if (downAt.x < 0.0f)
        downAt = at;
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, downAt, now, clicks, at != downAt);
}

inline const juce::ModifierKeys leftButton{juce::ModifierKeys::leftButtonModifier};
inline const juce::ModifierKeys rightButton{juce::ModifierKeys::rightButtonModifier};
inline const juce::ModifierKeys shiftLeft{juce::ModifierKeys::leftButtonModifier |
                                          juce::ModifierKeys::shiftModifier};
inline const juce::ModifierKeys altLeft{juce::ModifierKeys::leftButtonModifier |
                                        juce::ModifierKeys::altModifier};
inline const juce::ModifierKeys ctrlLeft{juce::ModifierKeys::leftButtonModifier |
                                         juce::ModifierKeys::ctrlModifier};
/** A grid with a beat every 60 / bpm seconds from 0 s up to `seconds`. */
inline std::shared_ptr<const BeatGrid> steadyGrid (double bpm, int beatsPerBar, double seconds)
{
    BeatGrid g;
    for (double t = 0.0; t < seconds; t += 60.0 / bpm)
        g.beats.push_back (t);
    g.beatsPerBar = beatsPerBar;
    g.update();
    return std::make_shared<const BeatGrid> (g);
}

/** Runs the message loop until the condition holds or the time is up (a limit against hangs). */
inline bool runLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
/** Runs the message loop until everything posted before this call (a button's click, a
    combo box's change) has been delivered: messages come in the order they were posted. */
inline bool deliverPosted (int timeoutMs = 120000)
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return runLoopUntil ([done] { return *done; }, timeoutMs);
}

/** The first component under `root` (itself included) of type T that the predicate accepts. */
template<typename T>
T* findChild (
    juce::Component& root, const std::function<bool (T&)>& accept = [] (T&) { return true; })
{
    if (auto* c = dynamic_cast<T*> (&root); c != nullptr && accept (*c))
        return c;
    for (auto* child : root.getChildren())
        if (auto* found = findChild<T> (*child, accept))
            return found;
    return nullptr;
}

/** The framework's own file chooser dialog of this title while it is on the screen. */
inline juce::FileChooserDialogBox* chooserShown (const juce::String& title)
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* box =
                dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
            if (box->getName() == title && box->isShowing())
                return box;
    return nullptr;
}

/** Does what a user does in an open file chooser: waits for the dialog of this title, gives it
    the file's folder and name, and presses its open or save button; then waits until it has
    gone. False when the dialog never came or never went. */
inline bool chooseInChooser (const juce::String& title, const juce::File& file, int timeoutMs = 90000)
{
    if (!runLoopUntil ([&title] { return chooserShown (title) != nullptr; }, timeoutMs))
        return false;
    auto* box = chooserShown (title);
    auto* browser = findChild<juce::FileBrowserComponent> (*box);
    if (browser == nullptr)
        return false;
    browser->setRoot (file.getParentDirectory());
    browser->setFileName (file.getFileName());
    // A chooser for several files takes them from its list only, which fills in the background:
    // the file is picked there once it is listed.
    if (browser->getSelectedFile (0) != file)
    {
        auto* list = findChild<juce::DirectoryContentsDisplayComponent> (*box);
        if (list == nullptr)
            return false;
        if (!runLoopUntil (
                [&]
                {
                    list->setSelectedFile (file);
                    return browser->getNumSelectedFiles() > 0 && browser->getSelectedFile (0) == file;
                },
                timeoutMs))
            return false;
    }
    const auto verb = browser->getActionVerb();
    auto* ok = findChild<juce::TextButton> (*box, [&verb] (juce::TextButton& b)
                                            { return b.getButtonText() == verb; });
    if (ok == nullptr)
        return false;
    ok->triggerClick();
    return runLoopUntil ([&title] { return chooserShown (title) == nullptr; }, timeoutMs);
}
} // namespace kv::uitest
