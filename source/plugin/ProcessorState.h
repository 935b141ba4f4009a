#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** What the editor shows of the current user preset: its id and name (both empty when none is
    current) and whether the parameters have moved away from the values it was loaded or saved with. */
struct UserPresetInfo
{
    juce::String id;
    juce::String name;
    bool modified = false;
};

/** Brings a parameter tree from before the two LFO-sync switches existed up to date: adds a
    "PARAM" child with value 0 for "lfosynca" and then "lfosyncb" when the tree lacks it, and
    changes nothing else. Used by every reader of stored trees (state, presets). Any thread. */
void migrateParameterTree (juce::ValueTree& tree);
