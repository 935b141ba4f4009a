/*
 * Two captioned boxes share one layout: the caption is drawn in the top 18 px, and the control
 * fills a 28 px row from y 22. Each binds its control to the parameter through a link object. Each
 * tags itself with the parameter id as both component id and "parameterID" property, and resets
 * the link first when destroyed.
 */
#include "editor/widgets/BoundBoxes.h"

#include "editor/widgets/DrawingHelpers.h"

namespace
{
    const juce::Colour captionColour { 0xffb8b8b8 };
    const juce::String midiBaseCaption ("MIDI BASE");

    void placeBoxChild (juce::Component& child, int width)
    {
        child.setBounds (0, 22, width, 28);
    }
}

BoundChoice::BoundChoice (juce::RangedAudioParameter& parameter, juce::String captionText, juce::String tooltip)
    : caption (std::move (captionText))
{
    setComponentID (parameter.getParameterID());
    getProperties().set ("parameterID", parameter.getParameterID());

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter);
    jassert (choice != nullptr);
    // Choices are added from item id 1, so choice index 0 is item 1.
    if (choice != nullptr)
        combo.addItemList (choice->choices, 1);

    combo.setTooltip (tooltip.isNotEmpty() ? tooltip : parameter.getName (100));
    combo.setWantsKeyboardFocus (false);
    addAndMakeVisible (combo);
    link = std::make_unique<ComboBoxParameterLink> (parameter, combo);
}

// The link is dropped before the combo box it drives.
BoundChoice::~BoundChoice()
{
    link.reset();
}

void BoundChoice::paint (juce::Graphics& g)
{
    drawCentredText (g, caption, { 0, 2, getWidth(), 16 }, 12.0f, captionColour);
}

void BoundChoice::resized()
{
    placeBoxChild (combo, getWidth());
}

//==================================================================================================
BoundInteger::BoundInteger (juce::RangedAudioParameter& parameter)
{
    setComponentID (parameter.getParameterID());
    getProperties().set ("parameterID", parameter.getParameterID());

    // Up and down buttons with an editable 58 px text box on their left.
    slider.setSliderStyle (juce::Slider::IncDecButtons);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 58, 28);
    slider.setTooltip ("MIDI sensor base note. MIDI triggers sensors; it does not set oscillator pitch.");
    addAndMakeVisible (slider);
    link = std::make_unique<SliderParameterLink> (parameter, slider);
}

// The link is dropped before the slider it drives.
BoundInteger::~BoundInteger()
{
    link.reset();
}

void BoundInteger::paint (juce::Graphics& g)
{
    drawCentredText (g, midiBaseCaption, { 0, 2, getWidth(), 16 }, 12.0f, captionColour);
}

void BoundInteger::resized()
{
    placeBoxChild (slider, getWidth());
}
