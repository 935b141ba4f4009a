#pragma once

#include "editor/widgets/ParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/** The rotary control of a continuous parameter: a machined knob (drawn by NimbraLookAndFeel) with
    a caption and a live value text underneath, drag and fine drag (Shift), wheel editing with host
    gestures, and a tooltip naming the parameter and its value. The LFO rate knobs can be tied to a
    tempo-sync switch, which disables them while it is on. Message thread only. */
class NimbraKnob : public juce::Slider
{
public:
    NimbraKnob (juce::RangedAudioParameter& parameter, juce::String label, int diameter);
    ~NimbraKnob() override;

    /** Ties the knob to its tempo-sync switch parameter and the processor's host tempo. */
    void setTempoSync (juce::RangedAudioParameter& syncParameter, const std::atomic<double>& hostBpm);

    /** Re-reads the sync state and the host tempo; cheap when neither changed (the editor's timer). */
    void updateTempoSync();

    void updateTooltip();

    /** The text under the knob: "1 BEAT"/"NO BPM" while synced, else the parameter's own reading.
        Computed afresh; paint shows the copy updateTooltip keeps. */
    juce::String getValueText() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    bool isSyncOn() const;
    bool hasValidTempo() const;

    juce::RangedAudioParameter& parameter;
    juce::String label;
    juce::String valueText;   // getValueText as of the last value or sync change, so painting builds no text
    juce::RangedAudioParameter* syncParameter = nullptr;
    const std::atomic<double>* hostBpm = nullptr;   // written by the audio thread, read here with a plain load
    bool synced = false;
    double lastBpm = -1.0;
    std::unique_ptr<ParameterLink> syncLink;
    std::unique_ptr<SliderParameterLink> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraKnob)
};
