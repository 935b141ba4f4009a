#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Brings a "PARAMETERS" tree written before the two LFO-sync switches existed up to date: adds a
    "PARAM" child with value 0 for "lfosynca" and then "lfosyncb" when the tree has none. Nothing
    else changes. Every reader of stored state and of preset files calls it. Any thread. */
void migrateParameterTree (juce::ValueTree& tree);
