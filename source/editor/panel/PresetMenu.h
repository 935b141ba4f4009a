#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The header's preset menu: a combo box whose popup is extended by its owner every time it opens. */
class PresetMenu : public juce::ComboBox
{
public:
    PresetMenu();
    ~PresetMenu() override;

    std::function<void()> beforeShow;
    std::function<void (juce::PopupMenu&)> extendMenu;
    std::function<void (int)> onCommand;

    void showPopup() override;

private:
    void menuItemChosen (int result);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenu)
};
