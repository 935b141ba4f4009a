#pragma once

#include "plugin/NimbraProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Helpers shared by every test program and benchmark that drives a real processor.

/** A processor as a host would create it (unknown host), its user presets in presetFolder when
    that is given. */
inline std::unique_ptr<NimbraProcessor> makeProcessor (juce::PluginHostType::HostType host = juce::PluginHostType::UnknownHost,
                                                       const juce::String& presetFolder = {})
{
    return std::make_unique<NimbraProcessor> (host, presetFolder);
}

/** The parameter with this ID; an unknown ID ends the program with its name. */
inline juce::RangedAudioParameter& param (NimbraProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        std::fprintf (stderr, "no parameter \"%s\"\n", id.toRawUTF8());
        std::abort();
    }
    return *parameter;
}

/** A play head that reports whatever position the test gives it (or none). */
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    FakePlayHead() = default;

    /** Reports a position with this tempo (or with none). Built in place: JUCE's play head is not
        meant to be copied. */
    explicit FakePlayHead (juce::Optional<double> bpm)
    {
        PositionInfo info;
        info.setBpm (bpm);
        position = info;
    }

    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

/** Sets a parameter by its plain value (a choice's index, 0/1 for a switch), as the host or an
    attachment would. */
inline void setPlainValue (NimbraProcessor& processor, const juce::String& id, float plain)
{
    auto& parameter = param (processor, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
}

/** The raw (plain) value the audio thread reads. */
inline float rawValue (NimbraProcessor& processor, const juce::String& id)
{
    param (processor, id);   // an unknown ID stops here
    return processor.parameters.getRawParameterValue (id)->load();
}

/** "Ext In" and "Output" stereo; "CV In" stereo or disabled. */
inline juce::AudioProcessor::BusesLayout mainLayout (bool cvInEnabled, bool extInEnabled = true)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (extInEnabled ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.inputBuses.add (cvInEnabled ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}

/** A block buffer as JUCE's wrappers hand it over: as many channels as the larger side needs. */
inline juce::AudioBuffer<float> makeBlockBuffer (const juce::AudioProcessor& processor, int numSamples)
{
    juce::AudioBuffer<float> buffer (juce::jmax (processor.getTotalNumInputChannels(),
                                                 processor.getTotalNumOutputChannels()), numSamples);
    buffer.clear();
    return buffer;
}

/** Fills every channel of one bus inside a block buffer with its own constant. */
inline void fillBus (const juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, bool isInput, int bus,
                     std::initializer_list<float> channelValues)
{
    int channel = 0;
    for (float value : channelValues)
    {
        if (channel >= processor.getChannelCountOfBus (isInput, bus))
            break;
        const int index = processor.getChannelIndexInProcessBlockBuffer (isInput, bus, channel++);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (index), value, buffer.getNumSamples());
    }
}
