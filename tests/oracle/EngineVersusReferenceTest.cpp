// The shipped engine (voices in SIMD lanes, each build this machine runs) against the unchanged
// scalar voice model: sample by sample over the first 20 ms, and by pitch and level over 10 s.

#include "oracle/ReferenceEngine.h"

#include "engine/SynthEngine.h"
#include "plugin/FactoryPrograms.h"
#include "plugin/NimbraProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    /** A patch: parameter values from a processor's tree, and the pads held. */
    struct Patch
    {
        std::string name;
        std::function<void (NimbraProcessor&)> apply;
        bool heldPads[8] { true, true, true, true, true, true, true, true };
    };

    std::vector<Patch> programsAndFullModel()
    {
        std::vector<Patch> patches;
        for (int i = 0; i < numFactoryPrograms; ++i)
            patches.push_back ({ getFactoryProgramName (i).toStdString(),
                                 [i] (NimbraProcessor& p) { loadFactoryProgram (i, p.parameters); } });

        // Everything on: pair FM in "Voices", hold, delay feedback and modulation, distortion, noise.
        patches.push_back ({ "full voice model", [] (NimbraProcessor& p)
        {
            for (auto pair : { "12", "34", "56", "78" })
            {
                setPlainValue (p, (std::string ("modsrc") + pair).c_str(), 2.0f);
                setPlainValue (p, (std::string ("mod") + pair).c_str(), 0.5f);
            }
            for (auto [id, value] : { std::pair { "hold1234", 1.0f }, { "hold5678", 1.0f }, { "dlyfb", 0.7f },
                                      { "dlymod1", 0.5f }, { "dlymod2", 0.5f }, { "distmix", 0.7f },
                                      { "character", 1.0f }, { "vibrato", 1.0f } })
                setPlainValue (p, id, value);
        } });
        return patches;
    }

    /** Renders a patch through one engine type, 512-sample host blocks, no MIDI; EXT IN is
        silent unless input gives its samples. */
    template <typename Engine>
    std::vector<float> render (const Patch& patch, double rate, double seconds,
                               const std::function<float (int)>& input = {},
                               const std::function<void (NimbraProcessor&, int)>& beforeBlock = {})
    {
        NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
        patch.apply (processor);

        auto engine = std::make_unique<Engine>();
        engine->prepare (rate, 512);

        ControlSnapshot snapshot;
        for (int k = 0; k < 8; ++k)
            snapshot.latchStates[k] = patch.heldPads[k];
        MidiInputState midiState;
        std::atomic<uint32_t> toggles { 0 };
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> in (2, 512), out (1, 512);
        in.clear();

        const int total = (int) std::lround (seconds * rate);
        std::vector<float> samples;
        samples.reserve ((size_t) total);
        for (int start = 0; start < total; start += 512)
        {
            const int n = std::min (512, total - start);
            out.setSize (1, n, false, false, true);
            in.setSize (2, n, false, true, true);
            if (input)
                for (int i = 0; i < n; ++i)
                    in.setSample (0, i, input (start + i)), in.setSample (1, i, input (start + i));
            if (beforeBlock)
                beforeBlock (processor, start);
            engine->updateParameters (internals (processor).parameterPointers, 0.0);
            engine->render (in, out, midi, midiState, snapshot, toggles, midiState.baseNote, nullptr);
            samples.insert (samples.end(), out.getReadPointer (0), out.getReadPointer (0) + n);
        }
        return samples;
    }

    /** Runs fn once with the dispatched build and once with the baseline forced. */
    void forEachBuild (const std::function<void (const char*)>& fn)
    {
        fn (VoiceKernels::chosen().name);
        if (VoiceKernels::avx2() != nullptr)
        {
            VoiceKernels::forceBaseline (true);
            fn (VoiceKernels::chosen().name);
            VoiceKernels::forceBaseline (false);
        }
    }

    double rms (const std::vector<float>& x, size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) (x.size() - from));
    }

    /** Mean frequency from the rising zero crossings (interpolated) of the signal less its mean. */
    double crossingFrequency (const std::vector<float>& x, size_t from, double rate)
    {
        double mean = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            mean += x[i];
        mean /= (double) (x.size() - from);

        double first = -1.0, last = -1.0;
        int count = 0;
        for (size_t i = from + 1; i < x.size(); ++i)
        {
            const double a = x[i - 1] - mean, b = x[i] - mean;
            if (a <= 0.0 && b > 0.0)
            {
                last = (double) i - 1.0 + a / (a - b);
                if (count++ == 0)
                    first = last;
            }
        }
        return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
    }

    double decibels (double ratio) { return 20.0 * std::log10 (ratio); }
}

TEST (EngineVersusReference, FirstTwentyMillisecondsWithinMinus100dBFS)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& patch : programsAndFullModel())
        {
            const auto reference = render<ReferenceEngine> (patch, rate, 0.02);
            forEachBuild ([&] (const char* build)
            {
                const auto engine = render<SynthEngine> (patch, rate, 0.02);
                ASSERT_EQ (engine.size(), reference.size());
                float worst = 0.0f, peak = 0.0f;
                for (size_t i = 0; i < engine.size(); ++i)
                {
                    worst = std::max (worst, std::abs (engine[i] - reference[i]));
                    peak = std::max (peak, std::abs (reference[i]));
                }
                std::printf ("%-8s %6.0f Hz %-18s peak %.4f, largest difference %.3g (%.1f dBFS)\n", build, rate,
                             patch.name.c_str(), (double) peak, (double) worst, decibels (std::max (worst, 1.0e-12f)));
                EXPECT_GT (peak, 1.0e-3f) << patch.name << ": the patch should sound within 20 ms";
                EXPECT_LE (worst, 1.0e-5f) << build << " " << patch.name << " at " << rate;
            });
        }
}

// Each voice alone (no bleed, no delay): pitch within 0.01 cent, level within 0.01 dB over 10 s.
TEST (EngineVersusReference, EachVoiceAloneKeepsPitchAndLevelOverTenSeconds)
{
    constexpr double rate = 48000.0;
    const size_t settled = (size_t) rate; // after the envelope has opened

    for (int voice = 0; voice < 8; ++voice)
    {
        Patch patch { "voice " + std::to_string (voice + 1), [] (NimbraProcessor& p)
        {
            setPlainValue (p, "character", 0.0f);
            setPlainValue (p, "dlymix", 0.0f);
        } };
        for (int k = 0; k < 8; ++k)
            patch.heldPads[k] = k == voice;

        const auto reference = render<ReferenceEngine> (patch, rate, 10.0);
        const double referenceHz = crossingFrequency (reference, settled, rate);
        const double referenceRms = rms (reference, settled);
        ASSERT_GT (referenceHz, 10.0) << patch.name;

        forEachBuild ([&] (const char* build)
        {
            const auto engine = render<SynthEngine> (patch, rate, 10.0);
            const double cents = 1200.0 * std::log2 (crossingFrequency (engine, settled, rate) / referenceHz);
            const double levelDb = decibels (rms (engine, settled) / referenceRms);
            std::printf ("%-8s %s: %.3f Hz, pitch %+.6f cent, level %+.6f dB\n", build, patch.name.c_str(),
                         referenceHz, cents, levelDb);
            EXPECT_LE (std::abs (cents), 0.01) << build << " " << patch.name;
            EXPECT_LE (std::abs (levelDb), 0.01) << build << " " << patch.name;
        });
    }
}

TEST (EngineVersusReference, EachProgramKeepsItsLevelOverTenSeconds)
{
    constexpr double rate = 48000.0;
    for (const auto& patch : programsAndFullModel())
    {
        const double referenceRms = rms (render<ReferenceEngine> (patch, rate, 10.0), 0);
        forEachBuild ([&] (const char* build)
        {
            const double levelDb = decibels (rms (render<SynthEngine> (patch, rate, 10.0), 0) / referenceRms);
            std::printf ("%-8s %-18s level %+.6f dB\n", build, patch.name.c_str(), levelDb);
            EXPECT_LE (std::abs (levelDb), 0.05) << build << " " << patch.name;
        });
    }
}

// EXT IN alone (no pad held, no noise or bleed): the voices add exact zeros in both engines, so
// what the input does must match the scalar model sample for sample, also where the engine skips
// the up-sampling filters during long silence and where a burst ends inside a block.
TEST (EngineVersusReference, ExtInMatchesAcrossSilenceAndBursts)
{
    Patch patch { "EXT IN only", [] (NimbraProcessor& p) { setPlainValue (p, "character", 0.0f); } };
    std::fill (std::begin (patch.heldPads), std::end (patch.heldPads), false);

    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        // Bursts that stop a few samples before a block ends, so the filters ring into the next.
        const auto burst = [] (int n)
        {
            const bool on = (n >= 512 * 20 + 100 && n < 512 * 21 - 2) || (n >= 512 * 60 && n < 512 * 62 - 1);
            return on ? (float) (0.5 * std::sin (n * 0.05)) : 0.0f;
        };
        const auto engine = render<SynthEngine> (patch, rate, 1.4, burst);
        const auto reference = render<ReferenceEngine> (patch, rate, 1.4, burst);

        float peak = 0.0f;
        size_t differences = 0;
        for (size_t i = 0; i < engine.size(); ++i)
        {
            peak = std::max (peak, std::abs (engine[i]));
            differences += engine[i] != reference[i];
        }
        EXPECT_GT (peak, 0.01f) << rate << " Hz: the input must reach the output";
        EXPECT_EQ (differences, 0u) << rate << " Hz";
    }
}

// The distortion's low-pass is left alone while its mix stays at 0 and catches up when the mix
// rises: after a short pause exactly, after a long one to within rounding.
TEST (EngineVersusReference, DistortionReturnsAsTheModelHasIt)
{
    Patch patch { "EXT IN through the distortion", [] (NimbraProcessor& p)
    {
        setPlainValue (p, "character", 0.0f);
        setPlainValue (p, "distmix", 0.0f);
        setPlainValue (p, "distdrive", 0.8f);
    } };
    std::fill (std::begin (patch.heldPads), std::end (patch.heldPads), false);
    const auto input = [] (int n) { return (float) (0.4 * std::sin (n * 0.031) + 0.2 * std::sin (n * 0.0071)); };

    // Blocks of 512: heard from block 100, silent from 300, heard again from 302 (a pause far
    // shorter than the backlog), silent from 400, heard from 700 (a pause far longer).
    const auto automate = [] (NimbraProcessor& p, int start)
    {
        const int block = start / 512;
        const bool heard = (block >= 100 && block < 300) || (block >= 302 && block < 400) || block >= 700;
        setPlainValue (p, "distmix", heard ? 0.7f : 0.0f);
    };

    const double rate = 48000.0;
    const auto engine = render<SynthEngine> (patch, rate, 512 * 800 / rate, input, automate);
    const auto reference = render<ReferenceEngine> (patch, rate, 512 * 800 / rate, input, automate);
    ASSERT_EQ (engine.size(), reference.size());

    double beforeLongPause = 0.0, afterLongPause = 0.0;
    for (size_t i = 0; i < engine.size(); ++i)
        (i < 512 * 700 ? beforeLongPause : afterLongPause)
            = std::max (i < 512 * 700 ? beforeLongPause : afterLongPause, (double) std::abs (engine[i] - reference[i]));
    EXPECT_EQ (beforeLongPause, 0.0);
    EXPECT_LE (afterLongPause, 1.0e-6);
    std::printf ("largest difference: %.3g up to the long pause, %.3g after it\n", beforeLongPause, afterLongPause);
}
