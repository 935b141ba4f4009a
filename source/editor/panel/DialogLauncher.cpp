#include "editor/panel/DialogLauncher.h"

#include <utility>

namespace
{
    DialogLauncher* installedLauncher = nullptr;   // message thread only
}

void DialogLauncher::showMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                               std::function<void (int)> onFinished)
{
    menu.showMenuAsync (options, juce::ModalCallbackFunction::create (std::move (onFinished)));
}

void DialogLauncher::addToDesktop (juce::Component& window, int desktopFlags)
{
    window.addToDesktop (desktopFlags);
}

void DialogLauncher::showPrompt (juce::AlertWindow& window, std::function<void (int)> onFinished)
{
    // A window that takes the focus hands it to its first child in focus order. An alert window's
    // buttons have the explicit order 1 and its fields none, which sorts them last: typed keys
    // would go to a button and Return would press it. With order 1 too, the field, laid out above
    // the buttons, comes first.
    // An alert window's fields select all their text on every focus gain, and a window that gets
    // the focus back (the user switched away, or the window manager's focus event came late)
    // gives its focused field a new one: the next key would replace what was typed. So the
    // proposed text is selected once, here, and later focus gains keep the text and the caret.
    bool first = true;
    for (auto* child : window.getChildren())
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
        {
            field->setSelectAllWhenFocused (false);
            if (std::exchange (first, false))
            {
                field->setExplicitFocusOrder (1);
                field->selectAll();
            }
        }
    }

    addToDesktop (window, window.getLookAndFeel().getAlertBoxWindowFlags());
    window.enterModalState (true, juce::ModalCallbackFunction::create (std::move (onFinished)), false);
}

void DialogLauncher::launchChooser (juce::FileChooser& chooser, const FileChooserRequest& request,
                                    std::function<void (const juce::File&)> onFinished)
{
    chooser.launchAsync (request.flags, [onFinished = std::move (onFinished)] (const juce::FileChooser& finished) {
        onFinished (finished.getResult());
    });
}

DialogLauncher& DialogLauncher::current()
{
    static DialogLauncher desktop;
    return installedLauncher != nullptr ? *installedLauncher : desktop;
}

DialogLauncher::ScopedOverride::ScopedOverride (DialogLauncher& launcher)
    : previous (installedLauncher)
{
    installedLauncher = &launcher;
}

DialogLauncher::ScopedOverride::~ScopedOverride()
{
    installedLauncher = previous;
}
