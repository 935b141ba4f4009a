#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What a file chooser is made from and launched with. */
struct FileChooserRequest
{
    juce::String title;
    juce::File start;        // folder, or the file name to propose
    juce::String patterns;   // "*.a;*.b"
    int flags = 0;           // juce::FileBrowserComponent::FileChooserFlags
};

/** The one step where the editor's asynchronous dialogs reach the desktop: popup menus, alert
    windows and file choosers. Everything before that step (building the menu, the window, the
    chooser) and everything after it (the completion callbacks) is the editor's own code, so a
    test without a display installs its own launcher with ScopedOverride, looks at what would be
    shown and answers through the same callbacks.

    Message thread only. */
class DialogLauncher
{
public:
    virtual ~DialogLauncher() = default;

    /** Shows menu asynchronously; onFinished gets the chosen id, or 0 when it was dismissed. */
    virtual void showMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                           std::function<void (int)> onFinished);

    /** Puts a window (an alert window about to enter its modal state) on the desktop. */
    virtual void addToDesktop (juce::Component& window, int desktopFlags);

    /** Opens window as a modal prompt: on the desktop (addToDesktop) with its look-and-feel's
        alert-box flags, modal, taking the keyboard focus. A window with a text field gives the
        focus to its first one, not to a button, with the text selected once so that typing
        replaces it; a later focus gain keeps what was typed and the caret. onFinished gets the
        result of the button that closed it. */
    void showPrompt (juce::AlertWindow& window, std::function<void (int)> onFinished);

    /** Launches chooser, made from request, asynchronously with the request's flags; onFinished
        gets the chosen file, or an empty juce::File when the user cancelled. */
    virtual void launchChooser (juce::FileChooser& chooser, const FileChooserRequest& request,
                                std::function<void (const juce::File&)> onFinished);

    /** The launcher in use: the desktop's, unless a ScopedOverride is alive. */
    static DialogLauncher& current();

    /** Makes launcher the current one for this object's life. */
    class ScopedOverride
    {
    public:
        explicit ScopedOverride (DialogLauncher& launcher);
        ~ScopedOverride();

    private:
        DialogLauncher* previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedOverride)
    };
};
