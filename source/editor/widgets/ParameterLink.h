#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Binds a control to a parameter without ever hearing from the audio thread.

    A host's automation and the processor's re-announcement of every value reach a parameter's
    listeners on the audio thread. A listener that posts a message from there (as JUCE's
    ParameterAttachment does) takes the message queue's lock, grows its storage and writes to a
    socket. A link instead answers a change at once only when it is told on the message thread;
    told on any other thread it does nothing at all. The editor's ticks call pollAll(), which
    compares each live link's parameter value (one atomic read) with the value it last showed and
    calls the control back on the message thread when it moved.

    The control's own edits go to the parameter as host gestures (begin, set, end). A value that
    is not finite never reaches the control. The constructor, the destructor and every method run
    on the message thread only. */
class ParameterLink : private juce::AudioProcessorParameter::Listener
{
public:
    /** callback: receives the parameter's denormalised value, on the message thread. */
    ParameterLink (juce::RangedAudioParameter& parameter, std::function<void (float)> callback);
    ~ParameterLink() override;

    /** Calls the control back with the current value (at the end of a control's set-up). */
    void sendInitialUpdate();

    /** Calls the control back when the value moved since the last call back. */
    void poll();

    /** Polls every live link; the editor's frame and refresh ticks call it. */
    static void pollAll();

    /** A one-off edit (a click): begin, set, end, and only when the value changes. */
    void setValueAsCompleteGesture (float newDenormalisedValue);

    /** A continuous edit (a drag): begin, any number of sets (each only when it changes), end. */
    void beginGesture();
    void setValueAsPartOfGesture (float newDenormalisedValue);
    void endGesture();

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

private:
    void show (float normalisedValue);
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    juce::RangedAudioParameter& parameter;
    std::function<void (float)> callback;
    float lastShown;   // normalised; NaN until the first call back, so that the first poll shows the value

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterLink)
};

/** Keeps a slider and a parameter in step: the parameter's range, skew, interval and value texts
    on the slider, double-click back to the default, a drag as one gesture. */
class SliderParameterLink : private juce::Slider::Listener
{
public:
    SliderParameterLink (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderParameterLink() override;

private:
    void setValue (float newValue);
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { link.beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { link.endGesture(); }

    juce::Slider& slider;
    ParameterLink link;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE (SliderParameterLink)
};

/** Keeps a combo box and a parameter in step: the items spread evenly over the parameter's
    range, a choice as one gesture. */
class ComboBoxParameterLink : private juce::ComboBox::Listener
{
public:
    ComboBoxParameterLink (juce::RangedAudioParameter& parameter, juce::ComboBox& comboBox);
    ~ComboBoxParameterLink() override;

private:
    void setValue (float newValue);
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& comboBox;
    ParameterLink link;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE (ComboBoxParameterLink)
};

/** Keeps a button's toggle state and a parameter in step (on at 0.5 and above), a click as one
    gesture. */
class ButtonParameterLink : private juce::Button::Listener
{
public:
    ButtonParameterLink (juce::RangedAudioParameter& parameter, juce::Button& button);
    ~ButtonParameterLink() override;

private:
    void setValue (float newValue);
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
    ParameterLink link;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE (ButtonParameterLink)
};
