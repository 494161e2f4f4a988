#include "app/gui/MainWindow.h"
#include "app/AppLog.h"
#include "app/Settings.h"
#include "app/WindowGeometry.h"
#include "app/gui/ScaledContent.h"
#include "main/MainComponent.h"

namespace kv
{
namespace
{
namespace wg = windowgeometry;

const juce::Colour windowColour{0xff2b2824};

// A change of less than half a percent since opening is rounding, not a resize.
constexpr double sizeChangeTolerance = 0.005;

juce::String pointText(juce::Point<int> p)
{
    return juce::String(p.x) + ", " + juce::String(p.y);
}
} // namespace

MainWindow::MainWindow(const juce::File& dataFolder)
    : DocumentWindow("Korvalint", windowColour, DocumentWindow::minimiseButton | DocumentWindow::closeButton,
                     false)
{
    // The window reaches the desktop only once it has its content, size and
    // place: on X11 a window that is on the desktop is mapped by each change of
    // its title bar or resizability, and would show empty at 128 x 128 in the
    // corner while the main screen is being built.
    setUsingNativeTitleBar(true);

    auto content = std::make_unique<ScaledContent>();
    content->mainComponent = std::make_unique<MainComponent>(MainComponent::Options{true, dataFolder});
    auto& main = *content->mainComponent;
    const auto savedScale = main.uiScale;
    const auto savedPos = main.windowPos;
    content->addAndMakeVisible(main);
    const auto size = wg::contentSizeFor(main.uiScale);
    content->setSize(size.x, size.y);
    setContentOwned(content.release(), true);

    constrainer.aspect = wg::aspect;
    constrainer.minWidth = wg::minContentWidth;
    constrainer.maxWidth = wg::maxContentWidth;
    constrainer.onResizeEnd = [this] { resizedByHand(); };
    setConstrainer(&constrainer);
    setResizable(true, true);

    main.onScaleChanged = [this](double scale)
    {
        resizeForScale(scale);
        if (auto* mc = mainComponent())
            mc->uiScale = wg::clampScale(scale);
    };

    const auto screen = place();

    addToDesktop();
    setVisible(true);
    // On Linux the bounds the constrainer sees are the client area: the window
    // manager's decoration lies outside them, so only the window's own content
    // border stands between those bounds and the content.
    if (getPeer() != nullptr)
        constrainer.frame = getContentComponentBorder();

    openedScale = main.uiScale;

    juce::String line = "Window: saved " + juce::String(wg::percentOf(savedScale)) + " %";
    if (savedPos.has_value())
        line << " at " << pointText(*savedPos);
    if (screen.has_value())
        line << ", screen " << screen->getX() << " " << screen->getY() << " " << screen->getWidth() << " "
             << screen->getHeight();
    line << ", opened " << wg::percentOf(openedScale) << " % at " << pointText(getScreenPosition());
    applog::write(line);
}

MainWindow::~MainWindow()
{
    auto* main = mainComponent();
    if (main != nullptr && !isFullScreen() && !isMinimised())
    {
        const auto pos = getScreenPosition();
        main->windowPos = pos;
        const bool sizeChanged = std::abs(main->uiScale - openedScale) > openedScale * sizeChangeTolerance;
        if (main->settings != nullptr)
        {
            Settings::writeWindowPos(*main->settings, pos);
            if (sizeChanged)
                Settings::writeWindowSize(*main->settings, main->uiScale);
        }
        applog::write("Window at quit: " + juce::String(wg::percentOf(main->uiScale)) + " % at " +
                      pointText(pos) + (sizeChanged ? " (size saved)" : ""));
    }

    setConstrainer(nullptr);
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

MainComponent* MainWindow::mainComponent() const
{
    if (auto* content = dynamic_cast<ScaledContent*>(getContentComponent()))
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
        list.push_back({d.totalArea, d.userArea});
    }

    const int chosen = wg::chooseDisplay(list, primary, main->windowPos);
    if (chosen < 0)
    {
        centreWithSize(getWidth(), getHeight());
        return std::nullopt;
    }

    const auto userArea = list[(size_t)chosen].userArea;
    const auto scale = wg::fittedScale(main->uiScale, userArea);
    if (scale != main->uiScale)
    {
        resizeForScale(scale);
        main->uiScale = wg::clampScale(scale);
    }

    setTopLeftPosition(wg::placeWindow(main->windowPos, {getWidth(), getHeight()}, userArea));
    return userArea;
}

void MainWindow::resizeForScale(double scale)
{
    const auto content = wg::contentSizeFor(scale);
    const auto border = getContentComponentBorder();
    setSize(content.x + border.getLeftAndRight(), content.y + border.getTopAndBottom());
}

void MainWindow::resizedByHand()
{
    auto* main = mainComponent();
    if (main == nullptr)
        return;
    if (main->settings != nullptr)
        Settings::writeWindowSize(*main->settings, main->uiScale);
    applog::write("Window resized by hand: " + juce::String(wg::percentOf(main->uiScale)) + " %");
}
} // namespace kv
