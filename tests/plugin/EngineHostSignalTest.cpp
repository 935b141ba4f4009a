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

    /** Every block of out from the first on at least a quarter as loud (12 dB down at most) as the
        same block of expected, which sounds in every block: a fault may leave the LFO or the delay
        in another phase, but not silence the pads or make their envelopes start again. */
    void expectEveryBlockSounds (const std::vector<float>& out, const std::vector<float>& expected, int first, int blockSize)
    {
        ASSERT_EQ (out.size(), expected.size());
        double quietest = 1.0;
        int quietestBlock = -1;
        for (int at = first; at + blockSize <= (int) out.size(); at += blockSize)
        {
            const std::vector<float> want (expected.begin() + at, expected.begin() + at + blockSize);
            const std::vector<float> got (out.begin() + at, out.begin() + at + blockSize);
            ASSERT_GT (audio::rms (want), 1e-3);
            if (const double ratio = audio::rms (got) / audio::rms (want); ratio < quietest)
                quietest = ratio, quietestBlock = at / blockSize;
        }
        EXPECT_GT (quietest, 0.25) << "block " << quietestBlock;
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

TEST (ExtInInput, NoSampleOnExtInOrCvInSilencesThePads)
{
    // Eight pads held, the delay fed back, CV routed to a pair's modulation and the delay: one
    // sample in the third block. The mono mix of two huge finite samples, or the up-sampling
    // filters' gain on one, would overflow; the pads must go on sounding from the next block on.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, faultBlock = 2, blocks = 60;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto setUp = [] (VoiceRig& rig)
    {
        for (int v = 1; v <= 8; ++v)
            rig.latch (v);
        rig.set ("dlyfb", 0.6f);
        rig.set ("extingain", 1.0f);
        rig.set ("modsrc12", 0.0f);
        rig.set ("mod12", 0.3f);
        rig.set ("cvvoices", 1.0f);
        rig.set ("cvdelay", 1.0f);
    };

    struct Row { const char* name; std::initializer_list<int> channels; float value; };
    const Row rows[] {
        { "3e38 on EXT IN left", { 0 }, 3.0e38f },
        { "-3.4e38 on EXT IN right", { 1 }, -3.4e38f },
        { "3e38 on both EXT IN channels", { 0, 1 }, 3.0e38f },
        { "NaN on both EXT IN channels", { 0, 1 }, nan },
        { "+inf on both EXT IN channels", { 0, 1 }, inf },
        { "-inf on both EXT IN channels", { 0, 1 }, -inf },
        { "3e38 on both CV channels", { 2, 3 }, 3.0e38f },
        { "-3.4e38 on both CV channels", { 2, 3 }, -3.4e38f },
        { "NaN on both CV channels", { 2, 3 }, nan },
    };

    VoiceRig reference (rate, blockSize, true);
    setUp (reference);
    const auto expected = reference.render ((double) (blocks * blockSize) / rate);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        VoiceRig rig (rate, blockSize, true);
        setUp (rig);
        const auto out = rig.render ((double) (blocks * blockSize) / rate, [&] (juce::AudioBuffer<float>& buffer, int first)
        {
            if (first == faultBlock * blockSize)
                for (int channel : row.channels)
                    buffer.setSample (channel, 100, row.value);
        });
        expectEveryBlockSounds (out, expected, (faultBlock + 1) * blockSize, blockSize);
    }
}

TEST (FeedbackState, APathThatIsNoLongerFiniteIsResetAndThePadsSoundOn)
{
    // Every feedback path in use: pair FM from the voices, Total FB, vibrato, delay feedback and
    // modulation, distortion, noise. A NaN or an infinity left in one of them, as a fault would
    // leave it, must not silence the instrument for good: it sounds again from the next block on,
    // and the displays read finite values.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, warmBlocks = 20, blocks = 80;
    const auto setUp = [] (VoiceRig& rig)
    {
        for (int v = 1; v <= 8; ++v)
            rig.latch (v);
        for (auto [id, value] : { std::pair { "modsrc12", 2.0f }, { "mod12", 0.4f }, { "modsrc34", 0.0f }, { "mod34", 0.3f },
                                  { "totalfb", 1.0f }, { "vibrato", 1.0f }, { "dlyfb", 0.7f }, { "dlymod1", 0.5f },
                                  { "distmix", 0.5f }, { "character", 1.0f } })
            rig.set (id, value);
    };

    VoiceRig reference (rate, blockSize);
    setUp (reference);
    const auto expected = reference.render ((double) (blocks * blockSize) / rate);

    for (const auto& path : SynthEngineProbe::feedbackPaths())
    {
        SCOPED_TRACE (path.name);
        VoiceRig rig (rate, blockSize);
        setUp (rig);
        auto& engine = internals (*rig.processor).engine;
        engine.lfoDisplayEnabled = true;
        auto out = rig.render ((double) (warmBlocks * blockSize) / rate);
        path.breakIt (engine);
        const auto after = rig.render ((double) ((blocks - warmBlocks) * blockSize) / rate);
        out.insert (out.end(), after.begin(), after.end());

        // What the editor shows comes from the same state.
        EXPECT_TRUE (std::isfinite (engine.lfoDisplayValue.load()));
        for (int v = 1; v <= 8; ++v)
            EXPECT_TRUE (std::isfinite (rig.level (v))) << "voice " << v;
        expectEveryBlockSounds (out, expected, (warmBlocks + 1) * blockSize, blockSize);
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
