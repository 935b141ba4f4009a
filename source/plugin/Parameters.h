#pragma once

#include "engine/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

/** Turns a float parameter's plain value into its unit text ("65.40 Hz"); may be empty. */
using ParameterFormatter = std::function<juce::String (float)>;

/** Builds the 70 parameters from the parameter table (ParameterTable.h), in index order. Called
    once per processor. Each keeps its last finite value when handed a NaN or an infinity and then
    raises refusedValue, when that is given (FiniteValueParameter.h); refusedValue must outlive
    the parameters. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (std::atomic<bool>* refusedValue = nullptr);

/** The unit text of parameter index's row, made from the engine's number for the value; empty
    for rows without one. Pure; any thread. */
ParameterFormatter parameterFormatter (int index);

/** The value text of every float parameter: the clock position, then the unit text in
    parentheses when the parameter has a formatter, cut to maximumStringLength when that is > 0.
    Pure; any thread. */
juce::String floatValueToText (float value, int maximumStringLength, const ParameterFormatter& formatter);

/** A value 0..1 as the knob's clock position, 7:00 (0) through 12:00 to 5:00 (1). Pure. */
juce::String formatClockPosition (float value);

/** Reads a clock position ("12:00", "10:12 (65.40 Hz)") or a plain number back to 0..1. Texts that
    read as not-a-number give 0. Pure. */
float parseClockPosition (const juce::String& text);
