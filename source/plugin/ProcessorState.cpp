#include "plugin/NimbraProcessor.h"

#include "plugin/FactoryPrograms.h"
#include "plugin/PresetRecord.h"
#include "plugin/StateBlob.h"

#include <cmath>

namespace
{
    const juce::Identifier factoryProgramId ("factoryProgram");
    const juce::Identifier tooltipsEnabledId ("tooltipsEnabled");
    const juce::Identifier lfoChartVisibleId ("lfoChartVisible");
    const juce::Identifier mappingsId ("midiControlMappings");
    const juce::Identifier presetIdId ("userPresetId");
    const juce::Identifier presetNameId ("userPresetName");
    const juce::Identifier baselineId ("userPresetBaseline");
    const juce::Identifier paramIdId ("id");
    const juce::Identifier valueId ("value");

    // A stored baseline has all 70 values, or 68 when written before the LFO-sync switches.
    constexpr int legacyBaselineSize = ParamIndex::numParameters - 2;

    /** Each "value" becomes the number the preset check reads from its text, so a state applies
        exactly what a preset's check passed. A text that is no finite number (it would reach
        the audio thread as NaN or infinity, or as whatever JUCE's reader makes of it) gives the
        parameter's default instead. */
    void readParameterValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto child : tree)
        {
            if (! child.hasProperty (valueId))
                continue;

            double value = 0.0;
            if (PresetLibrary::parseStrictNumber (child.getProperty (valueId).toString().trim(), value)
                && std::isfinite ((float) value))
                child.setProperty (valueId, value, nullptr);
            else if (auto* parameter = parameters.getParameter (child.getProperty (paramIdId).toString()))
                child.setProperty (valueId, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        }
    }
}

void migrateParameterTree (juce::ValueTree& tree)
{
    for (const auto* name : { "lfosynca", "lfosyncb" })
    {
        if (! tree.getChildWithProperty (paramIdId, juce::String (name)).isValid())
        {
            juce::ValueTree child ("PARAM");
            child.setProperty (paramIdId, juce::String (name), nullptr);
            child.setProperty (valueId, 0.0, nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}

//==================================================================================================
void NimbraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Latch flips made by MIDI belong in the saved parameters; off the message thread they stay pending.
    if (juce::MessageManager::existsAndIsCurrentThread())
        applyPendingLatchToggles();

    auto state = parameters.copyState();
    state.setProperty (factoryProgramId, currentProgram.load(), nullptr);
    state.setProperty (tooltipsEnabledId, tooltipsEnabled.load(), nullptr);
    state.setProperty (lfoChartVisibleId, lfoChartVisible.load(), nullptr);
    state.setProperty (mappingsId, midiMapping.saveToText(), nullptr);

    {
        const juce::ScopedLock lock (userPresetLock);
        // The tree still carries the identity of the last restored state: only the current one goes out.
        state.removeProperty (presetIdId, nullptr);
        state.removeProperty (presetNameId, nullptr);
        state.removeProperty (baselineId, nullptr);

        if (userPresetId.isNotEmpty())
        {
            state.setProperty (presetIdId, userPresetId, nullptr);
            state.setProperty (presetNameId, userPresetName, nullptr);

            if (baselineValid)
            {
                juce::StringArray numbers;
                for (float v : userPresetBaseline)
                    numbers.add (juce::String (v, 9));
                state.setProperty (baselineId, numbers.joinIntoString (" "), nullptr);
            }
        }
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void NimbraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Everything that can reject the blob comes before the first change.
    const auto xml = readStateBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    pendingLatchToggles.exchange (0);

    auto tree = juce::ValueTree::fromXml (*xml);
    const int program = tree.getProperty (factoryProgramId, 0);
    migrateParameterTree (tree);
    readParameterValues (tree, parameters);
    parameters.replaceState (tree);

    tooltipsEnabled.exchange ((bool) tree.getProperty (tooltipsEnabledId, true));
    lfoChartVisible.exchange ((bool) tree.getProperty (lfoChartVisibleId, false));

    // A missing or rejected mapping document leaves no binding behind; nobody is told why.
    if (! tree.hasProperty (mappingsId) || midiMapping.loadFromText (tree.getProperty (mappingsId).toString()).failed())
        midiMapping.clearAll();

    // A stored switch value such as 0.7 would otherwise reach the engine unsnapped.
    for (const auto* id : parameterIds)
    {
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr || ! parameter->isBoolean())
            continue;

        const auto& range = parameter->getNormalisableRange();
        const float v = range.convertTo0to1 (range.snapToLegalValue (parameters.getRawParameterValue (id)->load()));
        const float current = parameter->getValue();
        if (current != v || std::isnan (current) || std::isnan (v))
            parameter->setValueNotifyingHost (v);
    }

    currentProgram.exchange (program >= 0 && program < numFactoryPrograms ? program : 0);

    {
        const juce::ScopedLock lock (userPresetLock);
        userPresetId = tree.getProperty (presetIdId).toString();
        userPresetName = tree.getProperty (presetNameId).toString();
        baselineValid = false;

        if (! isValidPresetId (userPresetId) || isValidPresetName (userPresetName).failed())
        {
            userPresetId.clear();
            userPresetName.clear();
        }
        else
        {
            juce::StringArray tokens;
            tokens.addTokens (tree.getProperty (baselineId).toString(), " ", "");

            if (tokens.size() == legacyBaselineSize || tokens.size() == ParamIndex::numParameters)
            {
                baselineValid = true;
                for (int i = 0; i < ParamIndex::numParameters; ++i)
                {
                    const float value = i < tokens.size() ? tokens[i].getFloatValue() : 0.0f;
                    userPresetBaseline[i] = value;
                    baselineValid = baselineValid && std::isfinite (value);
                }
            }
        }
    }

    notifyProgramChanged();
}

juce::ValueTree NimbraProcessor::getCurrentStateTree()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::MemoryBlock block;
    getStateInformation (block);
    if (auto xml = getXmlFromBinary (block.getData(), (int) block.getSize()))
        return juce::ValueTree::fromXml (*xml);
    return {};
}

//==================================================================================================
void NimbraProcessor::setUserPresetIdentity (const PresetRecord& record)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock lock (userPresetLock);
        userPresetId = record.id;
        userPresetName = record.name;
        baselineValid = true;

        for (int i = 0; i < ParamIndex::numParameters; ++i)
        {
            const auto child = record.state.getChildWithProperty (paramIdId, juce::String (parameterIds[(size_t) i]));
            double value = 0.0;   // read as the preset check and the state reader read it
            PresetLibrary::parseStrictNumber (child.getProperty (valueId).toString().trim(), value);
            userPresetBaseline[i] = (float) value;
            // A baseline with a non-finite number is no baseline: the preset then shows as modified.
            baselineValid = baselineValid && std::isfinite (userPresetBaseline[i]);
        }
    }

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void NimbraProcessor::clearUserPresetIdentity()
{
    const juce::ScopedLock lock (userPresetLock);
    userPresetId.clear();
    userPresetName.clear();
    baselineValid = false;
}

UserPresetInfo NimbraProcessor::getUserPresetInfo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock lock (userPresetLock);
    UserPresetInfo info { userPresetId, userPresetName, false };

    if (userPresetId.isNotEmpty())
    {
        info.modified = ! baselineValid;
        // A NaN on either side compares as no difference.
        for (int i = 0; i < ParamIndex::numParameters && ! info.modified; ++i)
            info.modified = std::abs (parameterPointers.load (i) - userPresetBaseline[i]) > 1.0e-6f;
    }

    return info;
}
