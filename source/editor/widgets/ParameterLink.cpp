/*
 * Binds a parameter to a control in both directions. Each ParameterLink joins a static list and
 * listens to its parameter; a change made on the message thread is shown at once through the
 * callback in real units, and pollAll catches up changes from other threads by comparing each
 * value with the last one shown. Writes go through the gesture methods, which skip values the
 * parameter already holds. The slider, combo box and button links each wrap one ParameterLink, and
 * their ignoreCallbacks flag stops a control update that came from the parameter from being
 * written back to it.
 */
#include "editor/widgets/ParameterLink.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
    /** Every live link, in creation order. Message thread only. */
    std::vector<ParameterLink*>& liveLinks()
    {
        // A function-local static, created on first use.
        static std::vector<ParameterLink*> links;
        return links;
    }
}

ParameterLink::ParameterLink (juce::RangedAudioParameter& p, std::function<void (float)> callbackToUse)
    : parameter (p), callback (std::move (callbackToUse)), lastShown (std::numeric_limits<float>::quiet_NaN())
{
    JUCE_ASSERT_MESSAGE_THREAD
    liveLinks().push_back (this);
    // Joins the list before listening, so every listening link is also polled.
    parameter.addListener (this);
}

ParameterLink::~ParameterLink()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Waits for a notification running on another thread to leave the listener.
    parameter.removeListener (this);
    auto& links = liveLinks();
    // The constructor always added this pointer, so find locates it and only this entry is
    // removed.
    links.erase (std::find (links.begin(), links.end(), this));
}

void ParameterLink::sendInitialUpdate()
{
    // Shows the current value even if it equals lastShown.
    show (parameter.getValue());
}

void ParameterLink::poll()
{
    const float value = parameter.getValue();
    // NaN never equals itself: a link that has shown nothing yet catches up here.
    if (value != lastShown)
        show (value);
}

void ParameterLink::pollAll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // By index: a call back that makes or removes a control must not upset the walk.
    auto& links = liveLinks();
    for (size_t i = 0; i < links.size(); ++i)
        links[i]->poll();
}

void ParameterLink::show (float normalisedValue)
{
    // Non-finite values are dropped and lastShown keeps its previous value.
    if (! std::isfinite (normalisedValue))
        return;

    lastShown = normalisedValue;
    if (callback != nullptr)
        callback (parameter.convertFrom0to1 (normalisedValue));
}

void ParameterLink::parameterValueChanged (int, float newValue)
{
    // Any thread. Off the message thread nothing at all happens here: the next poll shows it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        show (newValue);
}

//==================================================================================================
void ParameterLink::setValueAsCompleteGesture (float newDenormalisedValue)
{
    const float value = parameter.convertTo0to1 (newDenormalisedValue);
    // Values are compared normalised; an unchanged value sends no gesture to the host at all.
    if (parameter.getValue() == value)
        return;

    parameter.beginChangeGesture();
    // This also notifies the parameter's listeners, this link among them, which on the message
    // thread updates lastShown and the control.
    parameter.setValueNotifyingHost (value);
    parameter.endChangeGesture();
}

void ParameterLink::beginGesture()
{
    parameter.beginChangeGesture();
}

void ParameterLink::setValueAsPartOfGesture (float newDenormalisedValue)
{
    const float value = parameter.convertTo0to1 (newDenormalisedValue);
    // The caller brackets these calls with beginGesture and endGesture.
    if (parameter.getValue() != value)
        parameter.setValueNotifyingHost (value);
}

void ParameterLink::endGesture()
{
    parameter.endChangeGesture();
}

//==================================================================================================
SliderParameterLink::SliderParameterLink (juce::RangedAudioParameter& parameter, juce::Slider& s)
    : slider (s), link (parameter, [this] (float f) { setValue (f); })
{
    slider.valueFromTextFunction = [&parameter] (const juce::String& text)
    {
        // Typed text is parsed by the parameter and converted to real units for the slider.
        return (double) parameter.convertFrom0to1 (parameter.getValueForText (text));
    };
    slider.textFromValueFunction = [&parameter] (double value)
    {
        return parameter.getText (parameter.convertTo0to1 ((float) value), 0);
    };
    // A double-click returns to the parameter's default, in real units.
    slider.setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()));

    // The slider's range maps through the parameter's own (skew, custom mappings, snapping),
    // with the ends the slider may be given; each mapping keeps a copy to set the ends on.
    const auto range = parameter.getNormalisableRange();
    juce::NormalisableRange<double> sliderRange {
        (double) range.start, (double) range.end,
        [r = range] (double start, double end, double normalised) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertFrom0to1 ((float) normalised);
        },
        [r = range] (double start, double end, double mapped) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertTo0to1 ((float) mapped);
        },
        [r = range] (double start, double end, double mapped) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.snapToLegalValue ((float) mapped);
        }
    };
    // Interval and skew are copied as well so the slider's own uses of them match the parameter.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    // The initial value is set before the listener is added, so it is not written back;
    // valueChanged then gives the slider's hook one call with that value.
    link.sendInitialUpdate();
    slider.valueChanged();
    slider.addListener (this);
}

SliderParameterLink::~SliderParameterLink()
{
    slider.removeListener (this);
}

void SliderParameterLink::setValue (float newValue)
{
    // The flag holds only for this call, so the sliderValueChanged it triggers writes nothing
    // back.
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    slider.setValue (newValue, juce::sendNotificationSync);
}

void SliderParameterLink::sliderValueChanged (juce::Slider*)
{
    // User changes are written as part of a gesture.
    if (! ignoreCallbacks)
        link.setValueAsPartOfGesture ((float) slider.getValue());
}

//==================================================================================================
ComboBoxParameterLink::ComboBoxParameterLink (juce::RangedAudioParameter& parameter, juce::ComboBox& c)
    : comboBox (c), link (parameter, [this] (float f) { setValue (f); })
{
    link.sendInitialUpdate();
    comboBox.addListener (this);
}

ComboBoxParameterLink::~ComboBoxParameterLink()
{
    comboBox.removeListener (this);
}

void ComboBoxParameterLink::setValue (float newValue)
{
    const auto normalised = link.getParameter().convertTo0to1 (newValue);
    // With 4 items, a normalised 0.667 gives round (2.0) = index 2.
    const auto index = juce::roundToInt (normalised * (float) (comboBox.getNumItems() - 1));
    // An unchanged selection sends no notification.
    if (index == comboBox.getSelectedItemIndex())
        return;

    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    comboBox.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void ComboBoxParameterLink::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;

    const auto numItems = comboBox.getNumItems();
    const auto selected = (float) comboBox.getSelectedItemIndex();
    // With one item or none, the value is 0.
    const auto normalised = numItems > 1 ? selected / (float) (numItems - 1) : 0.0f;
    // Each selection is its own complete gesture.
    link.setValueAsCompleteGesture (link.getParameter().convertFrom0to1 (normalised));
}

//==================================================================================================
ButtonParameterLink::ButtonParameterLink (juce::RangedAudioParameter& parameter, juce::Button& b)
    : button (b), link (parameter, [this] (float f) { setValue (f); })
{
    link.sendInitialUpdate();
    button.addListener (this);
}

ButtonParameterLink::~ButtonParameterLink()
{
    button.removeListener (this);
}

void ButtonParameterLink::setValue (float newValue)
{
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    // The threshold is in real units: on a 0..1 switch, 1 is on and 0 off.
    button.setToggleState (newValue >= 0.5f, juce::sendNotificationSync);
}

void ButtonParameterLink::buttonClicked (juce::Button*)
{
    if (! ignoreCallbacks)
        link.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}
