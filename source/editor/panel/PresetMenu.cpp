#include "editor/panel/PresetMenu.h"

#include "editor/panel/DialogLauncher.h"

// The callbacks go in reverse declaration order (onCommand, extendMenu, beforeShow), before the
// box's own teardown.
PresetMenu::~PresetMenu() = default;

void PresetMenu::showPopup()
{
    if (! isEnabled())
        return;

    if (beforeShow)
        beforeShow();

    auto menu = *getRootMenu();   // the copy keeps the items' look-and-feel reference

    if (extendMenu)
        extendMenu (menu);

    const auto selectedId = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator items (menu, false); items.next();)
        items.getItem().isTicked = items.getItem().itemID == selectedId;

    menu.setLookAndFeel (&getLookAndFeel());

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withItemThatMustBeVisible (selectedId)
                             .withDeletionCheck (*this);

    DialogLauncher::current().showMenu (std::move (menu), options, [box = SafePointer<PresetMenu> (this)] (int result) {
        if (box != nullptr)
            box->menuItemChosen (result);
    });
}

void PresetMenu::menuItemChosen (int result)
{
    hidePopup();

    if (result >= firstCommandId && result <= lastCommandId)
    {
        if (onCommand)
            onCommand (result);
        return;
    }

    if (result <= 0)
        return;

    if (indexOfItemId (result) >= 0 && getItemText (indexOfItemId (result)).isNotEmpty())
    {
        setSelectedId (result, juce::dontSendNotification);
        if (onChange)
            onChange();
    }
}
