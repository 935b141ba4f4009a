/*
 * Adds the two LFO-sync parameters, switched off, to a parameter tree that lacks them.
 */
#include "plugin/StateMigration.h"

void migrateParameterTree (juce::ValueTree& tree)
{
    for (const auto* id : { "lfosynca", "lfosyncb" })
    {
        // An existing child keeps its stored value.
        if (tree.getChildWithProperty ("id", juce::String (id)).isValid())
            continue;

        juce::ValueTree param ("PARAM");
        param.setProperty ("id", juce::String (id), nullptr);
        param.setProperty ("value", 0.0, nullptr);
        tree.appendChild (param, nullptr);
    }
}
