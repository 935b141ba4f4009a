#include "editor/panel/DialogLauncher.h"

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
    // the buttons, comes first. An alert window's fields select their text when focused.
    for (auto* child : window.getChildren())
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
        {
            field->setExplicitFocusOrder (1);
            break;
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
