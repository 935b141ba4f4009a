// The down-sampler against juce::dsp::Oversampling<float> built as the engine builds it: the two
// must agree bit for bit, block after block, whatever the block lengths. A multiply and add
// contracted into one FMA anywhere in the decimator shows here within the first blocks of random
// input, as a difference in the last bit.

#include "engine/HalfBandDecimator.h"
#include "engine/SynthEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

namespace
{
    constexpr int maxBlock = 96;

    /** JUCE's oversampler and the decimator for one host rate, fed the same oversampled blocks. */
    struct Pair
    {
        explicit Pair (double sampleRate)
            : stages (SynthEngine::oversamplingStagesFor (sampleRate))
        {
            std::vector<HalfBandStageDesign> designs;
            juce.clearOversamplingStages();
            if (stages == 0)
                juce.addDummyOversamplingStage();
            for (int j = 0; j < stages; ++j)
            {
                designs.push_back (SynthEngine::oversamplingStageDesign (j));
                const auto& d = designs.back();
                juce.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                           d.widthUp, d.stopbandUpDb, d.widthDown, d.stopbandDownDb);
            }
            juce.setUsingIntegerLatency (true);
            juce.initProcessing (maxBlock);
            decimator.prepare (designs, maxBlock);
        }

        /** Both take n host samples' worth of input from next(); returns the first differing
            output sample, or -1. */
        template <typename Next>
        int compareBlock (int n, Next&& next)
        {
            std::vector<float> hostIn ((size_t) n, 0.0f), fromJuce ((size_t) n), fromDecimator ((size_t) n);
            float* channels[] { hostIn.data() };
            // The up pass only hands over the buffer JUCE's down pass reads.
            float* over = juce.processSamplesUp (juce::dsp::AudioBlock<const float> (channels, 1, (size_t) n))
                              .getChannelPointer (0);
            std::vector<float> input ((size_t) n << stages);
            for (auto& x : input)
                x = next();
            std::copy (input.begin(), input.end(), over);

            float* juceOut[] { fromJuce.data() };
            juce::dsp::AudioBlock<float> block (juceOut, 1, (size_t) n);
            juce.processSamplesDown (block);
            decimator.process (input.data(), fromDecimator.data(), n);

            for (int i = 0; i < n; ++i)
                if (std::memcmp (&fromJuce[(size_t) i], &fromDecimator[(size_t) i], sizeof (float)) != 0)
                    return i;
            return -1;
        }

        void reset()
        {
            juce.reset();
            decimator.reset();
        }

        const int stages;
        juce::dsp::Oversampling<float> juce { 1 };
        HalfBandDecimator decimator;
    };

    // Lengths that cross the decimator's 16- and 4-lane groups, a single sample and the maximum.
    constexpr int blockLengths[] { 1, 96, 7, 33, 2, 96, 17, 64, 5, 95, 16, 3, 48, 1, 1, 81 };

    struct Signal
    {
        const char* name;
        std::function<float (std::mt19937&)> next;
    };

    const Signal signals[] {
        { "random", [] (std::mt19937& g) { return std::uniform_real_distribution<float> (-1.0f, 1.0f) (g); } },
        // Sparse impulses of every size, one alone in each filter's span: each tap shows on its own.
        { "impulses", [] (std::mt19937& g)
          {
              if (std::uniform_int_distribution<int> (0, 150) (g) != 0)
                  return 0.0f;
              return std::uniform_real_distribution<float> (-4.0f, 4.0f) (g)
                     * std::pow (10.0f, (float) std::uniform_int_distribution<int> (-30, 3) (g));
          } },
    };
}

TEST (HalfBandDecimator, MatchesJuceOversamplerBitForBit)
{
    // Every stage count the engine uses: none (JUCE's pass-through stage), one, two, three, five
    // and the six-stage cap; the fractional output delay differs between them.
    for (double rate : { 192000.0, 96000.0, 48000.0, 22050.0, 8000.0, 2000.0 })
        for (const auto& signal : signals)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + signal.name);
            Pair pair (rate);
            std::mt19937 generator (1234);
            const auto next = [&] { return signal.next (generator); };

            for (int round = 0; round < 3; ++round)
            {
                for (int call = 0; call < 48; ++call)
                {
                    const int n = blockLengths[(size_t) call % std::size (blockLengths)];
                    const int mismatch = pair.compareBlock (n, next);
                    ASSERT_EQ (mismatch, -1) << "round " << round << ", call " << call << " (" << n << " samples)";
                }
                // After a reset both start from silence again, mid-stream.
                pair.reset();
            }
        }
}
