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

/** The names the processor state (and a preset file's patch) stores things under. */
namespace StateKeys
{
    inline const juce::Identifier parameterTree { "PARAMETERS" };   // the parameter tree's type: the state's root
    inline const juce::Identifier factoryProgram { "factoryProgram" };
    inline const juce::Identifier tooltipsEnabled { "tooltipsEnabled" };
    inline const juce::Identifier lfoChartVisible { "lfoChartVisible" };
    inline const juce::Identifier midiMappings { "midiControlMappings" };
    inline const juce::Identifier userPresetId { "userPresetId" };
    inline const juce::Identifier userPresetName { "userPresetName" };
    inline const juce::Identifier userPresetBaseline { "userPresetBaseline" };
    inline const juce::Identifier parameter { "PARAM" };       // one child per parameter
    inline const juce::Identifier parameterId { "id" };
    inline const juce::Identifier parameterValue { "value" };
}

// Stored parameter data from before the two LFO-sync switches ("lfosynca", "lfosyncb", the last
// two parameters) holds 68 parameters. These functions are the only code that knows it; every
// reader of stored trees and baselines (state, presets) goes through them. Any thread.

/** Brings a parameter tree up to date: adds a "PARAM" child with value 0 for each parameter that
    older trees lack and this one lacks too ("lfosynca", then "lfosyncb"), and changes nothing else. */
void migrateParameterTree (juce::ValueTree& tree);

/** Whether a stored parameter list of this length (a tree's children, a baseline's values) is one
    some version wrote: the current 70 or an older 68. */
bool isStoredParameterCount (int count) noexcept;

/** Whether a reader may miss the parameter id in a stored list of this length, because
    migrateParameterTree adds it. */
bool isAddedByMigration (const juce::String& id, int storedCount);

/** The value migrateParameterTree gives the parameter at index when a stored list of storedCount
    values lacks it; index < storedCount reads as stored. Only meaningful for stored counts. */
float migratedValue (int index) noexcept;
