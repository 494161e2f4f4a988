#pragma once

// The small modal overlay the built-in editors show inside their own window:
// the name prompt of a preset save, a confirmation, or a plain message. It
// knows nothing of preset files; answers go to the function object handed
// over with each request, called after the overlay has closed.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** See the file comment. Laid over the whole editor, hidden until asked. Message thread. */
class PresetDialog : public juce::Component
{
public:
    PresetDialog();
    ~PresetDialog() override;

    /** Asks for a preset name, starting from initialName; names equal to one of
        existingNames (ignoring case) get a replace note. */
    void showSave (const juce::String& initialName, const juce::StringArray& existingNames,
                   std::function<void (const juce::String&)> onSave);

    /** Asks to confirm an action named by confirmText. */
    void showConfirm (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                      std::function<void()> onConfirm);

    /** Shows a message with only "OK". */
    void showMessage (const juce::String& title, const juce::String& text);

    /** The action button: saves under the trimmed name, confirms, or closes a message. */
    void accept();

    /** Hides the overlay and drops its callbacks without calling them. */
    void close();

    /** Refreshes the replace note and whether the name can be saved. */
    void updateNote();

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** The panel's rectangle inside the overlay. */
    juce::Rectangle<int> panelBounds() const;

    juce::String title, message, note;
    juce::StringArray existingNames;
    bool saveMode = false;
    juce::TextEditor nameEditor;
    juce::TextButton actionButton, cancelButton;
    std::function<void (const juce::String&)> onSave;
    std::function<void()> onConfirm;
};
