#pragma once

#include "editor/widgets/ParameterLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The touch plate of one voice. Up to 16 pointers and the editor's key pressure press it; the
    largest pressure goes to the voice's sensor parameter, held inside one host change gesture for
    as long as anything presses and returned to 0 when the last source lets go. The "L" box, a right
    click or an Alt-click toggle the voice's latch. Shows the voice's output level, the pressure and
    the latch state. Message thread only. */
class SensorPad : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    /** level: this voice's display level, written by the audio thread. padNumber: 1..8. */
    SensorPad (juce::RangedAudioParameter& sensor, juce::RangedAudioParameter& latch,
               const std::atomic<float>& level, int padNumber);
    ~SensorPad() override;

    /** Drops every pointer and the key pressure (sends the final 0 when something pressed). */
    void releaseAll();

    /** The editor's key pressure: 0.75 for a digit key, 0.35 with Shift, 0 on release. */
    void setKeyPressure (float pressure);

    /** Called by the editor's refresh; repaints what the new level step needs and returns whether
        the step changed. */
    bool pollLevel();

    /** The per-pointer steps of the mouse handlers, keyed by juce::MouseInputSource::getIndex.
        Public so that several fingers can be driven where the platform has no touch input. */
    void pressPointer (int sourceIndex, bool lightTouch);
    void dragPointer (int sourceIndex, float y);
    void releasePointer (int sourceIndex);

    juce::Rectangle<int> getLatchBox() const;
    float getSensorValue() const noexcept { return sensorValue; }
    bool isLatched() const noexcept { return latched; }

    /** Larger latch box and top margin; the owner calls resized() after changing it. */
    bool tabletMode = false;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String getTooltip() override;

    static constexpr int maxTouches = 16;

private:
    struct TouchSlot
    {
        int sourceIndex = -1;
        float pressure = 0.0f;
    };

    int topMargin() const noexcept { return tabletMode ? 40 : 28; }
    int span() const noexcept { return juce::jmax (1, getHeight() - (tabletMode ? 70 : 58)); }
    juce::Rectangle<float> surface() const noexcept;

    void updateOutput();
    void recomputePressure();
    void sensorChanged (float value);
    void latchChanged (float value);

    juce::Image padTexture;
    const std::atomic<float>& level;
    int padNumber;
    int lastLevelStep = -1;
    float touchPressure = 0.0f;
    float keyPressure = 0.0f;
    float sensorValue = 0.0f;
    std::array<TouchSlot, maxTouches> touches {};
    bool latched = false;
    bool gestureActive = false;
    ParameterLink sensorLink;
    ParameterLink latchLink;
    juce::String numberText;   // the pad number, made once so painting builds no string for it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SensorPad)
};
