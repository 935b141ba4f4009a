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
