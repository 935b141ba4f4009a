#pragma once

#include "editor/widgets/ParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A caption over a combo box bound to a choice parameter (the CV source boxes). Message thread. */
class BoundChoice : public juce::Component
{
public:
    /** The parameter must be a juce::AudioParameterChoice; an empty tooltip shows its name. */
    BoundChoice (juce::RangedAudioParameter& parameter, juce::String caption, juce::String tooltip);
    ~BoundChoice() override;

    juce::ComboBox& getComboBox() noexcept { return combo; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::ComboBox combo;
    juce::String caption;
    std::unique_ptr<ComboBoxParameterLink> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoundChoice)
};

/** "MIDI BASE" over an increment/decrement number box bound to "midibase". Message thread. */
class BoundInteger : public juce::Component
{
public:
    explicit BoundInteger (juce::RangedAudioParameter& parameter);
    ~BoundInteger() override;

    juce::Slider& getSlider() noexcept { return slider; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Slider slider;
    std::unique_ptr<SliderParameterLink> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoundInteger)
};
