/*
 * Tests NimbraProcessor as a host drives it: fixed plug-in answers, accepted bus layouts, host
 * tempo and output peak, how Ext In and CV In reach the engine, reported latency and the bypass
 * path, MIDI latches, host notifications, blocks that must not allocate, and bad blocks, MIDI and
 * host values. Most tests read private state through internals() and SynthEngineProbe, and render
 * blocks sized by makeBlockBuffer. The latch tests rest on a protocol between threads.
 * processBlock sets bits in pendingLatchToggles, and applyPendingLatchToggles moves them onto the
 * latch parameters between two increments of programChangeCounter. An odd counter lets the audio
 * thread tell a write in progress from a released latch.
 */
#include "plugin/NimbraProcessor.h"
#include "plugin/PresetTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/MidiTestSupport.h"
#include "support/ProcessorTestSupport.h"
#include "support/SynthEngineProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>
#include "support/BufferChecks.h"
#include "support/ProcessorInternals.h"

namespace
{
    using Host = juce::PluginHostType;
    using Set = juce::AudioChannelSet;


    /** Counts the host notifications of non-parameter state changes. */
    struct StateChangeCounter : juce::AudioProcessorListener
    {
        // Counts only changes flagged as non-parameter state; parameter callbacks are ignored.
        int stateChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Adds 1 per callback with nonParameterStateChanged set, so one report for two edits shows
        // up as 1, not 2.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { stateChanges += d.nonParameterStateChanged ? 1 : 0; }
    };

    // A note-on on channel 1 at velocity 100, placed at the given sample offset of the block.
    juce::MidiBuffer noteOn (int note, int position = 0)
    {
        return makeMidi ({ { position, { 0x90, (uint8_t) note, 100 } } });
    }

    /** The value the host was last told for each parameter. */
    struct LastAnnounced : juce::AudioProcessorListener
    {
        // Registers itself on construction and removes itself on destruction, so it must be
        // destroyed before the processor.
        explicit LastAnnounced (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~LastAnnounced() override { processor.removeListener (this); }
        // Each report overwrites that parameter's entry, so values holds the latest value the host
        // was told.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[(size_t) index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& processor;
        // -1 marks a parameter never reported, since normalised values lie in 0..1.
        std::vector<float> values = std::vector<float> (parameterIds.size(), -1.0f);
    };
}

//==================================================================================================
TEST (NimbraProcessor, FixedAnswers)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    EXPECT_EQ (processor.getName(), "Quillmar");
    // An infinite tail tells the host the output may go on with no input.
    EXPECT_EQ (processor.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 5);
    processor.changeProgramName (0, "Renamed");
    // Renaming is ignored, so program names stay as built.
    EXPECT_NE (processor.getProgramName (0), "Renamed");

    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    // Input bus 0 is Ext In and input bus 1 is CV In; the routing and bypass tests below fill the
    // buses in that order.
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Ext In");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "CV In");
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled()) << "CV In starts disabled";
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), Set::stereo());
}

TEST (NimbraProcessor, BusLayouts)
{
    struct Row { const char* name; std::vector<Set> inputs, outputs; bool supported; };
    // The accepted rows have two input buses that are mono, stereo or disabled and one mono or
    // stereo output; 5.1 on any bus, an input bus count other than two, a disabled output or a
    // second output bus are refused.
    const Row rows[] {
        { "stereo, CV In off", { Set::stereo(), Set::disabled() }, { Set::stereo() }, true },
        { "mono, CV In off", { Set::mono(), Set::disabled() }, { Set::mono() }, true },
        { "stereo with stereo CV In", { Set::stereo(), Set::stereo() }, { Set::stereo() }, true },
        { "mono CV In, mono output", { Set::stereo(), Set::mono() }, { Set::mono() }, true },
        { "no Ext In", { Set::disabled(), Set::disabled() }, { Set::stereo() }, true },
        { "5.1 output", { Set::stereo(), Set::disabled() }, { Set::create5point1() }, false },
        { "5.1 CV In", { Set::stereo(), Set::create5point1() }, { Set::stereo() }, false },
        { "5.1 Ext In", { Set::create5point1(), Set::disabled() }, { Set::stereo() }, false },
        { "third input bus", { Set::stereo(), Set::disabled(), Set::stereo() }, { Set::stereo() }, false },
        { "one input bus", { Set::stereo() }, { Set::stereo() }, false },
        { "disabled output", { Set::stereo(), Set::disabled() }, { Set::disabled() }, false },
        { "second output bus", { Set::stereo(), Set::disabled() }, { Set::stereo(), Set::stereo() }, false },
    };

    NimbraProcessor processor (Host::UnknownHost, {});
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : row.inputs)
            layout.inputBuses.add (s);
        for (const auto& s : row.outputs)
            layout.outputBuses.add (s);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), row.supported) << row.name;
    }

    // A refused request through the host's door leaves the layout as it was, and blocks still run.
    auto surround = mainLayout (false);
    // Swapping the main layout's output for 5.1 gives a layout that the table above refuses.
    surround.outputBuses.getReference (0) = Set::create5point1();
    EXPECT_FALSE (processor.setBusesLayout (surround));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor.setBusesLayout (mainLayout (true)));
    // With CV In enabled, the stereo Ext In and stereo CV In give four input channels.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 4);
    processor.prepareToPlay (48000.0, 128);
    auto buffer = makeBlockBuffer (processor, 128);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // A block rendered after the refused request and the accepted one must still produce only
    // finite samples.
    EXPECT_TRUE (allFinite (buffer));
}

TEST (NimbraProcessor, HostTempo)
{
    using PositionInfo = juce::AudioPlayHead::PositionInfo;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    // Each row first renders with a valid 120 BPM play head, so a row that ends at 0 proves that
    // hostBpm was reset rather than left at the previous value.
    struct Row { const char* name; bool hasHead, hasPosition; juce::Optional<double> bpm; double expected; };
    // A negative, NaN, infinite or absent tempo, a missing position and a missing play head all
    // end at 0; only a finite positive tempo is kept.
    const Row rows[] {
        { "120 BPM", true, true, 120.0, 120.0 },
        { "zero", true, true, 0.0, 0.0 },
        { "negative", true, true, -90.0, 0.0 },
        { "NaN", true, true, nan, 0.0 },
        { "infinite", true, true, inf, 0.0 },
        { "position without tempo", true, true, juce::nullopt, 0.0 },
        { "no position", true, false, juce::nullopt, 0.0 },
        { "no play head", false, false, juce::nullopt, 0.0 },
    };

    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (44100.0, 64);
    auto buffer = makeBlockBuffer (processor, 64);
    juce::MidiBuffer midi;
    FakePlayHead tempo120 (120.0);

    for (const auto& row : rows)
    {
        processor.setPlayHead (&tempo120);
        processor.processBlock (buffer, midi);
        ASSERT_EQ (processor.hostBpm.load(), 120.0);

        FakePlayHead head;
        if (row.hasPosition)
        {
            PositionInfo info;
            info.setBpm (row.bpm);
            head.position = info;
        }
        processor.setPlayHead (row.hasHead ? &head : nullptr);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (processor.hostBpm.load(), row.expected) << row.name;
    }
    // The local play heads are destroyed before the processor, so the processor's pointer is
    // cleared first.
    processor.setPlayHead (nullptr);
}

TEST (NimbraProcessor, OutputPeakIsChannelZerosLargestMagnitude)
{
    // The voices are silent for now, so the peak step is checked on its own and the wiring below.
    struct Row { const char* name; int channels, samples; float low, high, otherChannel; bool markCleared; float expected; };
    // Channel 0 holds a straight ramp from low to high, so the peak is the larger end magnitude:
    // -0.8..0.5 gives 0.8, and -0.2..0.6 gives 0.6.
    const Row rows[] {
        { "spanning -0.8..0.5", 2, 64, -0.8f, 0.5f, 0.0f, false, 0.8f },
        { "spanning -0.2..0.6", 2, 64, -0.2f, 0.6f, 0.0f, false, 0.6f },
        { "only channel 0 counts", 2, 64, -0.1f, 0.3f, 0.95f, false, 0.3f },
        { "marked cleared", 2, 64, 0.0f, 0.0f, 0.0f, true, 0.0f },
        { "no channel", 0, 64, 0.0f, 0.0f, 0.0f, false, 0.0f },
        { "no sample", 2, 0, 0.0f, 0.0f, 0.0f, false, 0.0f },
    };

    for (const auto& row : rows)
    {
        juce::AudioBuffer<float> out (row.channels, row.samples);
        // Buffers with no channel or no sample are left as built, and measureOutputPeak must
        // return 0 for them.
        if (row.markCleared)
            out.clear();
        else if (row.channels > 0 && row.samples > 0)
        {
            out.clear();
            for (int i = 0; i < row.samples; ++i)
                out.setSample (0, i, row.low + (row.high - row.low) * (float) i / (float) (row.samples - 1));
            // In one row channel 1 holds 0.95, above channel 0's peak, to show that it is ignored.
            juce::FloatVectorOperations::fill (out.getWritePointer (1), row.otherChannel, row.samples);
        }
        EXPECT_FLOAT_EQ (NimbraProcessor::measureOutputPeak (out), row.expected) << row.name;
    }

    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 256);
    // A stale 0.7 that processBlock must replace with the peak measured from this block.
    processor.outputPeak.store (0.7f);
    auto buffer = makeBlockBuffer (processor, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.outputPeak.load(), NimbraProcessor::measureOutputPeak (buffer));
}

//==================================================================================================
TEST (NimbraProcessor, CvRouting)
{
    // Ext In carries 0.25 / 0.75 (mono mix 0.5), CV In 0.3 / 0.6. A mapping hook at sample 5 reads
    // what the engine received.
    struct Row
    {
        const char* name;
        Host::HostType host;
        bool extInEnabled, cvInEnabled, voicesOn, delayOn;
        float mix;
        bool voicesActive; float voices;
        bool delayActive; float delay;
    };
    // mix is sample 5 of the engine's block input, and voices and delay are the CV values the
    // engine holds with their active flags. For an ordinary host, CV In supplies the CV (0.3, 0.6)
    // and Ext In stays audio with the mono mix (0.25 + 0.75) / 2 = 0.5. For the host types that
    // take CV on Ext In, a switched-on source reads Ext In channel 0 (0.25) or channel 1 (0.75)
    // and the audio mix becomes 0, unless Ext In is disabled, in which case CV In supplies it.
    const Row rows[] {
        { "another host, CV In on", Host::UnknownHost, true, true, true, true, 0.5f, true, 0.3f, true, 0.6f },
        { "another host, CV In off: no CV, Ext In stays audio", Host::Reaper, true, false, true, true, 0.5f, false, 0.0f, false, 0.0f },
        { "Live, voices CV: Ext In becomes the CV", Host::AbletonLive11, true, false, true, false, 0.0f, true, 0.25f, false, 0.0f },
        { "Live, delay CV only", Host::AbletonLive11, true, true, false, true, 0.0f, false, 0.0f, true, 0.75f },
        { "Live, both CV off: Ext In is audio", Host::AbletonLive11, true, true, false, false, 0.5f, false, 0.0f, false, 0.0f },
        { "Live without Ext In: CV In is the CV", Host::AbletonLive11, false, true, true, true, 0.0f, true, 0.3f, true, 0.6f },
        { "Live 6", Host::AbletonLive6, true, false, true, true, 0.0f, true, 0.25f, true, 0.75f },
        { "Live 10", Host::AbletonLive10, true, false, true, true, 0.0f, true, 0.25f, true, 0.75f },
        { "Live, any version", Host::AbletonLiveGeneric, true, false, true, false, 0.0f, true, 0.25f, false, 0.0f },
        { "Bitwig is not Live", Host::BitwigStudio, true, false, true, false, 0.5f, false, 0.0f, false, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        NimbraProcessor processor (row.host, {});
        ASSERT_TRUE (processor.setBusesLayout (mainLayout (row.cvInEnabled, row.extInEnabled)));
        setPlainValue (processor, "cvvoices", row.voicesOn ? 1.0f : 0.0f);
        setPlainValue (processor, "cvdelay", row.delayOn ? 1.0f : 0.0f);
        processor.prepareToPlay (48000.0, 64);

        // The hook runs for the note-on placed at sample 5, so it captures the engine's state
        // while the block is being processed.
        TestMappingHook hook;
        float mix = -1.0f, voices = -1.0f, delay = -1.0f;
        bool voicesActive = false, delayActive = false;
        hook.onMessage = [&] (const uint8_t*, int, int)
        {
            const auto& e = internals (processor).engine;
            mix = SynthEngineProbe::blockSamples (e)[5];
            voices = SynthEngineProbe::cvVoices (e);
            delay = SynthEngineProbe::cvDelay (e);
            voicesActive = SynthEngineProbe::cvVoicesActive (e);
            delayActive = SynthEngineProbe::cvDelayActive (e);
            return true;
        };
        // The hook replaces the processor's mapping for this block only; it is restored before the
        // hook goes out of scope.
        internals (processor).midiInputState.mapping = &hook;

        auto buffer = makeBlockBuffer (processor, 64);
        fillBus (processor, buffer, true, 0, { 0.25f, 0.75f });
        fillBus (processor, buffer, true, 1, { 0.3f, 0.6f });
        // The note sits at sample 5, which is the sample the hook reads from the engine's block.
        auto midi = noteOn (60, 5);
        processor.processBlock (buffer, midi);

        EXPECT_FLOAT_EQ (mix, row.mix);
        EXPECT_EQ (voicesActive, row.voicesActive);
        EXPECT_FLOAT_EQ (voices, row.voices);
        EXPECT_EQ (delayActive, row.delayActive);
        EXPECT_FLOAT_EQ (delay, row.delay);
        internals (processor).midiInputState.mapping = &processor.midiMapping;
    }
}

TEST (NimbraProcessor, PrepareReportsTheEnginesLatency)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    // The reported latency must follow the engine at each rate, including after a move to a lower
    // rate.
    for (double rate : { 44100.0, 96000.0, 176400.0, 22050.0 })
    {
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), internals (processor).engine.getLatencySamples()) << rate;
    }
    EXPECT_EQ (processor.getLatencySamples(), internals (processor).engine.getLatencySamples());
    EXPECT_GT (processor.getLatencySamples(), 0);
}

// Bypassed, EXT IN comes out late by exactly the latency the host compensates for, across blocks
// of any size, and nothing else sounds.
TEST (NimbraProcessor, BypassPassesExtInThroughDelayedByTheReportedLatency)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 512);
    const int latency = processor.getLatencySamples();
    ASSERT_GT (latency, 0);

    // The signal is 0 before sample 0 and otherwise counts 1..97 in steps of 0.01, negated on
    // channel 1, so any shift in time or swap of channels produces a different value.
    const auto input = [] (int n, int ch) { return n < 0 ? 0.0f : (float) ((n % 97) + 1) * (ch == 0 ? 0.01f : -0.01f); };
    int sent = 0;
    // Blocks smaller than, equal to and larger than the latency make delayed samples cross block
    // boundaries in different ways.
    for (int blockSize : { 7, 512, 1, latency, 300 })
    {
        auto buffer = makeBlockBuffer (processor, blockSize);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, ch < 2 ? input (sent + i, ch) : 0.5f);
        juce::MidiBuffer midi;
        processor.processBlockBypassed (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), input (sent + i - latency, ch)) << "block of " << blockSize << ", channel " << ch << ", sample " << i;
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            EXPECT_EQ (buffer.getMagnitude (ch, 0, blockSize), 0.0f);
        // sent is the absolute position of the next block's first sample.
        sent += blockSize;
    }
}

// Bypassed, EXT IN reaches the outputs as the instrument would play it, late by the reported
// latency: a mono EXT IN on every output, a stereo one side by side, or its mean on a mono
// output. Without EXT IN, or in Live while it carries CV, the outputs are silent. Every other
// channel of the block is silent, and no bypassed block allocates.
TEST (NimbraProcessor, BypassPutsExtInOnTheOutputsAsTheInstrumentMapsIt)
{
    // Which Ext In channel, the mean of both, or silence each output channel must carry.
    enum Source { left, right, mean, silence };
    struct Row
    {
        const char* name;
        Host::HostType host;
        const char* cvSwitch;   // switched on, or none
        Set extIn, output;
        double rate;
        std::vector<Source> outputs;
    };
    // A CV switch silences the bypass only for a host type that takes CV on Ext In; for another
    // host, or with no switch on, Ext In passes through.
    const Row rows[] {
        { "mono in, stereo out", Host::UnknownHost, nullptr, Set::mono(), Set::stereo(), 48000.0, { left, left } },
        { "mono in, mono out", Host::UnknownHost, nullptr, Set::mono(), Set::mono(), 48000.0, { left } },
        { "stereo in, stereo out", Host::UnknownHost, nullptr, Set::stereo(), Set::stereo(), 48000.0, { left, right } },
        { "stereo in, mono out", Host::UnknownHost, nullptr, Set::stereo(), Set::mono(), 48000.0, { mean } },
        { "no Ext In", Host::UnknownHost, nullptr, Set::disabled(), Set::stereo(), 48000.0, { silence, silence } },
        { "Live, Ext In carries the voices' CV", Host::AbletonLive11, "cvvoices", Set::stereo(), Set::stereo(), 48000.0, { silence, silence } },
        { "Live, a mono Ext In carries the delay's CV", Host::AbletonLive11, "cvdelay", Set::mono(), Set::stereo(), 48000.0, { silence, silence } },
        { "Live, no CV source on: Ext In is audio", Host::AbletonLive11, nullptr, Set::mono(), Set::stereo(), 48000.0, { left, left } },
        { "another host: a CV source leaves Ext In audio", Host::Reaper, "cvvoices", Set::stereo(), Set::stereo(), 48000.0, { left, right } },
        { "192 kHz, where there is no latency", Host::UnknownHost, nullptr, Set::mono(), Set::stereo(), 192000.0, { left, left } },
    };

    const auto input = [] (int n, int ch)
    {
        // Channel 1 uses another period (89) and sign, so left, right and their mean are all
        // distinct values.
        return n < 0 ? 0.0f : ch == 0 ? (float) ((n % 97) + 1) * 0.01f : (float) ((n % 89) + 1) * -0.005f;
    };
    const auto expected = [&input] (Source source, int n)
    {
        switch (source)
        {
            case left:    return input (n, 0);
            case right:   return input (n, 1);
            case mean:    return (input (n, 0) + input (n, 1)) * 0.5f;
            case silence: break;
        }
        return 0.0f;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        NimbraProcessor processor (row.host, {});
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.extIn);
        layout.inputBuses.add (Set::disabled());
        layout.outputBuses.add (row.output);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        if (row.cvSwitch != nullptr)
            setPlainValue (processor, row.cvSwitch, 1.0f);
        processor.prepareToPlay (row.rate, 512);
        const int latency = processor.getLatencySamples();
        // Latency is expected only below 176.4 kHz, so the 192 kHz row runs with none and the
        // output lines up with the input.
        ASSERT_EQ (latency > 0, row.rate < 176400.0);

        int sent = 0;
        // latency + 1 gives a block one sample longer than the delay, or a one-sample block when
        // there is no latency.
        for (int blockSize : { 7, 512, latency + 1, 300 })
        {
            // Channels past EXT IN's start with a value that must not come out.
            auto buffer = makeBlockBuffer (processor, blockSize);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, ch < row.extIn.size() ? input (sent + i, ch) : 0.5f);
            juce::MidiBuffer midi;
            // Counts heap allocations inside processBlockBypassed only; the count is checked only
            // where the counter can observe allocations.
            AllocationCounter::Scope scope;
            processor.processBlockBypassed (buffer, midi);
            const auto allocations = scope.count();
            if (AllocationCounter::isAvailable())
            {
                EXPECT_EQ (allocations, 0u);
            }

            ASSERT_EQ (processor.getTotalNumOutputChannels(), (int) row.outputs.size());
            int wrong = 0;
            juce::String first;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    // Channels beyond the output count are expected to be silent, which covers the
                    // 0.5 placed on the extra input channels.
                    const auto source = ch < (int) row.outputs.size() ? row.outputs[(size_t) ch] : silence;
                    const float want = expected (source, sent + i - latency);
                    // Only the first mismatch is described, so a wrong block gives one readable
                    // message rather than thousands of failures.
                    if (std::abs (buffer.getSample (ch, i) - want) > 1.0e-7f && wrong++ == 0)
                        first << "channel " << ch << ", sample " << i << ": " << buffer.getSample (ch, i) << " instead of " << want;
                }
            EXPECT_EQ (wrong, 0) << "in the block of " << blockSize << ", first " << first;
            sent += blockSize;
        }
    }
}

TEST (NimbraProcessor, VeryLowHostRatesPrepareAndRender)
{
    // A VST3 validator prepares at about 1234.6 Hz; the oversampler stops at six stages there.
    for (double rate : { 1234.5678, 100.0 })
    {
        SCOPED_TRACE (rate);
        NimbraProcessor processor (Host::UnknownHost, {});
        processor.prepareToPlay (rate, 512);
        // Both rates expect a factor of 64, which is the limit the comment above describes.
        EXPECT_EQ (internals (processor).engine.getOversamplingFactor(), 64);
        EXPECT_GT (processor.getLatencySamples(), 0);
        EXPECT_EQ (processor.getLatencySamples(), internals (processor).engine.getLatencySamples());

        // A fixed seed makes a failure repeat, and the input covers -1..1 on all channels.
        juce::Random random (3);
        for (int block = 0; block < 4; ++block)
        {
            auto buffer = makeBlockBuffer (processor, 512);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            // Notes at 0 and 200 and channel pressure at 400 keep the engine active across the
            // block at these rates.
            auto midi = makeMidi ({ { 0, { 0x90, 60, 127 } }, { 200, { 0x90, 64, 90 } }, { 400, { 0xD0, 120 } } });
            processor.processBlock (buffer, midi);
            EXPECT_TRUE (allFinite (buffer));
            EXPECT_TRUE (std::isfinite (processor.outputPeak.load()));
        }
    }
}

TEST (NimbraProcessor, ReleaseAndPrepareResetTheAudioState)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 128);
    FakePlayHead head (100.0);
    processor.setPlayHead (&head);
    auto buffer = makeBlockBuffer (processor, 128);
    // Note 60 presses pad 1 and CC 11 at 20 moves the expression gain away from 1, so the release
    // has state to undo.
    auto midi = makeMidi ({ { 0, { 0x90, 60, 127 } }, { 1, { 0xB0, 11, 20 } } });
    processor.processBlock (buffer, midi);
    ASSERT_GT (internals (processor).controlSnapshot.midiPressures[0], 0.0f);
    processor.outputPeak.store (0.5f);

    processor.releaseResources();
    // releaseResources must clear the tempo, the peak, the pad pressures, the expression gain and
    // the held notes.
    EXPECT_EQ (processor.hostBpm.load(), 0.0);
    EXPECT_EQ (processor.outputPeak.load(), 0.0f);
    EXPECT_EQ (internals (processor).controlSnapshot.midiPressures[0], 0.0f);
    EXPECT_EQ (internals (processor).controlSnapshot.expressionGain, 1.0f);
    EXPECT_FALSE (internals (processor).midiInputState.channels[0][0].held);

    processor.prepareToPlay (96000.0, 128);
    // At 96 kHz the engine chooses a factor of 2, which shows that prepare configured it again for
    // the new rate.
    EXPECT_EQ (internals (processor).engine.getOversamplingFactor(), 2);
    EXPECT_EQ (processor.hostBpm.load(), 0.0);
    // head is destroyed before processor, so the pointer is cleared first.
    processor.setPlayHead (nullptr);
}

TEST (NimbraProcessor, UiPreferencesNotifyTheHost)
{
    StateChangeCounter listener;

    NimbraProcessor processor (Host::UnknownHost, {});
    EXPECT_TRUE (processor.tooltipsEnabled.load());
    EXPECT_FALSE (processor.lfoChartVisible.load());
    processor.addListener (&listener);
    // One call that changes both preferences, tooltips off and chart on, must report only one
    // state change.
    processor.setUiPreferences (false, true);
    EXPECT_FALSE (processor.tooltipsEnabled.load());
    EXPECT_TRUE (processor.lfoChartVisible.load());
    EXPECT_EQ (listener.stateChanges, 1);
    processor.removeListener (&listener);
}

//==================================================================================================
TEST (NimbraProcessorLatch, ApplyingNothingLeavesTheCounter)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    // With no bits pending, apply must not touch programChangeCounter, so it stays at 0.
    processor.applyPendingLatchToggles();
    EXPECT_EQ (internals (processor).programChangeCounter.load(), 0);
}

TEST (NimbraProcessorLatch, MidiLatchNoteReachesTheParameter)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 64);
    auto buffer = makeBlockBuffer (processor, 64);

    // Here latch k is note 47 + k: 48 is latch 1, 50 latch 3 and 55 latch 8.
    auto midi = makeMidi ({ { 3, { 0x90, 50, 100 } } }); // latch 3
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[2]) << "audible within the block";
    // Bit k - 1 of pendingLatchToggles records a flip of latch k, so latch 3 sets 0b100.
    EXPECT_EQ (internals (processor).pendingLatchToggles.load(), 0b100u);
    EXPECT_EQ (rawValue (processor, "latch3"), 0.0f) << "the parameter waits for the message thread";
    EXPECT_TRUE (midi.isEmpty()) << "the processor passes no MIDI through";

    processor.processBlock (buffer, midi);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[2]) << "the pending bit keeps it on";

    processor.applyPendingLatchToggles();
    EXPECT_EQ (rawValue (processor, "latch3"), 1.0f);
    EXPECT_EQ (internals (processor).pendingLatchToggles.load(), 0u);
    // Apply wraps its write in two increments of programChangeCounter, taking it from 0 to 2.
    EXPECT_EQ (internals (processor).programChangeCounter.load(), 2);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[2]) << "now the parameter carries it";

    // Pressing latch 3 again flips it off in the snapshot at once, before the parameter follows.
    midi = makeMidi ({ { 0, { 0x90, 50, 100 } } });
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (internals (processor).controlSnapshot.latchStates[2]);
    processor.applyPendingLatchToggles();
    EXPECT_EQ (rawValue (processor, "latch3"), 0.0f);
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (internals (processor).controlSnapshot.latchStates[2]);

    // The snapshot follows the parameter when nothing is pending (host automation, programs).
    setPlainValue (processor, "latch7", 1.0f);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[6]);
}

TEST (NimbraProcessorLatch, BlockBetweenTheTwoIncrementsKeepsThePreviousLatches)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 64);
    auto buffer = makeBlockBuffer (processor, 64);
    juce::MidiBuffer none;

    auto press = makeMidi ({ { 0, { 0x90, 48, 100 } } }); // latch 1
    processor.processBlock (buffer, press);
    ASSERT_TRUE (internals (processor).controlSnapshot.latchStates[0]);

    // The message thread's applyPendingLatchToggles, stopped after taking the bits but before
    // writing the parameter: parameter off, nothing pending.
    internals (processor).programChangeCounter.fetch_add (1);
    const uint32_t taken = internals (processor).pendingLatchToggles.exchange (0);
    ASSERT_EQ (taken, 1u);
    // The counter is now odd, so the block keeps its last snapshot rather than reading a parameter
    // that is off and a bit that is gone as a release.
    processor.processBlock (buffer, none);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[0]) << "a block inside the writer keeps the last states";

    // The stalled writer now writes the latch 1 parameter.
    setPlainValue (processor, "latch1", 1.0f);
    processor.processBlock (buffer, none);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[0]);

    // A latch press during the writer's work still acts at once.
    auto pressEight = makeMidi ({ { 10, { 0x90, 55, 100 } } });
    processor.processBlock (buffer, pressEight);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[7]);

    // The second increment closes the bracket, and the counter is even again.
    internals (processor).programChangeCounter.fetch_add (1);
    processor.processBlock (buffer, none);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[0]) << "after the writer: the flipped parameter";
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[7]) << "after the writer: the still pending bit";
    // Only latch 8's bit, 0x80, remains, because the writer took latch 1's bit.
    EXPECT_EQ (internals (processor).pendingLatchToggles.load(), 0x80u);

    // Without the bracket the same half-written state would read as released: that is what the
    // counter guards against.
    internals (processor).pendingLatchToggles.store (0);
    // Latch 8 is cleared in both bit and parameter, so only latch 1 takes part in what follows.
    setPlainValue (processor, "latch8", 0.0f);
    processor.processBlock (buffer, press);               // latch 1 on -> off, bit 0 set
    internals (processor).pendingLatchToggles.exchange (0);           // taken, parameter not yet written, counter even
    processor.processBlock (buffer, none);
    EXPECT_TRUE (internals (processor).controlSnapshot.latchStates[0]) << "the unbracketed half state jumps back";
}

namespace
{
    /** Runs the message loop (the tests run on the message thread) until done() or the timeout. */
    template <typename Condition>
    bool runTimersUntil (Condition&& done, int timeoutMs = 5000)
    {
        // done() is evaluated once more after the deadline, so the result reflects the state at
        // exit.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < deadline)
        {
            // Dispatches every queued message, timer callbacks included, and then sleeps briefly
            // so the loop does not spin.
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return done();
    }
}

// Hosts hide a closed plug-in window and keep its editor (Ardour does). MIDI latch flips reach their
// parameters within about one tick whether an editor is hidden or gone, and a host that saves from
// a thread of its own saves the latches that sound, before the message thread has applied them.
TEST (NimbraProcessorLatch, FlipsReachParametersAndSavedStatesWhateverTheEditorsState)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 64);
    auto buffer = makeBlockBuffer (processor, 64);

    // Saves on a separate thread and joins it before parsing, then returns the value attribute of
    // the PARAM element with the given id, or -1 after recording a failure.
    const auto savedOffTheMessageThread = [&] (const juce::String& id)
    {
        juce::MemoryBlock block;
        std::thread ([&] { processor.getStateInformation (block); }).join();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml != nullptr)
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                if (child->getStringAttribute ("id") == id)
                    return (float) child->getDoubleAttribute ("value");
        ADD_FAILURE() << "no saved " << id;
        return -1.0f;
    };

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // The editor is hidden but kept, as with a host that hides a closed window.
    editor->setVisible (false);

    struct Step { bool withEditor; int note; const char* id; float latched; };
    const Step steps[] = {
        { true, 52, "latch5", 1.0f },
        { true, 52, "latch5", 0.0f },   // the same key again lets go
        { false, 53, "latch6", 1.0f },
    };
    for (const auto& step : steps)
    {
        if (! step.withEditor && editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());   // as every wrapper does before deleting it
            editor.reset();
        }

        auto midi = noteOn (step.note);
        processor.processBlock (buffer, midi);
        // The flip is still pending when the save runs, so a matching saved value shows that
        // pending latch flips are included in the state.
        ASSERT_NE (internals (processor).pendingLatchToggles.load(), 0u);
        EXPECT_EQ (savedOffTheMessageThread (step.id), step.latched) << step.id << (step.withEditor ? ", editor hidden" : ", no editor");
        EXPECT_NE (internals (processor).pendingLatchToggles.load(), 0u) << "the save applied nothing";

        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (runTimersUntil ([&] { return rawValue (processor, step.id) == step.latched; }, 2000))
            << step.id << (step.withEditor ? ", editor hidden" : ", no editor");
        EXPECT_LE (juce::Time::getMillisecondCounter() - start, 400u) << "a 33 ms tick, with room for a busy machine";
        EXPECT_EQ (internals (processor).pendingLatchToggles.load(), 0u);
    }
}

TEST (NimbraProcessor, TimerReportsMappingChangesToTheHost)
{
    StateChangeCounter listener;

    NimbraProcessor processor (Host::UnknownHost, {});
    processor.addListener (&listener);
    // 100 ms of message loop with nothing changed lets several timer ticks pass.
    runTimersUntil ([] { return false; }, 100);
    EXPECT_EQ (listener.stateChanges, 0) << "nothing changed";

    // Bumping changeCounter alone is enough for the timer to send one state-change report.
    processor.midiMapping.changeCounter.fetch_add (1);
    EXPECT_TRUE (runTimersUntil ([&] { return listener.stateChanges > 0; }));
    // Later ticks must not report the same count again.
    runTimersUntil ([] { return false; }, 100);
    EXPECT_EQ (listener.stateChanges, 1) << "reported once";
    processor.removeListener (&listener);
}

TEST (LatchConcurrency, AudioThreadRendersWhileMessageThreadAppliesToggles)
{
    // The audio thread presses latch keys at random and checks after every block that each latch
    // is where its presses put it; the message thread keeps moving the requests onto the parameters.
    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 32);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    int mismatches = 0;
    // expected and mismatches are written only by the audio thread and read after join, so they
    // need no atomics.
    bool expected[8] {};

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        // processBlock empties midi, so each pass adds fresh events to storage reserved here.
        midi.ensureSize (1024);
        juce::Random random (42);
        while (! stop.load())
        {
            const int presses = random.nextInt (3);
            for (int p = 0; p < presses; ++p)
            {
                const int voice = random.nextInt (8);
                const uint8_t bytes[] { 0x90, (uint8_t) (48 + voice), 100 };
                // Note 48 + voice is latch voice + 1, and each press flips its expected state.
                midi.addEvent (bytes, 3, random.nextInt (32));
                expected[voice] = ! expected[voice];
            }
            processor.processBlock (buffer, midi);
            for (int k = 0; k < 8; ++k)
                if (internals (processor).controlSnapshot.latchStates[k] != expected[k])
                    ++mismatches;
            blocks.fetch_add (1);
        }
    });

    int applied = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Runs until the audio thread has rendered 10000 blocks or 10 seconds have passed.
    while (blocks.load() < 10000 && std::chrono::steady_clock::now() < deadline)
    {
        // Counts rounds that found bits waiting, to show that the threads actually overlapped.
        applied += internals (processor).pendingLatchToggles.load() != 0 ? 1 : 0;
        processor.applyPendingLatchToggles();
        std::this_thread::yield();
    }
    stop.store (true);
    audio.join();

    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (applied, 0) << "the two threads never met";

    // A final apply moves any bits left after the audio thread stopped, so the parameters can be
    // compared with expected.
    processor.applyPendingLatchToggles();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (rawValue (processor, ("latch" + std::to_string (k + 1)).c_str()) >= 0.5f, expected[k]) << "latch " << k + 1;
    // An even counter means no apply was left between its two increments.
    EXPECT_EQ (internals (processor).programChangeCounter.load() % 2, 0);
}

//==================================================================================================
TEST (NimbraProcessorRealtime, ProcessBlockDoesNotAllocate)
{
    SKIP_WITHOUT_ALLOCATION_COUNTER();

    // A plain host and one that takes CV on Ext In go through different routing, so both are
    // checked.
    for (const auto host : { Host::UnknownHost, Host::AbletonLive11 })
    {
        NimbraProcessor processor (host, {});
        ASSERT_TRUE (processor.setBusesLayout (mainLayout (true)));
        // cvvoices, cvdelay and lfosynca are switched on and a play head reports 128 BPM, so the
        // CV and tempo paths run inside the counted call.
        setPlainValue (processor, "cvvoices", 1.0f);
        setPlainValue (processor, "cvdelay", 1.0f);
        setPlainValue (processor, "lfosynca", 1.0f);
        FakePlayHead head (128.0);
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 256);

        auto buffer = makeBlockBuffer (processor, 1000); // longer than the block size: four chunks
        juce::Random random (11);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        const uint8_t sysex[] { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };

        for (int block = 0; block < 8; ++block)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, random.nextFloat());
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 8, (juce::uint8) 100), 5);
            midi.addEvent (juce::MidiMessage::noteOn (2, 48 + block % 8, (juce::uint8) 90), 300);  // latch
            midi.addEvent (juce::MidiMessage::channelPressureChange (1, 120), 400);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 2 == 0 ? 127 : 0), 500);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 90), 600);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 7) % 8), 700);
            midi.addEvent (sysex, (int) sizeof (sysex), 800);
            // Changing midibase at block 5 makes a counted call react to a parameter change.
            if (block == 5)
                setPlainValue (processor, "midibase", 40.0f);

            AllocationCounter::Scope scope;
            processor.processBlock (buffer, midi);
            const auto count = scope.count();
            EXPECT_EQ (count, 0u) << "block " << block << ", host " << (int) host;
        }
        EXPECT_TRUE (allFinite (buffer));
        // head is destroyed before processor at the end of each pass, so the pointer is cleared
        // first.
        processor.setPlayHead (nullptr);
    }
}

//==================================================================================================
TEST (NimbraProcessorBadInput, EmptyAndShortBlocks)
{
    NimbraProcessor processor (Host::UnknownHost, {});

    // Before prepare: the output is cleared and the MIDI dropped.
    {
        auto buffer = makeBlockBuffer (processor, 64);
        buffer.setSample (0, 1, 0.9f);
        auto midi = noteOn (60);
        // Unprepared, the block's 0.9 is cleared and the note is dropped rather than pressing a
        // pad.
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (processor.outputPeak.load(), 0.0f);
    }

    processor.prepareToPlay (48000.0, 64);

    // Zero samples: MIDI is still handled.
    {
        juce::AudioBuffer<float> buffer (2, 0);
        auto midi = noteOn (60, 0);
        processor.processBlock (buffer, midi);
        // Note 60 still presses pad 1 although there are no samples to render.
        EXPECT_GT (internals (processor).controlSnapshot.midiPressures[0], 0.0f);
        EXPECT_EQ (processor.outputPeak.load(), 0.0f);
        EXPECT_TRUE (midi.isEmpty());
    }

    // No channels at all, then fewer channels than the layout has.
    for (int channels : { 0, 1 })
    {
        SCOPED_TRACE (channels);
        processor.outputPeak.store (0.5f);
        // A buffer with fewer channels than the layout; outputPeak must equal measureOutputPeak of
        // it, which for no channels is 0.
        juce::AudioBuffer<float> buffer (channels, 64);
        buffer.clear();
        auto midi = noteOn (61, 10);
        processor.processBlock (buffer, midi);
        EXPECT_GT (internals (processor).controlSnapshot.midiPressures[1], 0.0f);
        EXPECT_EQ (processor.outputPeak.load(), NimbraProcessor::measureOutputPeak (buffer));
        EXPECT_TRUE (allFinite (buffer));
        EXPECT_TRUE (midi.isEmpty());
    }
}

TEST (NimbraProcessorBadInput, ShortAndSystemMidiMessages)
{
    NimbraProcessor processor (Host::UnknownHost, {});
    processor.prepareToPlay (48000.0, 64);
    auto buffer = makeBlockBuffer (processor, 64);

    juce::MidiBuffer midi;
    // Truncated channel messages and system messages; none may press a pad, flip a latch or set
    // the sustain pedal.
    const std::vector<std::vector<uint8_t>> junk {
        { 0x90 }, { 0x90, 60 }, { 0xB0, 64 }, { 0xC0, 3 }, { 0xD0 }, { 0xE0, 1 },
        { 0xF0, 0x01, 0x02, 0xF7 }, { 0xF0, 0x01 }, { 0xF1, 0x10 }, { 0xF2, 1, 2 }, { 0xF3, 1 },
        { 0xF6 }, { 0xF7 }, { 0xF8 }, { 0xFA }, { 0xFE }, { 0xFF }, { 0xFF, 0x51, 0x03, 1, 2, 3 },
    };
    int position = 0;
    for (const auto& bytes : junk)
        midi.addEvent (bytes.data(), (int) bytes.size(), position++);
    processor.processBlock (buffer, midi);

    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (internals (processor).controlSnapshot.midiPressures[k], 0.0f) << "pad " << k + 1;
        EXPECT_FALSE (internals (processor).controlSnapshot.latchStates[k]) << "latch " << k + 1;
    }
    EXPECT_EQ (internals (processor).pendingLatchToggles.load(), 0u);
    EXPECT_FALSE (internals (processor).midiInputState.sustainPedal[0]);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_TRUE (allFinite (buffer));

    // Junk does not derail what follows it.
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127), 63);
    for (const auto& bytes : junk)
        midi.addEvent (bytes.data(), (int) bytes.size(), 1);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (internals (processor).controlSnapshot.midiPressures[2], 1.0f);
}

// JUCE's VST3 wrapper hands a host's NaN or infinity to the parameter unchecked, through the
// same call as below. Each kind of parameter keeps its last finite value: three held pads sound
// on exactly as in a twin that never got the value, the engine, a saved state and a saved user
// preset hold the former value, and the next block tells the host that value again.
TEST (NimbraProcessorBadInput, NonFiniteHostValuesKeepTheFormerValue)
{
    struct Row { const char* id; float former; };   // a plain value away from the default
    const Row rows[] { { "tune1", 0.625f }, { "volume", 0.625f }, { "vibrato", 1.0f }, { "modsrc12", 0.0f } };
    const float badValues[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };

    // Takes midi by value, so each call passes its own buffer for processBlock to empty.
    const auto render = [] (NimbraProcessor& p, juce::MidiBuffer midi)
    {
        auto buffer = makeBlockBuffer (p, 512);
        p.processBlock (buffer, midi);
        return buffer;
    };
    // Read as a C reader would, so that "nan" and "inf" come back as themselves.
    const auto savedValue = [] (const juce::XmlElement* root, const char* id)
    {
        // A missing root or element gives NaN, which never equals the expected value, so the check
        // fails.
        auto* element = root != nullptr ? root->getChildByAttribute ("id", id) : nullptr;
        return element != nullptr ? std::strtod (element->getStringAttribute ("value").toRawUTF8(), nullptr)
                                  : std::numeric_limits<double>::quiet_NaN();
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        // Gives the processor its own preset folder for saveUserPreset to write into.
        TemporaryFolder presets;
        NimbraProcessor processor (Host::UnknownHost, presets.folder.getFullPathName());
        NimbraProcessor twin (Host::UnknownHost, {});
        auto& parameter = param (processor, row.id);
        // Both processors get the same value, the same three notes and 30 blocks, so they start in
        // identical states.
        for (auto* p : { &processor, &twin })
        {
            setPlainValue (*p, row.id, row.former);
            p->prepareToPlay (48000.0, 512);
            render (*p, makeMidi ({ { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 61, 100 } }, { 0, { 0x90, 62, 100 } } }));
            for (int block = 0; block < 30; ++block)
                render (*p, {});
        }
        // The normalised form of former, read once both processors have settled.
        const float formerNormalised = parameter.getValue();
        LastAnnounced announced (processor);

        for (const float bad : badValues)
        {
            SCOPED_TRACE (bad);
            // The non-finite value comes in through the same call a host wrapper uses.
            parameter.setValueNotifyingHost (bad);
            EXPECT_EQ (parameter.getValue(), formerNormalised);
            EXPECT_EQ (rawValue (processor, row.id), row.former) << "what the engine reads";

            double twinEnergy = 0.0;
            float largestDifference = 0.0f;
            // Eight blocks per bad value; any difference from the twin on channel 0 fails, and
            // twinEnergy shows that there was sound to compare.
            for (int block = 0; block < 8; ++block)
            {
                const auto played = render (processor, {});
                const auto expected = render (twin, {});
                for (int i = 0; i < played.getNumSamples(); ++i)
                {
                    largestDifference = std::max (largestDifference, std::abs (played.getSample (0, i) - expected.getSample (0, i)));
                    twinEnergy += (double) expected.getSample (0, i) * expected.getSample (0, i);
                }
            }
            EXPECT_GT (twinEnergy, 0.05) << "the pads sound (about -50 dBFS or louder)";
            EXPECT_EQ (largestDifference, 0.0f);
            EXPECT_EQ (announced.values[(size_t) parameter.getParameterIndex()], formerNormalised) << "told to the host";

            juce::MemoryBlock state;
            processor.getStateInformation (state);
            const auto stateXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
            EXPECT_EQ (savedValue (stateXml.get(), row.id), (double) row.former) << "in the saved state";

            // Each bad value saves a preset under its own name, and the preset is then read back
            // through its id.
            const auto saved = processor.saveUserPreset ("After " + juce::String (bad), {});
            EXPECT_TRUE (saved.wasOk()) << saved.getErrorMessage();
            const auto presetXml = juce::parseXML (processor.presetLibrary.getFileForId (processor.getUserPresetInfo().id));
            EXPECT_EQ (savedValue (presetXml != nullptr ? presetXml->getChildElement (0) : nullptr, row.id), (double) row.former)
                << "in the saved preset";
        }
    }
}

// With no block to tell the host the kept value, the timer does: at once while the plug-in is
// not prepared, after leaving the blocks their time while it is.
TEST (NimbraProcessorBadInput, WithoutBlocksTheTimerTellsTheHostTheKeptValue)
{
    for (const bool prepared : { false, true })
    {
        SCOPED_TRACE (prepared ? "prepared" : "not prepared");
        NimbraProcessor processor (Host::UnknownHost, {});
        if (prepared)
            processor.prepareToPlay (48000.0, 256);
        auto& tune = param (processor, "tune1");
        // 0.25 is the last finite value, which the timer must report in the end.
        tune.setValueNotifyingHost (0.25f);
        LastAnnounced announced (processor);
        const auto told = [&] { return announced.values[(size_t) tune.getParameterIndex()]; };

        tune.setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE (std::isnan (told())) << "the call itself passes the host's value on";
        if (prepared)
        {
            // Prepared, the first timer pass leaves the NaN report in place because a block may
            // still correct it.
            processor.runTimerWork();
            EXPECT_TRUE (std::isnan (told())) << "a block may still come";
            // Waits long enough for the timer to treat the blocks as stopped.
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
        }
        // Unprepared, this first pass reports 0.25 at once; prepared, it reports 0.25 after the
        // wait.
        processor.runTimerWork();
        EXPECT_EQ (told(), 0.25f);
    }
}
