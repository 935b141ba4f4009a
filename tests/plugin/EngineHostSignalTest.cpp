// What a host sees of the engine's signal path: non-finite input samples, DC at the output and
// clicks while the delay time is automated. Each case plays the processor block by block.

#include "VoiceRig.h"
#include "support/SynthEngineProbe.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace
{
    double toDb (double x) { return 20.0 * std::log10 (std::abs (x) + 1e-20); }

    /** Hann-window-weighted mean of x[from, to): the DC of a signal whose slowest cycles do not fit
        the span a whole number of times (a plain mean reads their leftover part-cycle as DC). */
    double windowedMean (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0, weights = 0.0;
        const double n = (double) (to - from);
        for (size_t i = from; i < to; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * ((double) (i - from) + 0.5) / n);
            sum += w * x[i];
            weights += w;
        }
        return sum / weights;
    }

    /** A factory program with all eight pads held (latched). */
    void playProgram (VoiceRig& rig, int program)
    {
        rig.processor->setCurrentProgram (program);
        for (int v = 1; v <= 8; ++v)
            rig.latch (v);
    }

}

//==================================================================================================
TEST (ExtInInput, ANonFiniteSampleCountsAsSilence)
{
    // Four latched voices and a delay with feedback: a NaN that got in would spread through the
    // delay lines, filters and compressors and the output clip would then give silence. With the
    // bad sample counted as 0 the output is exactly that of a silent input.
    constexpr double rate = 48000.0;
    const auto setUp = [] (VoiceRig& rig, float gain)
    {
        for (int v : { 1, 3, 5, 7 })
            rig.latch (v);
        rig.set ("dlyfb", 0.6f);
        rig.set ("dlymix", 0.5f);
        rig.set ("extingain", gain);
    };

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    for (const float gain : { 0.0f, 1.0f })
    {
        VoiceRig reference (rate);
        setUp (reference, gain);
        const auto expected = reference.render (0.5);
        ASSERT_GT (audio::rms (expected, expected.size() / 2), 1e-3);

        for (const float bad : { nan, inf, -inf })
        {
            for (const int channel : { 0, 1 })
            {
                SCOPED_TRACE (juce::String ("gain ") + juce::String (gain) + ", value " + juce::String (bad)
                              + ", channel " + juce::String (channel));
                VoiceRig rig (rate);
                setUp (rig, gain);
                const auto out = rig.render (0.5, [&] (juce::AudioBuffer<float>& buffer, int first)
                {
                    if (first == 1024) // one sample in the third block
                        buffer.setSample (channel, 100, bad);
                });
                ASSERT_EQ (out.size(), expected.size());
                EXPECT_EQ (out, expected) << "later blocks sound as if the sample were 0";
            }
        }
    }
}

//==================================================================================================
TEST (OutputDc, TheFactoryProgramsCarryNoDc)
{
    constexpr double rate = 48000.0;
    for (int program = 0; program < 5; ++program)
    {
        VoiceRig rig (rate);
        playProgram (rig, program);
        // The Hann window spans everything after the first second: over a single second the LFO
        // program's slow swells would still read as DC.
        const auto out = rig.render (5.0);
        const double dc = toDb (windowedMean (out, (size_t) rate, out.size()));
        const double rms = audio::rms (out, out.size() / 2);
        std::printf ("program %d: output DC %.1f dBFS, RMS %.1f dBFS\n", program + 1, dc, toDb (rms));
        EXPECT_GT (rms, 1e-3) << "program " << program + 1 << " sounds";
        EXPECT_LT (dc, -80.0) << "program " << program + 1;
    }
}

TEST (OutputDc, TotalFeedbackKeepsItsOffsetInsideTheModelButNotAtTheOutput)
{
    // With Total FB and strong modulation from it the voices settle on a constant output. The
    // model's previous output, which Total FB feeds back, keeps that offset; the host gets none.
    constexpr double rate = 48000.0;
    VoiceRig rig (rate);
    for (int v = 1; v <= 8; ++v)
        rig.latch (v);
    rig.set ("totalfb", 1.0f);
    for (auto p : { "12", "34", "56", "78" })
    {
        rig.set (juce::String ("modsrc") + p, 0.0f);
        rig.set (juce::String ("mod") + p, 0.8f);
    }

    rig.render (1.0);
    std::vector<float> out, fed;
    for (int block = 0; block < (int) rate / rig.blockSize; ++block)
    {
        const auto part = rig.render ((double) rig.blockSize / rate);
        out.insert (out.end(), part.begin(), part.end());
        fed.push_back (SynthEngineProbe::lastOutput (internals (*rig.processor).engine));
    }

    const double feedback = std::accumulate (fed.begin(), fed.end(), 0.0) / (double) fed.size();
    const double dc = toDb (windowedMean (out, 0, out.size()));
    std::printf ("Total FB: model's previous output %.3f, output DC %.1f dBFS, RMS %.1f dBFS\n",
                 feedback, dc, toDb (audio::rms (out)));
    EXPECT_GT (std::abs (feedback), 0.2) << "the feedback value is the model's own";
    EXPECT_LT (dc, -60.0);
}

//==================================================================================================
namespace
{
    /** Energy above 4 kHz that follows the block grid: the squared high-passed output averaged
        block position by block position (a click at each block start stands out in this profile,
        while anything not tied to the grid averages to a flat line). Returns the RMS of the
        profile's deviation from its mean, in dB of power. */
    double blockPeriodicDb (const std::vector<float>& x, double rate, int blockSize)
    {
        auto highpass = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 4000.0);
        juce::dsp::IIR::Filter<float> first (highpass), second (highpass);
        std::vector<double> profile ((size_t) blockSize, 0.0);
        const size_t skip = (size_t) (0.1 * rate); // the filters' start
        double total = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double y = second.processSample (first.processSample (x[i]));
            if (i >= skip)
            {
                profile[(i - skip) % (size_t) blockSize] += y * y;
                total += y * y;
            }
        }
        const double mean = total / (double) blockSize;
        double deviation = 0.0;
        for (double e : profile)
            deviation += (e - mean) * (e - mean);
        const double blocks = (double) (x.size() - skip) / blockSize;
        return 10.0 * std::log10 (std::sqrt (deviation / blockSize) / blocks + 1e-30);
    }
}

TEST (DelayTimeAutomation, ASlowSweepAddsNothingAtTheBlockPeriod)
{
    // The host sets Delay Time 1 once per block, sweeping it over two seconds on "04 Delay Reverb".
    constexpr double rate = 48000.0, seconds = 2.0;
    for (const int blockSize : { 512, 64 })
    {
        double level[2] {};
        for (const bool swept : { false, true })
        {
            VoiceRig rig (rate, blockSize);
            playProgram (rig, 3);
            rig.set ("dlytime1", 0.5f);
            rig.render (0.5);

            const auto out = rig.render (seconds, [&] (juce::AudioBuffer<float>&, int first)
            {
                if (swept)
                    rig.set ("dlytime1", 0.4f + 0.4f * (float) ((first - rig.renderedSamples) / (seconds * rate)));
            });
            level[swept ? 1 : 0] = blockPeriodicDb (out, rate, blockSize);
        }
        std::printf ("%d-sample blocks: block-periodic energy above 4 kHz %.1f dBFS unswept, %.1f dBFS swept\n",
                     blockSize, level[0], level[1]);
        EXPECT_LT (level[1], level[0] + 3.0) << blockSize << "-sample blocks";
    }
}
