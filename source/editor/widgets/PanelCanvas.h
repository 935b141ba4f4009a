#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Holds the panel's sections and paints whatever the editor installs (its cached backdrop). */
class PanelCanvas : public juce::Component
{
public:
    PanelCanvas() = default;

    std::function<void (juce::Graphics&)> painter;   // empty: the canvas draws nothing

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelCanvas)
};
