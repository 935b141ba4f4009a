#include "editor/panel/PresetMenu.h"

PresetMenu::PresetMenu() : juce::ComboBox (juce::String()) {}

PresetMenu::~PresetMenu() = default;

void PresetMenu::showPopup()
{
    juce::ComboBox::showPopup();
}

void PresetMenu::menuItemChosen (int) {}
