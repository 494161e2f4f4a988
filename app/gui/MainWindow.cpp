#include "app/gui/MainWindow.h"
#include "app/AppLog.h"
#include "app/Settings.h"
#include "app/WindowGeometry.h"
#include "app/gui/ScaledContent.h"
#include "main/MainComponent.h"
#include "platform/gui/WindowHints.h"

namespace kv
{
namespace
{
namespace wg = windowgeometry;

const juce::Colour windowColour{0xff2b2824};

// A change of less than half a percent since opening is rounding, not a resize.
constexpr double sizeChangeTolerance = 0.005;

juce::String pointText (juce::Point<int> p)
{
    return juce::String (p.x) + ", " + juce::String (p.y);
}
} // namespace

MainWindow::MainWindow (const juce::File& dataFolder)
    : DocumentWindow ("Korvalint", windowColour, DocumentWindow::minimiseButton | DocumentWindow::closeButton,
                      false)
{
    // The native window is made only once the main screen exists and the
    // window is placed: made earlier, X11 showed it for a moment at 128 x 128
    // in the corner while the main screen opened the audio device.
    setUsingNativeTitleBar (true);

    auto content = std::make_unique<ScaledContent>();
    content->mainComponent = std::make_unique<MainComponent> (MainComponent::Options{true, dataFolder});
    auto& main = *content->mainComponent;
    const auto savedScale = main.uiScale;
    const auto savedPos = main.windowPos;
    content->addAndMakeVisible (main);
    const auto size = wg::contentSizeFor (main.uiScale);
    content->setSize (size.x, size.y);
    setContentOwned (content.release(), true);

    constrainer.aspect = wg::aspect;
    constrainer.minWidth = wg::minContentWidth;
    constrainer.maxWidth = wg::maxContentWidth;
    constrainer.onResizeEnd = [this] { resizedByHand(); };
    setConstrainer (&constrainer);
    setResizable (true, true);

    main.onScaleChanged = [this] (double scale)
    {
        resizeForScale (scale);
        if (auto* mc = mainComponent())
            mc->uiScale = wg::clampScale (scale);
    };

    addToDesktop();
    {
        // The framework hands these limits to the window manager itself
        // whenever it updates the window; the aspect ratio we add in applySizeHints.
        const auto border = getContentComponentBorder();
        const auto minContent = wg::contentSizeFor (wg::minScale);
        const auto maxContent = wg::contentSizeFor (wg::maxScale);
        constrainer.setSizeLimits (
            minContent.x + border.getLeftAndRight(), minContent.y + border.getTopAndBottom(),
            maxContent.x + border.getLeftAndRight(), maxContent.y + border.getTopAndBottom());
    }
    const auto screen = place();

    setVisible (true);
    // On Linux the bounds the constrainer sees are the client area: the window
    // manager's decoration lies outside them, so only the window's own content
    // border stands between those bounds and the content.
    if (getPeer() != nullptr)
        constrainer.frame = getContentComponentBorder();

    openedScale = main.uiScale;
    storedScale = savedScale;
    settle.fn = [this] { resizedByHand(); };
    hintsTimer.fn = [this] { writeSizeHints(); };
    placed = true;
    applySizeHints();

    juce::String line = "Window: saved " + juce::String (wg::percentOf (savedScale)) + " %";
    if (savedPos.has_value())
        line << " at " << pointText (*savedPos);
    if (screen.has_value())
        line << ", screen " << screen->getX() << " " << screen->getY() << " " << screen->getWidth() << " "
             << screen->getHeight();
    line << ", opened " << wg::percentOf (openedScale) << " % at " << pointText (getScreenPosition());
    applog::write (line);
}

MainWindow::~MainWindow()
{
    auto* main = mainComponent();
    if (main != nullptr && !isFullScreen() && !isMinimised())
    {
        const auto pos = getScreenPosition();
        main->windowPos = pos;
        const bool sizeChanged = std::abs (main->uiScale - openedScale) > openedScale * sizeChangeTolerance;
        if (main->settings != nullptr)
        {
            Settings::writeWindowPos (*main->settings, pos);
            if (sizeChanged)
                Settings::writeWindowSize (*main->settings, main->uiScale);
        }
        applog::write ("Window at quit: " + juce::String (wg::percentOf (main->uiScale)) + " % at " +
                       pointText (pos) + (sizeChanged ? " (size saved)" : ""));
    }

    platform::stopKeepingSizeHints();
    setConstrainer (nullptr);
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

MainComponent* MainWindow::mainComponent() const
{
    if (auto* content = dynamic_cast<ScaledContent*> (getContentComponent()))
        return content->mainComponent.get();
    return nullptr;
}

std::optional<juce::Rectangle<int>> MainWindow::place()
{
    auto* main = mainComponent();
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    std::vector<wg::Display> list;
    int primary = -1;
    for (const auto& d : displays.displays)
    {
        if (d.isMain && primary < 0)
            primary = (int)list.size();
        list.push_back ({d.totalArea, d.userArea});
    }

    const int chosen = wg::chooseDisplay (list, primary, main->windowPos);
    if (chosen < 0)
    {
        centreWithSize (getWidth(), getHeight());
        return std::nullopt;
    }

    const auto userArea = list[(size_t)chosen].userArea;
    const auto scale = wg::fittedScale (main->uiScale, userArea);
    if (scale != main->uiScale)
    {
        resizeForScale (scale);
        main->uiScale = wg::clampScale (scale);
    }

    setTopLeftPosition (wg::placeWindow (main->windowPos, {getWidth(), getHeight()}, userArea));
    return userArea;
}

void MainWindow::resizeForScale (double scale)
{
    const auto content = wg::contentSizeFor (scale);
    const auto border = getContentComponentBorder();
    setSize (content.x + border.getLeftAndRight(), content.y + border.getTopAndBottom());
}

void MainWindow::resizedByHand()
{
    auto* main = mainComponent();
    if (main == nullptr)
        return;
    if (main->settings != nullptr)
        Settings::writeWindowSize (*main->settings, main->uiScale);
    storedScale = main->uiScale;
    applog::write ("Window resized by hand: " + juce::String (wg::percentOf (main->uiScale)) + " %");
}

void MainWindow::resized()
{
    DocumentWindow::resized();
    if (!placed)
        return;
    checkOutsideResize();
    applySizeHints();
}

void MainWindow::moved()
{
    DocumentWindow::moved();
    if (placed)
        applySizeHints();
}

void MainWindow::applySizeHints()
{
    // The framework writes its own hints (without the aspect) each time it
    // handles a move or resize, on its own connection, whose requests go out
    // when it next flushes: write ours once the window has been still for a moment.
    hintsTimer.startTimer (150);
}

void MainWindow::writeSizeHints()
{
    const auto border = getContentComponentBorder();
    const auto minContent = wg::contentSizeFor (wg::minScale);
    const auto maxContent = wg::contentSizeFor (wg::maxScale);
    platform::SizeHints hints;
    hints.minWidth = minContent.x + border.getLeftAndRight();
    hints.minHeight = minContent.y + border.getTopAndBottom();
    hints.maxWidth = maxContent.x + border.getLeftAndRight();
    hints.maxHeight = maxContent.y + border.getTopAndBottom();
    hints.aspectWidth = wg::designWidth + border.getLeftAndRight();
    hints.aspectHeight = wg::designHeight + border.getTopAndBottom();
    platform::keepSizeHints (*this, hints);
}

void MainWindow::checkOutsideResize()
{
    auto* content = getContentComponent();
    auto* main = mainComponent();
    if (content == nullptr || main == nullptr)
        return;

    // Our own resizes (placement, a new scale) keep the aspect already; a
    // window manager that ignored the hints, or a tool resizing the window
    // directly, may not. Fit such a size back into the rules.
    const int w = content->getWidth(), h = content->getHeight();
    const int fittedWidth = juce::jlimit (wg::minContentWidth, wg::maxContentWidth, w);
    const int fittedHeight = (int)std::lround (fittedWidth / wg::aspect);
    if (std::abs (fittedWidth - w) > 1 || std::abs (fittedHeight - h) > 1)
    {
        juce::Component::SafePointer<MainWindow> safe (this);
        juce::MessageManager::callAsync (
            [safe, fittedWidth, fittedHeight]
            {
                if (safe == nullptr)
                    return;
                const auto border = safe->getContentComponentBorder();
                safe->setSize (fittedWidth + border.getLeftAndRight(),
                               fittedHeight + border.getTopAndBottom());
            });
        return;
    }

    if (std::abs (main->uiScale - storedScale) > storedScale * sizeChangeTolerance)
        settle.startTimer (500);
}
} // namespace kv
