#pragma once

#include "editor/panel/PresetMenu.h"
#include "editor/widgets/NimbraLookAndFeel.h"
#include "plugin/NimbraProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The editor's preset menu and preset dialogs: fills the header's PresetMenu, keeps its selection
    in step with the processor, and turns its commands into prompts, file choosers and preset
    operations. The editor owns one, hands it the menu when it builds the panel, forwards its
    refresh to it and closes its dialogs before its own panel goes.

    Message thread only. */
class PresetMenuController
{
public:
    /** What the presets ask of the editor they belong to. */
    struct EditorHooks
    {
        std::function<void()> releaseAllPads;
        std::function<void()> showOptions;
        std::function<void()> showAbout;
    };

    /** editor: the component the prompts and choosers belong to; lookAndFeel: the prompts' look. */
    PresetMenuController (juce::Component& editor, NimbraProcessor& processor, NimbraLookAndFeel& lookAndFeel,
                   EditorHooks hooks);
    ~PresetMenuController();

    /** Takes the header's box: its callbacks lead here, and it lists the presets. */
    void attach (PresetMenu& menu);

    /** Reads the preset library again and fills the box with the factory and user presets. */
    void rebuildPresetMenu();
    /** The box's text and selection after the processor's current preset (every refresh). */
    void updatePresetSelection();
    /** Closes the open prompt and drops the last file chooser. */
    void closeDialogs();

private:
    void extendPresetMenu (juce::PopupMenu& menu);
    void presetMenuChanged();
    void handlePresetAction (int itemId);
    void showPresetPrompt (const juce::String& title, const juce::String& message,
                           const juce::String& defaultText, const juce::String& buttonText,
                           bool withNameField, std::function<void (juce::String)> onAccept);
    void presetPromptFinished (int result, juce::Component::SafePointer<juce::AlertWindow> window,
                               bool withNameField, std::function<void (juce::String)> onAccept);
    void showPresetResult (const juce::Result& result);
    void choosePresetFile (bool import);
    void presetFileChosen (const juce::File& file, bool import);
    void releaseAllPads() { hooks.releaseAllPads(); }

    juce::Component& editor;
    NimbraProcessor& processorRef;
    NimbraLookAndFeel& panelLookAndFeel;
    EditorHooks hooks;
    PresetMenu* presetMenu = nullptr;
    std::vector<PresetRecord> userPresets;
    std::unique_ptr<juce::AlertWindow> presetPrompt;
    std::unique_ptr<juce::FileChooser> presetFileChooser;

    /** Tests reach the private parts through their own specialisation of this template. */
    template <typename Tag> friend struct NimbraEditorTestAccess;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetMenuController)
    JUCE_DECLARE_NON_COPYABLE (PresetMenuController)
};
