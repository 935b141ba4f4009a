#include "plugin/NimbraProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    // Times processBlock with 512-sample blocks and reports seconds of CPU per second of audio
    // ("cpu_per_audio_second"), with all eight voices latched so the whole voice model runs.
    void processBlockAt (benchmark::State& state)
    {
        const double sampleRate = (double) state.range (0);
        constexpr int blockSize = 512;

        juce::ScopedJuceInitialiser_GUI juce;
        NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
        for (int v = 1; v <= 8; ++v)
            processor.parameters.getParameter ("latch" + juce::String (v))->setValueNotifyingHost (1.0f);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (auto _ : state)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
        state.counters["cpu_per_audio_second"] = benchmark::Counter (
            audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        processor.releaseResources();
    }
}

BENCHMARK (processBlockAt)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
