#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>

/** One value of a factory program: a plain value in the parameter's own units (the value itself
    for the 0..1 floats, the item index for a choice, 0 or 1 for a switch). */
struct FactoryProgramValue
{
    const char* parameterId;
    float value;
};

/** A built-in program: its values are applied on top of its parent's (or of the defaults). */
struct FactoryProgram
{
    const char* name;
    int parent;                           // index of the program applied first, -1 for none
    const FactoryProgramValue* values;
    size_t numValues;
};

constexpr int numFactoryPrograms = 5;

/** The five programs, indexed 0..4. */
extern const std::array<FactoryProgram, numFactoryPrograms> factoryPrograms;

/** Applies program index (0..4, the caller checks) and its parents on top of whatever the
    parameters hold, without change gestures. Thread of the caller (message thread as a rule). */
void applyFactoryProgram (int index, juce::AudioProcessorValueTreeState& parameters);

/** Sets every parameter to what program index leaves (its values, its parents', else the
    default), each parameter once. False, changing nothing, for an index outside 0..4. */
bool loadFactoryProgram (int index, juce::AudioProcessorValueTreeState& parameters);

/** Whether every parameter holds what program index leaves (within what a value's trip through a
    state's text changes); false for an index outside 0..4. Any thread. */
bool holdsFactoryProgram (int index, juce::AudioProcessorValueTreeState& parameters);

/** The program's name for 0..4, otherwise empty. Pure. */
juce::String getFactoryProgramName (int index);
