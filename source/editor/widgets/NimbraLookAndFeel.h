#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <utility>

/** The editor's appearance: the dark colour scheme of the standard widgets, the procedurally drawn
    rotary knobs and the tooltip panel. Message thread only. */
class NimbraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NimbraLookAndFeel();
    ~NimbraLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;

    juce::Font getLabelFont (juce::Label&) override;

    /** Draws the knob whose face diameter is the slider's "diameter" property, centred in the area
        above the 36 px caption band; the slider's component ID (its parameter ID) picks the kind. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Rendered faces keyed by (rounded diameter, isTune); exposed so that the caching can be seen. */
    using KnobFaceKey = std::pair<int, bool>;
    const std::map<KnobFaceKey, juce::Image>& getKnobFaceCache() const noexcept { return knobFaceCache; }

    /** Renders a face image of n x n pixels (the conical metal ramp with an anti-aliased edge). */
    static juce::Image renderKnobFace (int n, bool isTune);

private:
    void drawKnobFace (juce::Graphics&, juce::Rectangle<float> area, bool isTune);

    // Never evicted: the panel uses a handful of diameters, and the faces die with the editor.
    std::map<KnobFaceKey, juce::Image> knobFaceCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraLookAndFeel)
};
