#pragma once

#include "plugin/NimbraProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** A play head that reports whatever position the test gives it (or none). */
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    static FakePlayHead withBpm (juce::Optional<double> bpm)
    {
        FakePlayHead head;
        PositionInfo info;
        info.setBpm (bpm);
        head.position = info;
        return head;
    }
};

/** Sets a parameter by its plain value, as the host or an attachment would. */
inline void setPlainValue (NimbraProcessor& processor, const char* id, float plain)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id));
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

inline float rawValue (NimbraProcessor& processor, const char* id)
{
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
