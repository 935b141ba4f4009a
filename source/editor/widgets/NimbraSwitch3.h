#pragma once

#include "editor/widgets/ParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The three-position lever of a pair's modulation source: up "VOICES" (2), middle "OFF" (1),
    down "LFO/CV" (0). A press selects the position under the pointer (lever or label) and a drag
    keeps selecting; the whole press is one host change gesture. Message thread only. */
class NimbraSwitch3 : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    explicit NimbraSwitch3 (juce::RangedAudioParameter& parameter);
    ~NimbraSwitch3() override;

    /** 0 = "LFO/CV" (down), 1 = "OFF" (middle), 2 = "VOICES" (up). */
    int getPosition() const noexcept { return position; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void selectFromPoint (juce::Point<float>);
    void parameterChanged (float value);

    int position = 1;
    bool dragged = false;
    bool gestureActive = false;
    juce::Point<float> mouseDownPos;
    ParameterLink link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraSwitch3)
};
