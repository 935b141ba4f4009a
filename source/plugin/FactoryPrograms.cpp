#include "plugin/FactoryPrograms.h"

#include "plugin/NimbraProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
    // Mod-source items: 0 "LFO/CV", 1 "Off", 2 "Voices".
    constexpr FactoryProgramValue organ[] {
        { "modsrc12", 1.0f }, { "modsrc34", 1.0f }, { "modsrc56", 1.0f }, { "modsrc78", 1.0f },
        { "hold1234", 0.0f }, { "hold5678", 0.0f }, { "pitch1234", 0.9f }, { "pitch5678", 0.9f },
        { "dlymod1", 0.0f }, { "dlymod2", 0.0f }, { "dlytime1", 0.45f }, { "dlytime2", 0.6f },
        { "dlyfb", 0.35f }, { "dlymix", 0.4f }, { "distmix", 0.0f },
    };

    constexpr FactoryProgramValue fmTwoLoops[] {
        { "modsrc12", 2.0f }, { "modsrc34", 2.0f }, { "modsrc56", 2.0f }, { "modsrc78", 2.0f },
        { "fmstruct", 0.0f }, { "mod12", 0.5f }, { "mod34", 0.5f }, { "mod56", 0.5f }, { "mod78", 0.5f },
    };

    constexpr FactoryProgramValue lfo[] {
        { "modsrc12", 0.0f }, { "modsrc56", 0.0f }, { "mod12", 0.4f }, { "mod56", 0.4f },
        { "lfofreqa", 0.35f }, { "lfofreqb", 0.55f }, { "lfoandor", 0.0f },
    };

    constexpr FactoryProgramValue delayReverb[] {
        { "dlytime1", 0.55f }, { "dlytime2", 0.7f }, { "dlyfb", 0.33f }, { "dlymix", 0.5f },
        { "dlymod1", 0.0f }, { "dlymod2", 0.0f },
    };

    constexpr FactoryProgramValue distortion[] {
        { "distdrive", 0.6f }, { "distmix", 0.7f },
    };

    template <size_t n>
    constexpr FactoryProgram program (const char* name, int parent, const FactoryProgramValue (&values)[n])
    {
        return { name, parent, values, n };
    }

    bool isProgramIndex (int index) noexcept
    {
        return (unsigned) index < (unsigned) numFactoryPrograms;
    }

    float normalisedProgramValue (const juce::RangedAudioParameter& parameter, float plain)
    {
        const auto& range = parameter.getNormalisableRange();
        return range.convertTo0to1 (range.snapToLegalValue (plain));
    }

    /** What program index (0..4) leaves on the parameter: its own value, else its nearest
        parent's, else the default. Normalised. */
    float programValueOf (int index, const char* id, const juce::RangedAudioParameter& parameter)
    {
        for (int p = index; p >= 0; p = factoryPrograms[(size_t) p].parent)
        {
            const auto& program = factoryPrograms[(size_t) p];
            for (size_t i = 0; i < program.numValues; ++i)
                if (std::strcmp (program.values[i].parameterId, id) == 0)
                    return normalisedProgramValue (parameter, program.values[i].value);
        }
        return parameter.getDefaultValue();
    }
}

const std::array<FactoryProgram, numFactoryPrograms> factoryPrograms {
    program ("01 Organ", -1, organ),
    program ("02 FM Two Loops", 0, fmTwoLoops),
    program ("03 LFO", 0, lfo),
    program ("04 Delay Reverb", 0, delayReverb),
    program ("05 Distortion", 3, distortion),
};

void applyFactoryProgram (int index, juce::AudioProcessorValueTreeState& parameters)
{
    const auto& p = factoryPrograms[(size_t) index];
    if (p.parent >= 0)
        applyFactoryProgram (p.parent, parameters);

    for (size_t i = 0; i < p.numValues; ++i)
    {
        if (auto* parameter = parameters.getParameter (p.values[i].parameterId))
            parameter->setValueNotifyingHost (normalisedProgramValue (*parameter, p.values[i].value));
    }
}

bool loadFactoryProgram (int index, juce::AudioProcessorValueTreeState& parameters)
{
    if (! isProgramIndex (index))
        return false;

    // Each parameter is written once, with the value the program leaves: a host that reads the
    // values while they change (JUCE's VST3 wrapper sends them after every block) sees each one
    // as it was or as the program leaves it, never a default or a parent's value that a host
    // could hand back over the program's.
    for (const auto* id : parameterIds)
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (programValueOf (index, id, *parameter));
    return true;
}

bool holdsFactoryProgram (int index, juce::AudioProcessorValueTreeState& parameters)
{
    if (! isProgramIndex (index))
        return false;
    for (const auto* id : parameterIds)
        if (auto* parameter = parameters.getParameter (id))
            if (! (std::abs (parameter->getValue() - programValueOf (index, id, *parameter)) <= 1.0e-5f))
                return false;
    return true;
}

juce::String getFactoryProgramName (int index)
{
    return isProgramIndex (index) ? juce::String (factoryPrograms[(size_t) index].name) : juce::String();
}

//==================================================================================================
void NimbraProcessor::setCurrentProgram (int index)
{
    if (! isProgramIndex (index))
        return;

    // On the message thread the values reach the host during the call; elsewhere the host-value
    // announcer tells it afterwards.
    const bool offMessageThread = ! juce::MessageManager::existsAndIsCurrentThread();
    if (offMessageThread)
        hostValues.changeBegins();
    {
        // A latch writer: the audio thread keeps its previous latch snapshot while the latch
        // parameters are reset and the pending MIDI latch requests are dropped.
        const LatchWriteScope writing (*this);
        pendingLatchToggles.exchange (0);
        loadFactoryProgram (index, parameters);
        currentProgram.exchange (index);
        clearUserPresetIdentity();
    }

    if (offMessageThread)
    {
        hostValues.programChangeEnded();
    }
    else
    {
        programChosenOnMessageThread = true;
        triggerAsyncUpdate();
    }
}

const juce::String NimbraProcessor::getProgramName (int index)
{
    return getFactoryProgramName (index);
}
