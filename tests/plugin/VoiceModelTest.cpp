// The voice model as a musician hears it, through the processor.

#include "VoiceRig.h"
#include "engine/ParameterTable.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
const double hostRates[] { 44100.0, 48000.0, 96000.0 };

/** The frequency the parameter table gives voice 1..8 at a tune value. */
double tuneFrequency (int voice, float tune) { return (double) parameterTable()[(size_t) ParamIndex::tune (voice - 1)].toEngine (tune); }

/** Counts rising crossings of zero after the first `skip` samples and returns their mean spacing in
    samples (0 when fewer than two). */
double meanRisingCrossingSpacing (const std::vector<float>& x, size_t skip, size_t end)
{
    std::vector<size_t> crossings;
    for (size_t i = std::max<size_t> (skip, 1); i < end; ++i)
        if (x[i - 1] <= 0.0f && x[i] > 0.0f)
            crossings.push_back (i);
    if (crossings.size() < 2)
        return 0.0;
    return double (crossings.back() - crossings.front()) / double (crossings.size() - 1);
}
} // namespace

TEST (VoiceModel, SilentWithoutTouchLatchOrHold)
{
    for (const double rate : hostRates)
    {
        VoiceRig rig (rate);
        rig.set ("character", 0.0f);
        const auto out = rig.render (1.0);
        EXPECT_EQ (audio::peak (out), 0.0f) << rate;
        for (int v = 1; v <= 8; ++v)
            EXPECT_EQ (rig.level (v), 0.0f) << "voice " << v << " at " << rate;
    }
}

TEST (VoiceModel, ReleasedVoiceDecaysToSilence)
{
    VoiceRig rig (48000.0);
    rig.set ("character", 0.0f);
    rig.set ("fast12", 1.0f);
    rig.latch (1);
    rig.render (1.0);
    const float opened = rig.level (1);
    EXPECT_GT (opened, 0.95f);

    rig.latch (1, false);
    const auto out = rig.render (4.0);
    EXPECT_LT (rig.level (1), 0.005f);
    EXPECT_LT (audio::peak (out, out.size() - 24000), 1.0e-3f);
    EXPECT_GT (audio::peak (out, 0), 0.01f); // it was sounding when released
}

TEST (VoiceModel, LatchedVoiceSoundsAtItsTuneFrequency)
{
    // Latched, the envelope sits at 1 and raises the pitch by 1.5 %. The quad's pitch scales it by
    // 2^(2 (v - 0.9)): 0.9 is unity, 0.4 an octave down.
    struct Case { int voice; float tune; float pitch; };
    const Case cases[] { { 1, 0.3197432f, 0.9f }, { 4, 0.55f, 0.9f }, { 8, 0.2f, 0.9f }, { 6, 0.6f, 0.4f } };

    for (const double rate : hostRates)
        for (const auto& c : cases)
        {
            VoiceRig rig (rate);
            rig.set ("character", 0.0f);
            rig.set ("tune" + juce::String (c.voice), c.tune);
            rig.set (c.voice <= 4 ? "pitch1234" : "pitch5678", c.pitch);
            rig.latch (c.voice);
            const auto out = rig.render (1.0 + 131072.0 / rate);

            const double expected = tuneFrequency (c.voice, c.tune)
                                    * std::pow (2.0, 2.0 * ((double) c.pitch - 0.9));
            const double measured = audio::dominantFrequency (out, rate);
            EXPECT_GT (measured, expected * 0.997) << "voice " << c.voice << " at " << rate;
            EXPECT_LT (measured, expected * 1.018) << "voice " << c.voice << " at " << rate;
            std::printf ("voice %d tune %.4f at %.0f Hz: expected %.3f Hz, measured %.3f Hz (ratio %.4f)\n",
                         c.voice, c.tune, rate, expected, measured, measured / expected);
        }
}

TEST (VoiceModel, VibratoWobblesThePitchBySixPerMille)
{
    // Period of voice 1 (about 66 Hz) from one rising zero crossing to the next, interpolated.
    auto periodSpread = [] (bool vibrato)
    {
        VoiceRig rig (48000.0);
        rig.set ("character", 0.0f);
        rig.set ("dlymix", 0.0f);
        rig.set ("vibrato", vibrato ? 1.0f : 0.0f);
        rig.latch (1);
        const auto out = rig.render (3.0);

        double mean = 0.0;
        for (size_t i = 48000; i < out.size(); ++i)
            mean += out[i];
        mean /= double (out.size() - 48000);

        std::vector<double> crossings;
        for (size_t i = 48000; i < out.size(); ++i)
        {
            const double a = out[i - 1] - mean, b = out[i] - mean;
            if (a <= 0.0 && b > 0.0)
                crossings.push_back ((double) i - 1.0 + a / (a - b));
        }

        double shortest = 1e9, longest = 0.0;
        for (size_t i = 1; i < crossings.size(); ++i)
        {
            shortest = std::min (shortest, crossings[i] - crossings[i - 1]);
            longest = std::max (longest, crossings[i] - crossings[i - 1]);
        }
        return longest / shortest - 1.0;
    };

    EXPECT_LT (periodSpread (false), 0.001);
    const double spread = periodSpread (true);
    EXPECT_GT (spread, 0.009);   // +-0.6 % peak to peak is 1.2 %
    EXPECT_LT (spread, 0.015);
}

TEST (VoiceModel, HoldSustainsItsQuadUntilGatedOff)
{
    {
        VoiceRig rig (44100.0);
        rig.set ("character", 0.0f);
        rig.set ("hold1234", 1.0f);
        const auto out = rig.render (4.0);
        for (int v = 1; v <= 4; ++v)
            EXPECT_GT (rig.level (v), 0.99f) << "voice " << v;
        for (int v = 5; v <= 8; ++v)
            EXPECT_EQ (rig.level (v), 0.0f) << "voice " << v;
        EXPECT_GT (audio::rms (out, out.size() / 2), 0.01);

        // CC 11 at 0 takes the hold away: with the fast switches the voices die out.
        rig.set ("fast12", 1.0f);
        rig.set ("fast34", 1.0f);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 0), 0);
        rig.render (3.0, {}, &midi);
        for (int v = 1; v <= 4; ++v)
            EXPECT_LT (rig.level (v), 0.02f) << "voice " << v;
    }

    // From silence, a hold gate of 0 or an expression of 0 keeps the held voices closed.
    for (const bool useExpression : { false, true })
    {
        VoiceRig rig (48000.0);
        rig.set ("character", 0.0f);
        rig.set ("hold1234", 1.0f);
        juce::MidiBuffer midi;
        if (useExpression)
            midi.addEvent (juce::MidiMessage::controllerEvent (3, 11, 0), 0);
        else
            rig.set ("holdgate", 0.0f);

        const auto out = rig.render (2.0, {}, &midi);
        EXPECT_EQ (audio::peak (out), 0.0f) << (useExpression ? "CC 11" : "holdgate");
        EXPECT_EQ (rig.level (1), 0.0f);
    }
}

TEST (VoiceModel, OffSourceGivesNoModulationWhateverTheDepth)
{
    auto render = [] (int source, float depth)
    {
        VoiceRig rig (48000.0);
        rig.latch (3);
        rig.latch (4);
        rig.set ("modsrc34", (float) source);
        rig.set ("mod34", depth);
        rig.set ("totalfb", 1.0f);
        return rig.render (0.5);
    };

    EXPECT_EQ (render (1, 1.0f), render (1, 0.0f));
    EXPECT_NE (render (0, 1.0f), render (0, 0.0f));  // the same depth through "LFO/CV" does act
}

TEST (VoiceModel, VoicesSourceFollowsThePairRouting)
{
    // Pair p listens, through "Voices", to one sounding pair q; its sound changes exactly when q is
    // the pair the routing names for p. A silent pair's output is exactly 0.
    const int twoLoops[] { 1, 0, 3, 2 };
    const int oneRing[] { 3, 0, 1, 2 };
    const juce::String pairIds[] { "12", "34", "56", "78" };

    for (const bool ring : { false, true })
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
            {
                if (q == p)
                    continue;

                auto render = [&] (int source)
                {
                    VoiceRig rig (44100.0, 256);
                    rig.set ("character", 0.0f);
                    rig.set ("fmstruct", ring ? 1.0f : 0.0f);
                    rig.set ("modsrc" + pairIds[p], (float) source);
                    rig.set ("mod" + pairIds[p], 1.0f);
                    rig.latch (2 * p + 1);
                    rig.latch (2 * q + 2);
                    return rig.render (0.3);
                };

                const bool routed = (ring ? oneRing : twoLoops)[p] == q;
                EXPECT_EQ (render (2) != render (1), routed)
                    << (ring ? "one ring" : "two loops") << ": pair " << pairIds[p] << " listening, pair " << pairIds[q] << " sounding";
            }
}

TEST (VoiceModel, ControlVoltageBeatsTotalFeedbackWhichBeatsTheLfo)
{
    auto render = [] (bool totalFb, bool cv, float lfoA)
    {
        VoiceRig rig (48000.0, 512, true);
        rig.set ("dlymod1", 0.0f);  // keep the LFO out of the delay
        rig.set ("dlymod2", 0.0f);
        rig.set ("lfofreqa", lfoA);
        rig.set ("modsrc12", 0.0f);
        rig.set ("mod12", 0.6f);
        rig.set ("totalfb", totalFb ? 1.0f : 0.0f);
        rig.set ("cvvoices", cv ? 1.0f : 0.0f);
        rig.latch (1);
        rig.latch (2);
        return rig.render (1.0, [] (juce::AudioBuffer<float>& b, int)
        {
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                b.setSample (2, i, 0.6f);
                b.setSample (3, i, 0.6f);
            }
        });
    };

    // With CV routed, neither Total FB nor the LFO matter.
    const auto cv = render (false, true, 0.3f);
    EXPECT_EQ (render (true, true, 0.3f), cv);
    EXPECT_EQ (render (true, true, 0.8f), cv);

    // Without CV, Total FB replaces the LFO.
    const auto feedback = render (true, false, 0.3f);
    EXPECT_EQ (render (true, false, 0.8f), feedback);
    EXPECT_NE (feedback, cv);
    EXPECT_NE (render (false, false, 0.3f), render (false, false, 0.8f));
    EXPECT_NE (render (false, false, 0.3f), feedback);
}

namespace
{
/** The hyper LFO's output after every 16-sample block at 48 kHz. */
std::vector<float> lfoTrace (double seconds, const std::function<void (VoiceRig&)>& setUp)
{
    VoiceRig rig (48000.0, 16);
    setUp (rig);
    internals (*rig.processor).engine.lfoDisplayEnabled = true;
    std::vector<float> trace;
    const int blocks = (int) (seconds * 48000.0 / 16);
    for (int i = 0; i < blocks; ++i)
    {
        rig.render (16.0 / 48000.0);
        trace.push_back (internals (*rig.processor).engine.lfoDisplayValue.load());
    }
    return trace;
}

double fractionWithin (const std::vector<float>& x, float centre, float width)
{
    size_t n = 0;
    for (auto v : x)
        n += std::abs (v - centre) < width ? 1u : 0u;
    return double (n) / double (x.size());
}

/** Mean spacing of upward crossings of 0, in seconds, for a trace at 3000 points per second. */
double meanPeriod (const std::vector<float>& trace, double fromSeconds, double toSeconds)
{
    const double spacing = meanRisingCrossingSpacing (trace, (size_t) (fromSeconds * 3000.0), (size_t) (toSeconds * 3000.0));
    return spacing / 3000.0;
}

struct TempoHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};
} // namespace

TEST (VoiceModel, LfoCombinesBySquaresAndOrMean)
{
    auto setUp = [] (bool andMode)
    {
        return [andMode] (VoiceRig& rig)
        {
            rig.set ("lfofreqa", 0.3f);
            rig.set ("lfofreqb", 0.45f);
            rig.set ("lfoandor", andMode ? 1.0f : 0.0f);
        };
    };

    const auto orTrace = lfoTrace (8.0, setUp (false));
    const auto andTrace = lfoTrace (8.0, setUp (true));

    // OR (mean): plateaus at -1, 0 and +1. AND: only -1 and +1, +1 only while both are high.
    EXPECT_GT (fractionWithin (orTrace, 0.0f, 0.05f), 0.2);
    EXPECT_GT (fractionWithin (orTrace, 1.0f, 0.05f), 0.05);
    EXPECT_GT (fractionWithin (orTrace, -1.0f, 0.05f), 0.05);
    EXPECT_LT (fractionWithin (andTrace, 0.0f, 0.05f), 0.02);
    EXPECT_GT (fractionWithin (andTrace, 1.0f, 0.05f), 0.05);
    EXPECT_GT (fractionWithin (andTrace, -1.0f, 0.05f), 0.4);
    // +1 in AND needs +1 in OR at the same moment (same LFO phases, smoothing aside).
    for (size_t i = 0; i < andTrace.size(); ++i)
        if (andTrace[i] > 0.99f)
        {
            ASSERT_GT (orTrace[i], 0.9f) << "block " << i;
        }
}

TEST (VoiceModel, LfoLinkSpeedsUpBUnlessBIsLockedToTheTempo)
{
    // A at 0.08 Hz starts high for about 3 s; in AND mode the output then follows B alone.
    auto periodOfB = [] (bool link, bool syncB, double bpm = 240.0)
    {
        TempoHead head;
        head.bpm = bpm; // 240: 4 Hz when synced
        const auto trace = lfoTrace (3.0, [&] (VoiceRig& rig)
        {
            rig.processor->setPlayHead (&head);
            rig.set ("lfofreqa", 0.0f);
            rig.set ("lfofreqb", std::log (50.0f) / std::log (1500.0f)); // 4 Hz free
            rig.set ("lfoandor", 1.0f);
            rig.set ("lfolink", link ? 1.0f : 0.0f);
            rig.set ("lfosyncb", syncB ? 1.0f : 0.0f);
        });
        return meanPeriod (trace, 0.2, 2.9);
    };

    EXPECT_NEAR (periodOfB (false, false), 0.25, 0.005);
    EXPECT_NEAR (periodOfB (true, false), 0.25 / 1.5, 0.005);
    EXPECT_NEAR (periodOfB (false, true), 0.25, 0.005);
    EXPECT_NEAR (periodOfB (true, true), 0.25, 0.005);
    // Sync without a valid tempo: B runs free, and LINK speeds it up again.
    EXPECT_NEAR (periodOfB (true, true, 0.0), 0.25 / 1.5, 0.005);
}

TEST (VoiceModel, RendersAreBitIdenticalAfterReset)
{
    VoiceRig rig (48000.0);
    for (int v = 1; v <= 8; ++v)
        rig.latch (v);
    rig.set ("modsrc12", 2.0f);
    rig.set ("mod12", 0.7f);
    rig.set ("modsrc56", 0.0f);
    rig.set ("mod56", 0.5f);
    rig.set ("vibrato", 1.0f);
    rig.set ("dlymod1", 0.6f);
    rig.set ("dlyfb", 0.8f);
    rig.set ("distmix", 0.7f);
    rig.set ("character", 1.0f);

    auto input = [] (juce::AudioBuffer<float>& b, int first)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.3f * std::sin (0.01f * (float) (first + i)));
    };

    const auto first = rig.render (1.0, input);

    // Released (the engine resets) and run again without a new prepare.
    rig.processor->releaseResources();
    rig.renderedSamples = 0;
    EXPECT_EQ (rig.render (1.0, input), first);

    // And once more after a full prepare.
    rig.processor->releaseResources();
    rig.processor->prepareToPlay (48000.0, 512);
    rig.renderedSamples = 0;
    EXPECT_EQ (rig.render (1.0, input), first);

    EXPECT_GT (audio::rms (first), 0.01);
}

TEST (VoiceModel, StaysFiniteUnderExtremeSweepsAndFullScaleInputs)
{
    for (const double rate : hostRates)
    {
        VoiceRig rig (rate, 128, true);
        std::mt19937 gen (7);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        auto& params = rig.processor->parameters;

        for (int block = 0; block < (int) (rate * 3.0) / 128; ++block)
        {
            if (block % 4 == 0)
                for (auto* p : rig.processor->getParameters())
                    if (p != params.getParameter ("midibase"))
                        p->setValueNotifyingHost (unit (gen) < 0.5f ? (unit (gen) < 0.5f ? 0.0f : 1.0f) : unit (gen));

            const auto out = rig.render (128.0 / rate, [&] (juce::AudioBuffer<float>& b, int)
            {
                for (int c = 0; c < b.getNumChannels(); ++c)
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        b.setSample (c, i, unit (gen) < 0.5f ? -1.0f : 1.0f);
            });

            for (auto s : out)
                ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 1.0f) << "block " << block << " at " << rate;
            for (int v = 1; v <= 8; ++v)
                ASSERT_TRUE (std::isfinite (rig.level (v)));
        }
    }
}
