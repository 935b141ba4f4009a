#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The header's preset box: a juce::ComboBox that holds the factory and user preset items and,
    each time it opens, shows a private copy of them that the editor extends with its commands
    (ids 1000001..1000009). A command reaches onCommand and leaves the selection alone; choosing
    an item selects it and runs onChange even when it was already selected, so choosing the
    current preset again reloads it.

    Message thread only. */
class PresetMenu : public juce::ComboBox
{
public:
    PresetMenu() = default;
    ~PresetMenu() override;

    /** Opens the popup: beforeShow, the copied items, extendMenu, ticks on the selected item. */
    void showPopup() override;

    /** Runs at the start of every popup, before the items are copied. */
    std::function<void()> beforeShow;
    /** Adds items to one popup's private copy of the menu. */
    std::function<void (juce::PopupMenu&)> extendMenu;
    /** Gets the id of a chosen command item (1000001..1000009). */
    std::function<void (int)> onCommand;

    static constexpr int firstCommandId = 1000001, lastCommandId = 1000009;

private:
    void menuItemChosen (int result);

    bool popupOpen = false;   // a popup of this box is on screen, however it was opened

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenu)
};
