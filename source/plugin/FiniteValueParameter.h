#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <type_traits>
#include <utility>

/** One of JUCE's parameter kinds (AudioParameterFloat, ...Bool, ...Choice, ...Int) that refuses a
    NaN or an infinity and keeps its last finite value.

    JUCE 7.0.5's VST3 wrapper hands a host's normalised value to setValue unchecked, and the
    range's clamp lets NaN through: one bad automation point would reach the engine (a NaN tune
    or volume silences every voice), the saved state and preset files. A refused value raises
    the flag given at construction, so that the processor can tell the host the kept value again
    (the wrapper goes on holding the host's value otherwise).

    JUCE declares setValue private in these classes, so this one cannot hand a value on to it: it
    keeps the value itself, rounded as JUCE rounds it for the kind. JUCE's typed accessors
    (get(), getIndex(), operator=) read a member that only JUCE's own setValue writes: read the
    value through getValue(), the tree or its raw value instead. setValue and getValue: any thread. */
template <typename JuceParameter>
class FiniteValueParameter final : public JuceParameter
{
public:
    /** refused may be null; otherwise it must outlive the parameter. */
    template <typename... Args>
    explicit FiniteValueParameter (std::atomic<bool>* refused, Args&&... args)
        : JuceParameter (std::forward<Args> (args)...),
          refusedFlag (refused)
    {
        normalised.store (asJuceStoresIt (asParameter().getDefaultValue()));
    }

private:
    float getValue() const override { return normalised.load(); }

    void setValue (float newValue) override
    {
        if (! std::isfinite (newValue))
        {
            if (refusedFlag != nullptr)
                refusedFlag->store (true);
            return;
        }
        normalised.store (asJuceStoresIt (newValue));
    }

    /** The normalised value JUCE's own setValue would leave: a switch keeps it as given, the other
        kinds snap it to their range. */
    float asJuceStoresIt (float v) const noexcept
    {
        if constexpr (std::is_base_of_v<juce::AudioParameterBool, JuceParameter>)
            return v;
        else
            return this->convertTo0to1 (this->convertFrom0to1 (v));
    }

    // JUCE's overrides are private; through the base class the call still reaches them.
    const juce::AudioProcessorParameter& asParameter() const noexcept { return *this; }

    std::atomic<bool>* const refusedFlag;
    /** Written by setValue on the host's, the audio or the message thread, read by getValue on
        any thread; seq_cst, as JUCE's own value member. */
    std::atomic<float> normalised { 0.0f };
};
