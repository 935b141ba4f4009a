/*
 * Drives SynthEngine as a host would through EngineRig, which owns the parameters, MIDI state,
 * control snapshot and a counting mapping hook, and calls prepare, then updateParameters, then
 * render. To look inside a block, a test puts a MIDI event at a chosen sample and lets the hook
 * read engine state at that moment, through SynthEngineProbe or the public smoothers. EXT IN and
 * CV inputs are filled with sample indices, so a value read back tells which sample or chunk is
 * being processed.
 */
#include "engine/SynthEngine.h"
#include "engine/Taper.h"
#include "support/MidiTestSupport.h"
#include "support/SynthEngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

// These tests watch the engine's frame (rates, chunks, timing, CV, smoothers) and never its sound.

namespace
{
    // NaN and the infinities feed the guard rows of the EXT IN and CV tables.
    constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // Most tests build a fresh rig per case or row, so no engine state carries over from one case
    // to the next.
    struct EngineRig
    {
        TestParameters params;
        SynthEngine engine;
        MidiInputState midiState;
        ControlSnapshot snapshot;
        std::atomic<uint32_t> pending { 0 };
        TestMappingHook hook;
        int hookCalls = 0;

        EngineRig()
        {
            // The hook is the MIDI state's mapping, so each MIDI message the engine handles
            // reaches onMessage. By default it only counts calls in hookCalls; tests replace it to
            // read engine state at an event's position.
            midiState.mapping = &hook;
            hook.onMessage = [this] (const uint8_t*, int, int) { ++hookCalls; return false; };
        }

        /** prepare, then the processor's first updateParameters: the engine runs. */
        void start (double rate, int blockSize)
        {
            // The order matters: the silence test shows the engine only plays once
            // updateParameters follows prepare. A tempo of 0.0 is not a valid host tempo, so
            // tempo-synced LFOs fall back to their free rate.
            engine.prepare (rate, blockSize);
            engine.updateParameters (params.pointers, 0.0);
        }

        void render (juce::AudioBuffer<float>& out, const juce::MidiBuffer& midi = {},
                     const juce::AudioBuffer<float>& in = {}, const juce::AudioBuffer<float>* cv = nullptr,
                     int baseNote = 60)
        {
            // baseNote defaults to 60, which makes note 60 the first pad in tests that don't pass
            // one.
            engine.render (in, out, midi, midiState, snapshot, pending, baseNote, cv);
        }
    };

    // Tests fill with 0.5 so that a render which cleared the buffer (silence) can be told apart
    // from one that wrote to it.
    juce::AudioBuffer<float> filled (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
        return b;
    }

    // hasBeenCleared only reports JUCE's clear flag, so the samples themselves are checked as
    // well.
    bool isAllZero (const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (b.getSample (c, i) != 0.0f)
                    return false;
        return true;
    }

    /** Every channel identical, finite and inside [-1, 1]. */
    void expectSaneOutput (const juce::AudioBuffer<float>& b)
    {
        // Channel 0 is the reference for every channel. An ASSERT inside this void helper returns
        // only from the helper, so the first bad sample stops the scan and the test still fails.
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float v = b.getSample (c, i);
                ASSERT_TRUE (std::isfinite (v) && v >= -1.0f && v <= 1.0f) << "channel " << c << " sample " << i << ": " << v;
                ASSERT_EQ (v, b.getSample (0, i)) << "channel " << c << " sample " << i;
            }
    }

    int juceLatencyForStages (int stages)
    {
        // Arguments: one channel, stages as the number of 2x stages, equiripple half-band FIR,
        // maximum quality off, integer latency on. The latency is rounded to whole samples.
        juce::dsp::Oversampling<float> reference (1, (size_t) stages,
                                                  juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                  false, true);
        reference.initProcessing (256);
        return juce::roundToInt (reference.getLatencyInSamples());
    }
}

//==================================================================================================
TEST (SynthEngineFrame, OversamplingFactorRateAndLatencyPerHostRate)
{
    // Up to four stages JUCE's own constructor builds the same cascade, so its latency is the reference.
    struct Row { double rate; int factor; int stages; };
    // The factor is the smallest power of two that lifts the host rate to at least 176.4 kHz. For
    // example, 8000 × 16 = 128000 falls short, so 8000 Hz takes 32 (256 kHz, five stages), while
    // 48000 Hz takes 4 (192 kHz, two stages).
    const Row rows[] { { 8000, 32, 5 }, { 11025, 16, 4 }, { 22050, 8, 3 }, { 44100, 4, 2 },
                       { 48000, 4, 2 }, { 88200, 2, 1 }, { 96000, 2, 1 }, { 176400, 1, 0 }, { 192000, 1, 0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        SynthEngine engine;
        engine.prepare (row.rate, 256);

        EXPECT_EQ (engine.getOversamplingFactor(), row.factor);
        EXPECT_DOUBLE_EQ (engine.getOversampledRate(), row.rate * row.factor);
        EXPECT_EQ (engine.getBlockSize(), 256);

        // Integer latency: what the host is told is exactly the oversampler's delay.
        EXPECT_DOUBLE_EQ (SynthEngineProbe::oversamplerLatency (engine), (double) engine.getLatencySamples());
        // Beyond four stages only an ordering is checked: the five-stage cascade must delay more
        // than JUCE's four-stage one.
        if (row.stages <= 4)
            EXPECT_EQ (engine.getLatencySamples(), juceLatencyForStages (row.stages));
        else
            EXPECT_GT (engine.getLatencySamples(), juceLatencyForStages (4));
    }
}

TEST (SynthEngineFrame, InvalidRatesChangeNothing)
{
    // Zero, negative, NaN and both infinities.
    const double badRates[] { 0.0, -1.0, std::nan (""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity() };

    for (double bad : badRates)
    {
        SCOPED_TRACE (bad);

        // An engine that was never prepared and is given a bad rate stays at its defaults (no
        // latency, factor 1). It clears any output buffer it is handed.
        EngineRig unprepared;
        unprepared.start (bad, 512);
        EXPECT_EQ (unprepared.engine.getLatencySamples(), 0);
        EXPECT_EQ (unprepared.engine.getOversamplingFactor(), 1);
        auto out = filled (2, 64, 0.5f);
        unprepared.render (out);
        EXPECT_TRUE (out.hasBeenCleared() && isAllZero (out)) << "an engine never prepared stays silent";

        EngineRig running;
        running.start (48000.0, 256);
        const int latency = running.engine.getLatencySamples();
        // A running engine ignores a bad prepare completely. It keeps its 48 kHz factor,
        // oversampled rate, block size 256 (not the 64 asked for) and latency, and it goes on
        // rendering.
        running.engine.prepare (bad, 64);
        EXPECT_EQ (running.engine.getOversamplingFactor(), 4);
        EXPECT_DOUBLE_EQ (running.engine.getOversampledRate(), 192000.0);
        EXPECT_EQ (running.engine.getBlockSize(), 256);
        EXPECT_EQ (running.engine.getLatencySamples(), latency);
        auto out2 = filled (2, 64, 0.5f);
        running.render (out2);
        EXPECT_FALSE (out2.hasBeenCleared()) << "the engine keeps running";
    }
}

TEST (SynthEngineFrame, BlockSizeIsAtLeastOne)
{
    // Zero and negative block sizes are raised to 1, and an 8-sample render must still write valid
    // output.
    for (int requested : { 0, -5 })
    {
        EngineRig rig;
        rig.start (44100.0, requested);
        EXPECT_EQ (rig.engine.getBlockSize(), 1);
        auto out = filled (2, 8, 0.5f);
        rig.render (out);
        EXPECT_FALSE (out.hasBeenCleared());
        expectSaneOutput (out);
    }
}

TEST (SynthEngineFrame, SixStageCapAtVeryLowHostRates)
{
    // Seven or more half-band stages are not designed by JUCE 7.0.5 (it crashes), so rates below
    // 2756.25 Hz stay at factor 64 and run below the usual oversampled rate.
    for (double rate : { 2756.25, 2756.0, 1234.5678, 100.0 })
    {
        SCOPED_TRACE (rate);
        EngineRig rig;
        rig.start (rate, 512);
        // 2756.25 × 64 = 176400 exactly. Any lower rate, such as 1234.5678 Hz (about 79 kHz
        // oversampled), keeps factor 64 and runs below 176.4 kHz.
        EXPECT_EQ (rig.engine.getOversamplingFactor(), 64);
        EXPECT_DOUBLE_EQ (rig.engine.getOversampledRate(), rate * 64.0);
        EXPECT_GT (rig.engine.getLatencySamples(), 0);
        EXPECT_DOUBLE_EQ (SynthEngineProbe::oversamplerLatency (rig.engine), (double) rig.engine.getLatencySamples());

        // The seeded generator gives the same noise input on every run. Over four 512-sample
        // blocks with notes held, the output must stay finite, inside [-1, 1] and identical on
        // both channels.
        juce::Random random (7);
        juce::AudioBuffer<float> in (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                in.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        const auto midi = makeMidi ({ { 0, { 0x90, 60, 100 } }, { 100, { 0x90, 67, 127 } }, { 300, { 0x80, 60, 0 } } });
        for (int block = 0; block < 4; ++block)
        {
            auto out = filled (2, 512, 0.5f);
            rig.render (out, midi, in);
            expectSaneOutput (out);
        }
    }
}

//==================================================================================================
TEST (SynthEngineFrame, LongBlockIsRenderedInChunksOfTheBlockSize)
{
    // EXT IN carries the sample index + 1; while a chunk is rendered the block buffer holds that
    // chunk's mono mix, so a MIDI hook at a known position sees where the chunk starts and ends.
    EngineRig rig;
    rig.start (48000.0, 256);

    // Values start at 1, so chunk start 0 reads as 1 and the start is b[0] − 1.
    juce::AudioBuffer<float> in (1, 1000);
    for (int i = 0; i < 1000; ++i)
        in.setSample (0, i, (float) (i + 1));

    struct Chunk { int start, length; };
    std::vector<Chunk> seen;
    rig.hook.onMessage = [&] (const uint8_t*, int, int)
    {
        // Counts how far the block buffer keeps rising by exactly 1 from its first value: that run
        // is the chunk's length. The loop stops at the buffer's size, so a full chunk never reads
        // past it.
        const float* b = SynthEngineProbe::blockSamples (rig.engine);
        int length = 0;
        while (length < SynthEngineProbe::blockBufferSize (rig.engine) && b[length] == b[0] + (float) length)
            ++length;
        seen.push_back ({ (int) b[0] - 1, length });
        return true;
    };

    // Positions sit on both sides of each chunk boundary, so 255 and 256 must be seen in different
    // chunks.
    const int positions[] { 0, 255, 256, 511, 512, 767, 768, 999 };
    juce::MidiBuffer midi;
    for (int p : positions)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), p);

    juce::AudioBuffer<float> out (2, 1000);
    rig.render (out, midi, in);

    // 1000 = 3 × 256 + 232, so the block is split into three chunks of the block size and a short
    // last chunk of 232. Two events land in each chunk.
    const Chunk expected[] { { 0, 256 }, { 0, 256 }, { 256, 256 }, { 256, 256 },
                             { 512, 256 }, { 512, 256 }, { 768, 232 }, { 768, 232 } };
    ASSERT_EQ (seen.size(), std::size (expected));
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i].start, expected[i].start) << "event at " << positions[i];
        EXPECT_EQ (seen[i].length, expected[i].length) << "event at " << positions[i];
    }
    expectSaneOutput (out);
}

TEST (SynthEngineFrame, ExtInIsTheMeanOfItsChannels)
{
    // Each sample is guarded first: NaN and infinities count as 0, huge finite samples are held at
    // +-1000, so no mix of them overflows.
    struct Row { std::vector<float> channelValues; float expected; };
    // Worked rows: {3e38, 3e38} holds each sample at 1000, so the mean is 1000. {−3.4e38, 0} gives
    // (−1000 + 0)/2 = −500. {NaN, 0.4} counts NaN as 0, giving 0.2. {inf, −inf, 0.3} gives 0.3/3 =
    // 0.1. An input with no channels reads 0.
    const Row rows[] { { { 0.1f, 0.2f, 0.6f }, 0.3f }, { { -0.5f, 0.5f }, 0.0f }, { { 0.8f }, 0.8f }, { {}, 0.0f },
                       { { 3.0e38f, 3.0e38f }, 1000.0f }, { { -3.4e38f, 0.0f }, -500.0f },
                       { { nanValue, 0.4f }, 0.2f }, { { inf, -inf, 0.3f }, 0.1f } };

    for (const auto& row : rows)
    {
        EngineRig rig;
        rig.start (48000.0, 256);
        juce::AudioBuffer<float> in ((int) row.channelValues.size(), 64);
        for (int c = 0; c < in.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (in.getWritePointer (c), row.channelValues[(size_t) c], 64);

        // −99 is outside every expected value, so a hook that never fired fails the check.
        float mix = -99.0f;
        // The note-on at sample 5 makes the hook read index 5 of the block buffer while the first
        // chunk is being rendered.
        rig.hook.onMessage = [&] (const uint8_t*, int, int) { mix = SynthEngineProbe::blockSamples (rig.engine)[5]; return true; };
        juce::AudioBuffer<float> out (2, 64);
        rig.render (out, makeMidi ({ { 5, { 0x90, 60, 1 } } }), in);
        EXPECT_NEAR (mix, row.expected, 1e-6f) << row.channelValues.size() << " channels";
    }
}

TEST (SynthEngineFrame, SilentAndDeafUntilParametersArrive)
{
    EngineRig rig;
    const auto midi = makeMidi ({ { 0, { 0x90, 60, 127 } } });

    // Fills the output, renders a note-on and says whether the engine played (wrote and heard MIDI).
    const auto renderPlays = [&]
    {
        rig.hookCalls = 0;
        auto out = filled (2, 64, 0.5f);
        rig.render (out, midi);
        const bool silent = out.hasBeenCleared() && isAllZero (out);
        // Output and MIDI are tied together: a silent block must also leave the hook uncalled, and
        // a playing block must call it.
        EXPECT_EQ (silent, rig.hookCalls == 0) << "silent blocks handle no MIDI, playing blocks do";
        return ! silent;
    };

    EXPECT_FALSE (renderPlays()) << "before prepare";
    rig.engine.updateParameters (rig.params.pointers, 0.0);
    EXPECT_FALSE (renderPlays()) << "parameters but no prepare";
    // The note-on sent while the engine was not running left pad 1 unpressed.
    EXPECT_EQ (rig.snapshot.midiPressures[0], 0.0f);

    rig.engine.prepare (48000.0, 256);
    EXPECT_FALSE (renderPlays()) << "prepared, no parameters since";
    rig.engine.updateParameters (rig.params.pointers, 0.0);
    EXPECT_TRUE (renderPlays()) << "running";
    EXPECT_GT (rig.snapshot.midiPressures[0], 0.0f);

    // reset stops the engine again until the next updateParameters.
    rig.engine.reset();
    EXPECT_FALSE (renderPlays()) << "after reset";
    rig.engine.updateParameters (rig.params.pointers, 0.0);
    EXPECT_TRUE (renderPlays()) << "running again";
}

// The engine keeps values worked out from the oversampled step (the LFOs' step factors, the voice
// stage's reused results); after a prepare at another rate none of them may be left over.
TEST (SynthEngineFrame, PreparedAgainAtAnotherRateItSoundsAsANewEngine)
{
    // Both rigs get the same patch: all eight latch states on in the snapshot, and the LFOs
    // bending the voices. Any LFO or voice value left over from the earlier rate would therefore
    // show up in the samples.
    const auto patch = [] (EngineRig& rig)
    {
        rig.params.set (ParamIndex::lfofreqa, 0.6f);
        rig.params.set (ParamIndex::lfofreqb, 0.4f);
        rig.params.set (ParamIndex::volume, 0.8f);
        for (int p = 0; p < 4; ++p)
            rig.params.set (ParamIndex::mod (p), 0.5f); // the LFO bends the voices ("LFO/CV" is choice 0)
        for (int k = 0; k < 8; ++k)
        {
            rig.params.set (ParamIndex::tune (k), 0.3f);
            rig.snapshot.latchStates[k] = true;
        }
    };
    const auto renderBlocks = [] (EngineRig& rig, int blocks)
    {
        std::vector<float> samples;
        juce::AudioBuffer<float> out (1, 256);
        for (int b = 0; b < blocks; ++b)
        {
            // Parameters are refreshed before every block, as the processor does, so both rigs see
            // the same update sequence.
            rig.engine.updateParameters (rig.params.pointers, 0.0);
            rig.render (out);
            samples.insert (samples.end(), out.getReadPointer (0), out.getReadPointer (0) + 256);
        }
        return samples;
    };

    EngineRig used, fresh;
    patch (used);
    patch (fresh);
    used.start (44100.0, 256);
    renderBlocks (used, 40);
    // used is prepared again at 96 kHz after 40 blocks at 44.1 kHz. From then on, every sample
    // must equal the fresh engine's exactly, not just nearly.
    used.start (96000.0, 256);
    fresh.start (96000.0, 256);

    const auto a = renderBlocks (used, 40), b = renderBlocks (fresh, 40);
    // Without this check, two silent outputs would pass the comparison.
    EXPECT_GT (*std::max_element (b.begin(), b.end()), 0.0f) << "the patch sounds";
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << "sample " << i;
}

//==================================================================================================
TEST (SynthEngineFrame, CvValuesAreClampedToZeroToOne)
{
    struct Row { float input, expected; };
    // NaN and both infinities map to 0; finite values are clamped into [0, 1].
    const Row rows[] { { 1.7f, 1.0f }, { -0.2f, 0.0f }, { nanValue, 0.0f }, { inf, 0.0f }, { -inf, 0.0f },
                       { 0.25f, 0.25f }, { 1.0f, 1.0f }, { 0.0f, 0.0f } };

    // One rig serves every row, so each row's 16-sample block must replace the previous row's CV
    // value.
    EngineRig rig;
    rig.params.set (ParamIndex::cvvoices, 1.0f);
    rig.params.set (ParamIndex::cvdelay, 1.0f);
    rig.start (48000.0, 256);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.input);
        // Both channels carry the same value, so the voices CV and the delay CV share one
        // expectation.
        auto cv = filled (2, 16, row.input);
        juce::AudioBuffer<float> out (2, 16);
        rig.render (out, {}, {}, &cv);
        EXPECT_EQ (SynthEngineProbe::cvVoices (rig.engine), row.expected);
        EXPECT_EQ (SynthEngineProbe::cvDelay (rig.engine), row.expected);
        expectSaneOutput (out);
    }
}

TEST (SynthEngineFrame, CvSourcesNeedTheirChannelAndSwitch)
{
    struct Row { const char* name; int channels; bool voicesOn, delayOn, voicesActive, delayActive; };
    // The rows show that the voices CV reads channel 0 and the delay CV reads channel 1, each only
    // with its switch on. A source that is not active reads 0.
    const Row rows[] {
        { "no CV buffer", -1, true, true, false, false },
        { "CV buffer without channels", 0, true, true, false, false },
        { "one channel: the delay CV stays off", 1, true, true, true, false },
        { "two channels", 2, true, true, true, true },
        { "voices switched off", 2, false, true, false, true },
        { "delay switched off", 2, true, false, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EngineRig rig;
        rig.params.set (ParamIndex::cvvoices, row.voicesOn ? 1.0f : 0.0f);
        rig.params.set (ParamIndex::cvdelay, row.delayOn ? 1.0f : 0.0f);
        rig.start (48000.0, 256);

        // A channel count of −1 stands for passing no buffer at all (nullptr); 0 means a buffer
        // with no channels.
        auto cv = filled (std::max (row.channels, 0), 16, 0.7f);
        juce::AudioBuffer<float> out (2, 16);
        rig.render (out, {}, {}, row.channels < 0 ? nullptr : &cv);

        EXPECT_EQ (SynthEngineProbe::cvVoicesActive (rig.engine), row.voicesActive);
        EXPECT_EQ (SynthEngineProbe::cvDelayActive (rig.engine), row.delayActive);
        EXPECT_EQ (SynthEngineProbe::cvVoices (rig.engine), row.voicesActive ? 0.7f : 0.0f);
        EXPECT_EQ (SynthEngineProbe::cvDelay (rig.engine), row.delayActive ? 0.7f : 0.0f);
    }
}

TEST (SynthEngineFrame, MidiEventsActAtTheirSamplePositions)
{
    // The voices' CV carries the host sample index / 512, so the hook reads when an event arrives.
    EngineRig rig;
    rig.params.set (ParamIndex::cvvoices, 1.0f);
    rig.start (48000.0, 256);

    // Sample i carries i/512, so 512 × cvVoices at hook time rounds back to the host sample index.
    juce::AudioBuffer<float> cv (1, 512);
    for (int i = 0; i < 512; ++i)
        cv.setSample (0, i, (float) i / 512.0f);

    struct Arrival { int note, sample; };
    std::vector<Arrival> arrivals;
    rig.hook.onMessage = [&] (const uint8_t* data, int, int)
    {
        // data[1] is the note number of the note-on.
        arrivals.push_back ({ data[1], juce::roundToInt (SynthEngineProbe::cvVoices (rig.engine) * 512.0f) });
        return false;
    };

    // Note 60 presses pad 1 at 10, note 61 pad 2 at -3, note 62 pad 3 at 600 (outside the block).
    const auto midi = makeMidi ({ { 10, { 0x90, 60, 127 } }, { -3, { 0x90, 61, 127 } }, { 600, { 0x90, 62, 127 } } });
    juce::AudioBuffer<float> out (2, 512);
    rig.render (out, midi, {}, &cv);

    // The arrivals come in position order. The event at −3 is handled at sample 0, before the one
    // at 10, and the one at 600 lies past the 512-sample block and never reaches the hook.
    ASSERT_EQ (arrivals.size(), 2u);
    EXPECT_EQ (arrivals[0].note, 61);
    EXPECT_EQ (arrivals[0].sample, 0) << "a negative position acts at the first sample";
    EXPECT_EQ (arrivals[1].note, 60);
    EXPECT_EQ (arrivals[1].sample, 10);
    EXPECT_GT (rig.snapshot.midiPressures[0], 0.0f);
    EXPECT_GT (rig.snapshot.midiPressures[1], 0.0f);
    EXPECT_EQ (rig.snapshot.midiPressures[2], 0.0f) << "an event past the block is not handled";
}

TEST (SynthEngineFrame, ZeroSampleBlockHandlesEveryEventAndPublishesNothing)
{
    EngineRig rig;
    rig.start (48000.0, 256);
    // A marker value that a published voice level would overwrite.
    rig.engine.voiceLevels[3].store (0.25f);

    const auto midi = makeMidi ({ { -3, { 0x90, 60, 127 } }, { 0, { 0x90, 61, 127 } }, { 600, { 0x90, 62, 127 } } });
    juce::AudioBuffer<float> out (2, 0);
    // In a zero-length block all three events are handled, including the one at −3 and the one at
    // 600, which a 512-sample block drops.
    rig.render (out, midi);

    EXPECT_EQ (rig.hookCalls, 3);
    for (int pad = 0; pad < 3; ++pad)
        EXPECT_GT (rig.snapshot.midiPressures[pad], 0.0f) << "pad " << pad + 1;
    // With no samples rendered, no level is published and voice 3 keeps its marker.
    EXPECT_EQ (rig.engine.voiceLevels[3].load(), 0.25f);
}

TEST (SynthEngineFrame, OutputWithoutChannelsStillHandlesMidi)
{
    EngineRig rig;
    rig.start (48000.0, 256);
    // No output channels but 300 samples: the events at 20 and 290 must still be handled, and pad
    // 2 ends up pressed.
    juce::AudioBuffer<float> out (0, 300);
    rig.render (out, makeMidi ({ { 20, { 0x90, 60, 127 } }, { 290, { 0x90, 61, 127 } } }), filled (2, 300, 0.3f));
    EXPECT_EQ (rig.hookCalls, 2);
    EXPECT_GT (rig.snapshot.midiPressures[1], 0.0f);
}

TEST (SynthEngineFrame, NewBaseNoteReleasesPadsButKeepsExpression)
{
    EngineRig rig;
    rig.start (48000.0, 256);
    juce::AudioBuffer<float> out (2, 32);
    // 0xB0 with controller 11 and value 64 sets the expression.
    rig.render (out, makeMidi ({ { 0, { 0x90, 60, 127 } }, { 1, { 0xB0, 11, 64 } } }), {}, nullptr, 60);
    ASSERT_GT (rig.snapshot.midiPressures[0], 0.0f);

    rig.render (out, {}, {}, nullptr, 60);
    EXPECT_GT (rig.snapshot.midiPressures[0], 0.0f) << "an unchanged base note changes nothing";

    // A new base note of 72 is taken into the MIDI state and releases pad 1, while the expression
    // gain stays at 64/127.
    rig.render (out, {}, {}, nullptr, 72);
    EXPECT_EQ (rig.midiState.baseNote, 72);
    EXPECT_EQ (rig.snapshot.midiPressures[0], 0.0f);
    EXPECT_FLOAT_EQ (rig.snapshot.expressionGain, 64.0f / 127.0f);
}

//==================================================================================================
namespace
{
    // rampSeconds is the length of the ramp each smoother is expected to run after a parameter
    // change.
    struct SmootherRow
    {
        std::string name;
        SynthEngine::Smoother* smoother;
        double rampSeconds;
    };

    // 8 × 2 + 4 × 2 + 2 × 2 + 13 single smoothers gives the 41 rows the first smoother test
    // asserts. Tune ramps over 0.04 s, the two delay times over 0.002 s, and everything else over
    // 0.02 s.
    std::vector<SmootherRow> allSmoothers (SynthEngine& e)
    {
        std::vector<SmootherRow> rows;
        for (int k = 0; k < 8; ++k)
        {
            rows.push_back ({ "tuneHz " + std::to_string (k), &e.tuneHz[k], 0.04 });
            rows.push_back ({ "sensorLevel " + std::to_string (k), &e.sensorLevel[k], 0.02 });
        }
        for (int p = 0; p < 4; ++p)
        {
            rows.push_back ({ "sharpGain " + std::to_string (p), &e.sharpGain[p], 0.02 });
            rows.push_back ({ "modDepth " + std::to_string (p), &e.modDepth[p], 0.02 });
        }
        for (int q = 0; q < 2; ++q)
        {
            rows.push_back ({ "holdLevel " + std::to_string (q), &e.holdLevel[q], 0.02 });
            rows.push_back ({ "pitchRatio " + std::to_string (q), &e.pitchRatio[q], 0.02 });
        }
        rows.push_back ({ "volumeGain", &e.volumeGain, 0.02 });
        rows.push_back ({ "holdGate", &e.holdGate, 0.02 });
        rows.push_back ({ "lfoRateA", &e.lfoRateA, 0.02 });
        rows.push_back ({ "lfoRateB", &e.lfoRateB, 0.02 });
        rows.push_back ({ "delayTime1", &e.delayTime1, 0.002 });
        rows.push_back ({ "delayTime2", &e.delayTime2, 0.002 });
        rows.push_back ({ "delayMod1", &e.delayMod1, 0.02 });
        rows.push_back ({ "delayMod2", &e.delayMod2, 0.02 });
        rows.push_back ({ "delayFeedback", &e.delayFeedback, 0.02 });
        rows.push_back ({ "delayMix", &e.delayMix, 0.02 });
        rows.push_back ({ "extInGain", &e.extInGain, 0.02 });
        rows.push_back ({ "driveGain", &e.driveGain, 0.02 });
        rows.push_back ({ "distMix", &e.distMix, 0.02 });
        return rows;
    }

    // Every raw parameter gets the same value, switches and choices included.
    void setAll (TestParameters& p, float v)
    {
        for (auto& raw : p.raw)
            raw.store (v);
    }
}

TEST (SynthEngineSmoothers, FirstUpdateJumpsTheSecondRamps)
{
    EngineRig rig;
    // Only prepare here: no updateParameters has happened yet.
    rig.engine.prepare (48000.0, 256); // 192000 Hz oversampled
    const double rate = rig.engine.getOversampledRate();
    const auto rows = allSmoothers (rig.engine);
    ASSERT_EQ (rows.size(), 41u);

    setAll (rig.params, 0.0f);
    // This is the first update after prepare, so every smoother must jump straight to its target
    // rather than ramp.
    rig.engine.updateParameters (rig.params.pointers, 0.0);
    std::vector<float> first;
    for (const auto& row : rows)
    {
        EXPECT_FALSE (row.smoother->isSmoothing()) << row.name << ": the first update after reset jumps";
        first.push_back (row.smoother->getCurrentValue());
    }

    setAll (rig.params, 1.0f);
    rig.engine.updateParameters (rig.params.pointers, 0.0);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        auto& s = *row.smoother;
        // The ramp length in oversampled steps: 0.02 × 192000 = 3840 (7680 for tune, 384 for the
        // delay times). After steps − 1 skips exactly one step remains, which must land on the
        // target and end the ramp.
        const int steps = juce::roundToInt (row.rampSeconds * rate);
        ASSERT_TRUE (s.isSmoothing()) << row.name;
        EXPECT_EQ (s.getCurrentValue(), first[i]) << row.name << " starts from the old value";
        s.skip (steps - 1);
        EXPECT_TRUE (s.isSmoothing()) << row.name << " ramps over " << row.rampSeconds << " s";
        EXPECT_EQ (s.getNextValue(), s.getTargetValue()) << row.name;
        EXPECT_FALSE (s.isSmoothing()) << row.name << " ramps over " << row.rampSeconds << " s";
    }

    // reset keeps the values; the next update jumps again.
    rig.engine.reset();
    setAll (rig.params, 0.5f);
    rig.engine.updateParameters (rig.params.pointers, 0.0);
    for (const auto& row : rows)
    {
        EXPECT_FALSE (row.smoother->isSmoothing()) << row.name;
        EXPECT_EQ (row.smoother->getCurrentValue(), row.smoother->getTargetValue()) << row.name;
    }
}

TEST (SynthEngineSmoothers, ADelayTimeChangeRampsOverAtLeastItsBlock)
{
    // A host changes a parameter once per block: a ramp that ended within 2 ms would make a slow
    // sweep a jump per block. The ramp lasts the block, or 2 ms when the block is shorter. The
    // hook reads the smoother halfway through the block and the test reads it again after it.
    struct Row { int blockSize; int rampSteps; }; // at 192000 Hz oversampled
    // rampSteps = max(4 × blockSize, 384). So 512 gives 2048 and 256 gives 1024, while 64 × 4 =
    // 256 is raised to the 384-step floor (2 ms at 192 kHz).
    const Row rows[] { { 512, 2048 }, { 256, 1024 }, { 64, 384 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.blockSize);
        EngineRig rig;
        rig.params.set (ParamIndex::dlytime1, 0.2f);
        // The rig is prepared for 512, but each row first renders a block of its own size; the
        // expected ramps follow that rendered length, not the prepared one.
        rig.start (48000.0, 512);
        juce::AudioBuffer<float> out (1, row.blockSize);
        rig.render (out);

        auto& s = rig.engine.delayTime1;
        const float from = s.getCurrentValue();
        rig.params.set (ParamIndex::dlytime1, 0.9f);
        rig.engine.updateParameters (rig.params.pointers, 0.0);
        const float to = s.getTargetValue();
        const auto expected = [&] (int hostSamples)
        {
            // A linear ramp advancing four oversampled steps per host sample. For a 64-sample
            // block, the halfway point at 32 host samples is 128/384, a third of the way, and the
            // block's end is 256/384.
            return from + (to - from) * std::min (1.0f, (float) (4 * hostSamples) / (float) row.rampSteps);
        };

        float halfway = -1.0f;
        rig.hook.onMessage = [&] (const uint8_t*, int, int) { halfway = s.getCurrentValue(); return false; };
        // The CC 1 message in mid-block only serves to fire the hook; its value plays no part.
        rig.render (out, makeMidi ({ { row.blockSize / 2, { 0xB0, 1, 0 } } }));

        EXPECT_NEAR (halfway, expected (row.blockSize / 2), 1e-4f);
        EXPECT_NEAR (s.getCurrentValue(), expected (row.blockSize), 1e-4f);
    }
}

TEST (SynthEngineSmoothers, TargetsFollowTheParameterCurves)
{
    EngineRig rig;
    auto& e = rig.engine;
    e.prepare (48000.0, 256);

    struct Case { const char* name; int parameter; float raw; SynthEngine::Smoother* smoother; float expected; };
    // Each case resets first, so the update jumps and the current value equals the curve's target
    // for that one raw value. Every other parameter is at 0.
    const Case cases[] {
        { "tune1 mid", ParamIndex::tune (0), 0.5f, &e.tuneHz[0], 150.0f },
        { "tune2 top", ParamIndex::tune (1), 1.0f, &e.tuneHz[1], 1500.0f },
        { "tune3 mid", ParamIndex::tune (2), 0.5f, &e.tuneHz[2], 300.0f },
        { "tune6 mid", ParamIndex::tune (5), 0.5f, &e.tuneHz[5], 300.0f },
        { "tune7 mid", ParamIndex::tune (6), 0.5f, &e.tuneHz[6], 600.0f },
        { "tune8 bottom", ParamIndex::tune (7), 0.0f, &e.tuneHz[7], 60.0f },
        { "sensor4", ParamIndex::sensor (3), 0.3f, &e.sensorLevel[3], 0.3f },
        { "sharp12 top", ParamIndex::sharp (0), 1.0f, &e.sharpGain[0], 21.0f },
        { "sharp56 mid", ParamIndex::sharp (2), 0.5f, &e.sharpGain[2], 1.0f + 20.0f * taperCurve (0.5f) },
        { "mod12 top", ParamIndex::mod (0), 1.0f, &e.modDepth[0], 200.0f },
        { "mod34 top", ParamIndex::mod (1), 1.0f, &e.modDepth[1], 400.0f },
        { "mod56 half", ParamIndex::mod (2), 0.5f, &e.modDepth[2], 100.0f },
        { "mod78 top", ParamIndex::mod (3), 1.0f, &e.modDepth[3], 800.0f },
        { "hold5678 mid", ParamIndex::hold (1), 0.5f, &e.holdLevel[1], taperCurve (0.5f) },
        { "pitch1234 at 0.9", ParamIndex::pitch (0), 0.9f, &e.pitchRatio[0], 1.0f },
        { "pitch5678 at 0.4", ParamIndex::pitch (1), 0.4f, &e.pitchRatio[1], 0.5f },
        { "volume top", ParamIndex::volume, 1.0f, &e.volumeGain, 1.0f },
        { "holdgate", ParamIndex::holdgate, 0.25f, &e.holdGate, 0.25f },
        { "lfofreqa bottom", ParamIndex::lfofreqa, 0.0f, &e.lfoRateA, 0.08f },
        { "lfofreqb top", ParamIndex::lfofreqb, 1.0f, &e.lfoRateB, 120.0f },
        { "dlytime1 bottom", ParamIndex::dlytime1, 0.0f, &e.delayTime1, 0.031f },
        { "dlytime2 top", ParamIndex::dlytime2, 1.0f, &e.delayTime2, 1.161f },
        { "dlymod1 top", ParamIndex::dlymod1, 1.0f, &e.delayMod1, 0.5f },
        { "dlymod2 mid", ParamIndex::dlymod2, 0.5f, &e.delayMod2, 0.5f * taperCurve (0.5f) },
        { "dlyfb top", ParamIndex::dlyfb, 1.0f, &e.delayFeedback, 1.9f },
        { "dlymix", ParamIndex::dlymix, 0.4f, &e.delayMix, 0.4f },
        { "extingain mid", ParamIndex::extingain, 0.5f, &e.extInGain, 1.0f },
        { "distdrive top", ParamIndex::distdrive, 1.0f, &e.driveGain, 41.0f },
        { "distmix mid", ParamIndex::distmix, 0.5f, &e.distMix, taperCurve (0.5f) },
    };

    for (const auto& c : cases)
    {
        e.reset();
        setAll (rig.params, 0.0f);
        rig.params.set (c.parameter, c.raw);
        e.updateParameters (rig.params.pointers, 0.0);
        // The tolerance is relative (1e-5 of the target) plus a small absolute floor.
        EXPECT_NEAR (c.smoother->getCurrentValue(), c.expected, std::abs (c.expected) * 1e-5f + 1e-6f) << c.name;
    }

    // Tempo sync: one LFO cycle per beat with a valid host tempo, the free rate without one.
    for (const double bpm : { 120.0, 0.0, -10.0, std::nan ("") })
    {
        e.reset();
        setAll (rig.params, 0.0f);
        rig.params.set (ParamIndex::lfosynca, 1.0f);
        // 120 bpm gives 120/60 = 2 cycles per second. Tempos of 0, negative or NaN fall back to
        // lfofreqa's free rate at raw 0, which is 0.08 Hz.
        e.updateParameters (rig.params.pointers, bpm);
        EXPECT_FLOAT_EQ (e.lfoRateA.getCurrentValue(), bpm == 120.0 ? 2.0f : 0.08f) << "bpm " << bpm;
        // setAll left lfosyncb at 0, so LFO B ignores the tempo.
        EXPECT_FLOAT_EQ (e.lfoRateB.getCurrentValue(), 0.08f) << "lfosyncb is off";
    }
}

TEST (SynthEngineSmoothers, AdvanceOncePerOversampledSample)
{
    EngineRig rig;
    rig.start (48000.0, 256); // factor 4, the sensor ramp is 3840 oversampled samples
    rig.params.set (ParamIndex::sensor (0), 1.0f);
    rig.engine.updateParameters (rig.params.pointers, 0.0);

    juce::AudioBuffer<float> out (2, 100);
    rig.render (out);
    // 100 host samples × factor 4 = 400 oversampled steps of a 3840-step ramp (0.02 s × 192000)
    // from 0 towards 1, so the value is 400/3840 ≈ 0.104.
    EXPECT_NEAR (rig.engine.sensorLevel[0].getCurrentValue(), 400.0f / 3840.0f, 1e-5f);
}
