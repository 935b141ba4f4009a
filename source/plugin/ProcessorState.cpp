#include "plugin/NimbraProcessor.h"

#include "plugin/FactoryPrograms.h"
#include "plugin/PresetRecord.h"
#include "plugin/StateBlob.h"
#include "plugin/UntrustedXml.h"

#include <cmath>

namespace
{
    // Trees and baselines written before the two LFO-sync switches existed hold 68 parameters.
    constexpr int legacyParameterCount = 68;
    static_assert (ParamIndex::lfosynca == legacyParameterCount && ParamIndex::lfosyncb == legacyParameterCount + 1,
                   "the two LFO-sync switches follow the parameters that stored data of 68 holds");

    /** Each "value" becomes the number the preset check reads from its text, so a state applies
        exactly what a preset's check passed. A text that is no finite number (it would reach
        the audio thread as NaN or infinity, or as whatever JUCE's reader makes of it) gives the
        parameter's default instead. */
    void readParameterValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto child : tree)
        {
            if (! child.hasProperty (StateKeys::parameterValue))
                continue;

            double value = 0.0;
            if (readStrictNumber (child.getProperty (StateKeys::parameterValue).toString().trim(), value)
                && std::isfinite ((float) value))
                child.setProperty (StateKeys::parameterValue, value, nullptr);
            else if (auto* parameter = parameters.getParameter (child.getProperty (StateKeys::parameterId).toString()))
                child.setProperty (StateKeys::parameterValue, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        }
    }
}

void migrateParameterTree (juce::ValueTree& tree)
{
    for (int i = legacyParameterCount; i < ParamIndex::numParameters; ++i)
    {
        const juce::String id (parameterIds[(size_t) i]);
        if (! tree.getChildWithProperty (StateKeys::parameterId, id).isValid())
        {
            juce::ValueTree child (StateKeys::parameter);
            child.setProperty (StateKeys::parameterId, id, nullptr);
            child.setProperty (StateKeys::parameterValue, (double) migratedValue (i), nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}

bool isStoredParameterCount (int count) noexcept
{
    return count == ParamIndex::numParameters || count == legacyParameterCount;
}

bool isAddedByMigration (const juce::String& id, int storedCount)
{
    if (storedCount != legacyParameterCount)
        return false;
    for (int i = legacyParameterCount; i < ParamIndex::numParameters; ++i)
        if (id == parameterIds[(size_t) i])
            return true;
    return false;
}

float migratedValue (int) noexcept
{
    return 0.0f;   // both sync switches start off
}

//==================================================================================================
void NimbraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Latch flips made by MIDI belong in the saved parameters. Off the message thread, or inside
    // a latch writer there, they stay pending (only the message thread writes parameters for
    // them, between writers), so the save folds them in.
    if (juce::MessageManager::existsAndIsCurrentThread())
        applyPendingLatchToggles();

    auto state = parameters.copyState();

    bool latches[8];
    readLatchesToSave (latches);
    for (int i = 0; i < 8; ++i)
        state.getChildWithProperty (StateKeys::parameterId, juce::String (parameterIds[(size_t) ParamIndex::latch (i)]))
             .setProperty (StateKeys::parameterValue, latches[i] ? 1.0 : 0.0, nullptr);
    state.setProperty (StateKeys::factoryProgram, currentProgram.load(), nullptr);
    state.setProperty (StateKeys::tooltipsEnabled, tooltipsEnabled.load(), nullptr);
    state.setProperty (StateKeys::lfoChartVisible, lfoChartVisible.load(), nullptr);
    state.setProperty (StateKeys::midiMappings, midiMapping.saveToText(), nullptr);

    {
        const juce::ScopedLock lock (userPresetLock);
        // The tree still carries the identity of the last restored state: only the current one goes out.
        state.removeProperty (StateKeys::userPresetId, nullptr);
        state.removeProperty (StateKeys::userPresetName, nullptr);
        state.removeProperty (StateKeys::userPresetBaseline, nullptr);

        if (userPresetId.isNotEmpty())
        {
            state.setProperty (StateKeys::userPresetId, userPresetId, nullptr);
            state.setProperty (StateKeys::userPresetName, userPresetName, nullptr);

            if (baselineValid)
            {
                juce::StringArray numbers;
                for (float v : userPresetBaseline)
                    numbers.add (juce::String (v, 9));
                state.setProperty (StateKeys::userPresetBaseline, numbers.joinIntoString (" "), nullptr);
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
    // The root's name is compared ignoring case; JUCE's hasTagName does that too but treats a
    // difference in case as a programming error.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    // On the message thread the host learns the values from its setComponentState; elsewhere the
    // announcer tells it afterwards too.
    const bool offMessageThread = ! juce::MessageManager::existsAndIsCurrentThread();
    if (offMessageThread)
        hostValues.changeBegins();

    pendingLatchToggles.exchange (0);

    auto tree = valueTreeFromUntrustedXml (*xml);
    int program = 0;   // stays 0 for a text that is no strict integer, like a number outside the programs
    readStrictInteger (tree.getProperty (StateKeys::factoryProgram, 0).toString(), program);
    migrateParameterTree (tree);
    readParameterValues (tree, parameters);
    parameters.replaceState (tree);

    tooltipsEnabled.exchange ((bool) tree.getProperty (StateKeys::tooltipsEnabled, true));
    lfoChartVisible.exchange ((bool) tree.getProperty (StateKeys::lfoChartVisible, false));

    // A missing or rejected mapping document leaves no binding behind; nobody is told why.
    if (! tree.hasProperty (StateKeys::midiMappings) || midiMapping.loadFromText (tree.getProperty (StateKeys::midiMappings).toString()).failed())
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
        userPresetId = tree.getProperty (StateKeys::userPresetId).toString();
        userPresetName = tree.getProperty (StateKeys::userPresetName).toString();
        baselineValid = false;

        if (! isValidPresetId (userPresetId) || isValidPresetName (userPresetName).failed())
        {
            userPresetId.clear();
            userPresetName.clear();
        }
        else
        {
            juce::StringArray tokens;
            tokens.addTokens (tree.getProperty (StateKeys::userPresetBaseline).toString(), " ", "");

            if (isStoredParameterCount (tokens.size()))
            {
                // A token that is no strict number, or no finite float, leaves no baseline.
                baselineValid = true;
                for (int i = 0; i < ParamIndex::numParameters; ++i)
                {
                    double value = migratedValue (i);
                    if (i < tokens.size() && ! readStrictNumber (tokens[i], value))
                        baselineValid = false;
                    userPresetBaseline[i] = (float) value;
                    baselineValid = baselineValid && std::isfinite (userPresetBaseline[i]);
                }
            }
        }
    }

    if (offMessageThread)
        hostValues.restoreEnded();
    else
        triggerAsyncUpdate();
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
            const auto child = record.state.getChildWithProperty (StateKeys::parameterId, juce::String (parameterIds[(size_t) i]));
            double value = 0.0;   // read as the preset check and the state reader read it
            readStrictNumber (child.getProperty (StateKeys::parameterValue).toString().trim(), value);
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
