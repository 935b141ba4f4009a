#include "editor/panel/OptionsPanel.h"

OptionsPanel::OptionsPanel (NimbraProcessor& p, std::function<void()>) : processor (p)
{
    setSize (680, 550);
}

OptionsPanel::~OptionsPanel() = default;

void OptionsPanel::refreshStatus() {}

void OptionsPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff17181c));
}
