#include "main/MainComponent.h"
#include "app/Settings.h"
#include "app/WindowGeometry.h"

namespace kv
{
namespace
{
const juce::Colour windowColour{0xff2b2824};
} // namespace

MainComponent::MainComponent(Options opts) : options(std::move(opts))
{
    options.dataFolder.createDirectory();
    settings = Settings::open(options.dataFolder);

    const auto stored = Settings::read(*settings);
    keys = stored.keys;
    globalKeys = stored.globalKeys;
    tips = stored.tips;
    tunerMute = stored.tunerMute;
    tunerA4 = stored.tunerA4;
    includePlayback = stored.includePlayback;
    includeTake = stored.includeTake;
    recentFiles = stored.recentFiles;
    projectName = stored.projectName;

    uiScale = stored.uiScale;
    windowPos = stored.windowPos;

    setSize(windowgeometry::designWidth, windowgeometry::designHeight);
}

MainComponent::~MainComponent()
{
    if (options.normalRun)
        saveSettings();
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(windowColour);
}

void MainComponent::saveSettings()
{
    if (settings == nullptr)
        return;

    Settings values;
    values.keys = keys;
    values.globalKeys = globalKeys;
    values.includePlayback = includePlayback;
    values.includeTake = includeTake;
    values.recentFiles = recentFiles;
    values.projectName = projectName;
    values.writeSavedKeys(*settings, nullptr);
    settings->saveIfNeeded();
}
} // namespace kv
