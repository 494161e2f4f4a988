#pragma once
#include "audio/Player.h"
#include "ui/Overlay.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** The count-in and click pop-over with its two tabs. It writes the player's
    count-in and click options itself, so a change is heard at once, and
    reports each change through onChange. Message thread. */
class CountInPanel : public juce::Component
{
public:
    /** One row of the mid-song start choice, with its timeline drawing. */
    class Option : public juce::Component
    {
    public:
        int index = 0; ///< the MidSong value it stands for
        juce::String title, subtitle;
        bool selected = false;
        std::function<void()> onClick;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
    };

    /** The accent on/off slide switch. */
    class Switch : public juce::Button
    {
    public:
        Switch();
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    /** On the player's options; tab 0 count-in, anything above 0 the click tab. */
    CountInPanel (Player& player, int tab);
    ~CountInPanel() override;

    std::function<void()> onChange; ///< an option changed
    Player& player;
    Segmented barsChoice{juce::StringArray{"1 bar", "2 bars"}, false};
    juce::Slider volumeSlider;
    juce::OwnedArray<Option> midSongOptions;
    Segmented loopChoice{juce::StringArray{"Straight on", "Count in", "Pause 2 s"}, false};
    Segmented leadInChoice{juce::StringArray{"Play at once", "Wait 2 s", "Wait 4 s"}, false};
    int tab = 0;
    TabSwitch tabs{juce::StringArray{"COUNT-IN", "CLICK"}};
    Segmented clickFromChoice{juce::StringArray{"BAR 1", "SONG START"}, false};
    Segmented clickBeatsChoice{juce::StringArray{"Every beat", "Only the 1"}, false};
    Switch accentSwitch;
    juce::Label clickInfo;

    /** Shows a tab. */
    void showTab (int index);
    /** Shows the player's values. */
    void refresh();

    // The controls' actions.
    void chooseBars (int index);
    void chooseMidSong (int index);
    void chooseLoopRestart (int index);
    void chooseLeadIn (int index);
    void chooseClickFrom (int index);
    void chooseClickBeats (int index);
    void toggleAccent();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    bool usableGrid() const;
    void changed();
};
} // namespace kv
