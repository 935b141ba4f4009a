#pragma once

#include "editor/widgets/ParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A two-position lever bound to a switch parameter. A click toggles it; a press that moves more
    than 3 px follows the pointer's half of the switch instead. Tall switches show both captions
    (full form), short ones the caption of the current position (compact form), and "fmstruct"
    shows its two loop diagrams. Message thread only. */
class NimbraSwitch2 : public juce::Button
{
public:
    /** upState: the toggle state that puts the lever up. */
    NimbraSwitch2 (juce::RangedAudioParameter& parameter, juce::String upLabel, juce::String downLabel, bool upState);
    ~NimbraSwitch2() override;

    bool isLeverUp() const { return getToggleState() == upState; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void drawCaptionRow (juce::Graphics&, const juce::String& left, const juce::String& right, int y,
                         juce::Colour colour) const;

    juce::String upLabel;
    juce::String downLabel;
    bool upState;
    bool dragged = false;
    juce::Point<float> mouseDownPos;
    std::unique_ptr<ButtonParameterLink> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraSwitch2)
};

/** The "SYNC" lever of an LFO rate ("lfosynca", "lfosyncb"): up while on. Clicking toggles it
    through JUCE's own button handling. Message thread only. */
class TempoSyncSwitch : public juce::Button
{
public:
    TempoSyncSwitch (juce::RangedAudioParameter& parameter, juce::String name);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    ButtonParameterLink link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoSyncSwitch)
};
