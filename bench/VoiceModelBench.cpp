// The full voice model against its two floors, in one run: the oversampler's passes alone and the
// library maths one oversampled sample of the scalar model makes. Every case reports seconds of CPU
// per second of audio ("cpu_per_audio_second"); the voice cases run twice, with the voice stage the
// CPU gets at start-up and with the SSE2 baseline forced.

#include "engine/FastTanh.h"
#include "engine/VoiceKernel.h"
#include "plugin/NimbraProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
    constexpr int blockSize = 512;

    int oversamplingStages (double sampleRate)
    {
        int stages = 0;
        for (int factor = 1; (double) factor * sampleRate < 176400.0; factor *= 2)
            ++stages;
        return stages;
    }

    void reportAudioRate (benchmark::State& state, double sampleRate)
    {
        const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
        state.counters["cpu_per_audio_second"] = benchmark::Counter (
            audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    // Renders 512-sample blocks through processBlock until the benchmark has its figure.
    void renderBlocks (benchmark::State& state, NimbraProcessor& processor, double sampleRate)
    {
        processor.prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (auto _ : state)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        reportAudioRate (state, sampleRate);
        processor.releaseResources();
    }

    /** A processor whose engine runs the dispatched voice stage, or the SSE2 baseline. */
    std::unique_ptr<NimbraProcessor> makeProcessorWithVoiceStage (bool baseline)
    {
        VoiceKernels::forceBaseline (baseline);
        auto processor = std::make_unique<NimbraProcessor> (juce::PluginHostType::UnknownHost, juce::String());
        VoiceKernels::forceBaseline (false);
        return processor;
    }

    // The default patch with all eight voices latched: what a first-time player hears.
    void defaultPatch (benchmark::State& state, bool baseline)
    {
        const double sampleRate = (double) state.range (0);
        juce::ScopedJuceInitialiser_GUI juce;
        auto processor = makeProcessorWithVoiceStage (baseline);
        for (int v = 1; v <= 8; ++v)
            setPlainValue (*processor, "latch" + juce::String (v), 1.0f);
        renderBlocks (state, *processor, sampleRate);
    }

    void defaultPatchLatched (benchmark::State& state) { defaultPatch (state, false); }
    void defaultPatchLatchedBaseline (benchmark::State& state) { defaultPatch (state, true); }

    // Everything on: eight latched voices, hold, all pairs in "Voices" FM, delay feedback and
    // modulation, distortion, noise and bleed.
    void fullModel (benchmark::State& state, bool baseline)
    {
        const double sampleRate = (double) state.range (0);
        juce::ScopedJuceInitialiser_GUI juce;
        auto processorOwner = makeProcessorWithVoiceStage (baseline);
        auto& processor = *processorOwner;

        for (int v = 1; v <= 8; ++v)
            setPlainValue (processor, "latch" + juce::String (v), 1.0f);
        for (auto pair : { "12", "34", "56", "78" })
        {
            setPlainValue (processor, juce::String ("modsrc") + pair, 2.0f);
            setPlainValue (processor, juce::String ("mod") + pair, 0.5f);
        }
        setPlainValue (processor, "hold1234", 1.0f);
        setPlainValue (processor, "hold5678", 1.0f);
        setPlainValue (processor, "dlyfb", 0.7f);
        setPlainValue (processor, "dlymod1", 0.5f);
        setPlainValue (processor, "dlymod2", 0.5f);
        setPlainValue (processor, "distmix", 0.7f);
        setPlainValue (processor, "character", 1.0f);
        renderBlocks (state, processor, sampleRate);
    }

    void fullVoiceModel (benchmark::State& state) { fullModel (state, false); }
    void fullVoiceModelBaseline (benchmark::State& state) { fullModel (state, true); }

    // Baseline: the engine's oversampler, up and down, with nothing in between.
    void oversamplerPassesOnly (benchmark::State& state)
    {
        const double sampleRate = (double) state.range (0);
        const int stages = oversamplingStages (sampleRate);
        juce::dsp::Oversampling<float> oversampler (1);
        if (stages == 0)
            oversampler.addDummyOversamplingStage();
        for (int j = 0; j < stages; ++j)
            oversampler.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                              j == 0 ? 0.06f : 0.12f, -70.0f + 8.0f * (float) j,
                                              j == 0 ? 0.075f : 0.15f, -60.0f + 8.0f * (float) j);
        oversampler.setUsingIntegerLatency (true);
        oversampler.initProcessing (blockSize);

        juce::AudioBuffer<float> buffer (1, blockSize);
        buffer.clear();
        for (auto _ : state)
        {
            juce::dsp::AudioBlock<float> block (buffer);
            auto up = oversampler.processSamplesUp (block);
            benchmark::DoNotOptimize (up.getChannelPointer (0));
            oversampler.processSamplesDown (block);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        reportAudioRate (state, sampleRate);
    }

    // Baseline: per oversampled sample, the library calls the model cannot avoid: ten expm1f (eight
    // voices, two LFOs), sixteen powf (P^2 and envelope^1.6 per voice) and the 22 fastTanh calls
    // (two per voice, four in the delay, two in the distortion).
    void libraryMathsOnly (benchmark::State& state)
    {
        const double sampleRate = (double) state.range (0);
        const int samplesPerBlock = blockSize << oversamplingStages (sampleRate);
        float x = 0.37f;

        for (auto _ : state)
        {
            for (int n = 0; n < samplesPerBlock; ++n)
            {
                float acc = 0.0f;
                for (int i = 0; i < 10; ++i)
                    acc += expm1f (-x * (float) (i + 1) * 1.0e-3f);
                for (int i = 0; i < 8; ++i)
                    acc += powf (x + (float) i * 0.01f, 2.0f) + powf (x + (float) i * 0.02f, 1.6f);
                for (int i = 0; i < 22; ++i)
                    acc += fastTanh (x * (float) (i + 1));
                benchmark::DoNotOptimize (acc);
                x = 0.37f + 1.0e-7f * acc;
            }
        }

        reportAudioRate (state, sampleRate);
    }
}

BENCHMARK (defaultPatchLatched)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (fullVoiceModel)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (defaultPatchLatchedBaseline)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (fullVoiceModelBaseline)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (oversamplerPassesOnly)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (libraryMathsOnly)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
