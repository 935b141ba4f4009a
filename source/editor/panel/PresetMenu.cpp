#include "editor/panel/PresetMenu.h"

#include "editor/panel/DialogLauncher.h"

// The callbacks go in reverse declaration order (onCommand, extendMenu, beforeShow), before the
// box's own teardown.
PresetMenu::~PresetMenu()
{
    // JUCE's box closes only the popups a click opened; one opened otherwise (a screen reader's
    // press) would stay on screen, painting with a look-and-feel that goes with the editor.
    if (popupOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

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

    popupOpen = true;
    DialogLauncher::current().showMenu (std::move (menu), options, [box = SafePointer<PresetMenu> (this)] (int result) {
        if (box != nullptr)
            box->menuItemChosen (result);
    });
}

void PresetMenu::menuItemChosen (int result)
{
    popupOpen = false;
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
