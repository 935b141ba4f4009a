#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** One user preset as it travels through the program: id, trimmed name and a "PARAMETERS" tree.
    Copying shares the tree; operations that must not alias the caller's tree copy it deeply. */
struct PresetRecord
{
    juce::String id;
    juce::String name;
    juce::ValueTree state;
};

/** Exactly 32 characters from "0123456789abcdef" (a juce::Uuid without separators). */
bool isValidPresetId (const juce::String& id);

/** 1-80 characters once trimmed (counted untrimmed), no control characters. */
juce::Result isValidPresetName (const juce::String& name);
