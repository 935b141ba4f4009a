#include "plugin/StateTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace ProcessorTest;

namespace
{
    using Values = std::map<juce::String, float>;

    // What each program leaves, written out in full (parents included); every other parameter
    // is at its default. Mod sources: 0 "LFO/CV", 1 "Off", 2 "Voices".
    const Values organ {
        { "modsrc12", 1 }, { "modsrc34", 1 }, { "modsrc56", 1 }, { "modsrc78", 1 },
        { "hold1234", 0 }, { "hold5678", 0 }, { "pitch1234", 0.9f }, { "pitch5678", 0.9f },
        { "dlymod1", 0 }, { "dlymod2", 0 }, { "dlytime1", 0.45f }, { "dlytime2", 0.6f },
        { "dlyfb", 0.35f }, { "dlymix", 0.4f }, { "distmix", 0 },
    };

    Values with (Values base, const Values& changes)
    {
        for (const auto& [id, value] : changes)
            base[id] = value;
        return base;
    }

    const Values expectedPrograms[] {
        organ,
        with (organ, { { "modsrc12", 2 }, { "modsrc34", 2 }, { "modsrc56", 2 }, { "modsrc78", 2 }, { "fmstruct", 0 },
                       { "mod12", 0.5f }, { "mod34", 0.5f }, { "mod56", 0.5f }, { "mod78", 0.5f } }),
        with (organ, { { "modsrc12", 0 }, { "modsrc56", 0 }, { "mod12", 0.4f }, { "mod56", 0.4f },
                       { "lfofreqa", 0.35f }, { "lfofreqb", 0.55f }, { "lfoandor", 0 } }),
        with (organ, { { "dlytime1", 0.55f }, { "dlytime2", 0.7f }, { "dlyfb", 0.33f }, { "dlymix", 0.5f },
                       { "dlymod1", 0 }, { "dlymod2", 0 } }),
        with (organ, { { "dlytime1", 0.55f }, { "dlytime2", 0.7f }, { "dlyfb", 0.33f }, { "dlymix", 0.5f },
                       { "distdrive", 0.6f }, { "distmix", 0.7f } }),
    };

    void expectProgramValues (NimbraProcessor& p, int program)
    {
        const auto& expected = expectedPrograms[program];
        for (const auto* id : parameterIds)
        {
            auto& parameter = param (p, id);
            const auto found = expected.find (id);
            const float want = found != expected.end() ? found->second : parameter.convertFrom0to1 (parameter.getDefaultValue());
            EXPECT_EQ (rawValue (p, id), want) << "program " << program << ", " << id;
        }
    }
}

TEST (FactoryPrograms, EachProgramResetsEverythingThenAppliesItsValues)
{
    for (int program = 0; program < 5; ++program)
    {
        auto p = makeProcessor();
        moveEveryParameter (*p);
        for (int v = 0; v < 8; ++v)
            setPlainValue (*p, "latch" + juce::String (v + 1), 1.0f);

        p->setCurrentProgram (program);
        EXPECT_EQ (p->getCurrentProgram(), program);
        expectProgramValues (*p, program);
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ (rawValue (*p, "latch" + juce::String (v + 1)), 0.0f) << "program " << program << ", latch " << v + 1;
    }
}

// A host reads the values while a program change writes them (JUCE's VST3 wrapper sends the
// changes after every block) and may hand them back: it must never see a default or a parent's
// value on the way, so each parameter is told once, with the value the program leaves.
TEST (FactoryPrograms, EachParameterIsToldOnceWithTheValueTheProgramLeaves)
{
    struct Told : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[index].push_back (value); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, std::vector<float>> values;
    };

    for (int program = 0; program < numFactoryPrograms; ++program)
    {
        auto p = makeProcessor();
        p->setCurrentProgram (program == 4 ? 3 : 4);   // start from values no parent leaves
        Told told;
        p->addListener (&told);
        p->setCurrentProgram (program);
        p->removeListener (&told);

        for (const auto* id : parameterIds)
        {
            auto& parameter = param (*p, id);
            const auto& seen = told.values[parameter.getParameterIndex()];
            ASSERT_EQ (seen.size(), 1u) << "program " << program << ", " << id;
            EXPECT_EQ (seen[0], parameter.getValue()) << "program " << program << ", " << id;
        }
        expectProgramValues (*p, program);
    }
}

TEST (FactoryPrograms, SpotChecksOfDistortionAndFmTwoLoops)
{
    auto p = makeProcessor();
    p->setCurrentProgram (4);
    EXPECT_EQ (param (*p, "modsrc34").getCurrentValueAsText(), "Off");
    EXPECT_EQ (rawValue (*p, "dlytime1"), 0.55f);
    EXPECT_EQ (rawValue (*p, "pitch5678"), 0.9f);
    EXPECT_EQ (rawValue (*p, "distdrive"), 0.6f);
    EXPECT_EQ (rawValue (*p, "distmix"), 0.7f);
    EXPECT_EQ (rawValue (*p, "volume"), 0.75f);

    p->setCurrentProgram (1);
    EXPECT_EQ (param (*p, "modsrc78").getCurrentValueAsText(), "Voices");
    EXPECT_EQ (rawValue (*p, "fmstruct"), 0.0f);
    EXPECT_EQ (rawValue (*p, "mod34"), 0.5f);
    EXPECT_EQ (rawValue (*p, "dlytime1"), 0.45f) << "program 4's delay must not survive into program 1";
    EXPECT_EQ (rawValue (*p, "distmix"), 0.0f);
}

TEST (FactoryPrograms, ApplyWorksOnTopOfCurrentValues)
{
    auto p = makeProcessor();
    setPlainValue (*p, "volume", 0.1f);
    setPlainValue (*p, "dlytime1", 0.2f);
    applyFactoryProgram (4, p->parameters);
    EXPECT_EQ (rawValue (*p, "volume"), 0.1f);
    EXPECT_EQ (rawValue (*p, "dlytime1"), 0.55f);
    EXPECT_EQ (rawValue (*p, "distmix"), 0.7f);
}

TEST (FactoryPrograms, IndicesOutsideTheTableChangeNothing)
{
    auto p = makeProcessor();
    p->setCurrentProgram (2);
    moveEveryParameter (*p);
    internals (*p).setUserPresetIdentity ({ "0123456789abcdef0123456789abcdef", "Stays", p->parameters.copyState() });
    const auto values = rawValues (*p);
    const int counter = internals (*p).programChangeCounter.load();
    NotificationRecorder notifications (*p);

    for (int index : { 5, -1, 7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        p->setCurrentProgram (index);
        EXPECT_EQ (p->getCurrentProgram(), 2) << index;
        EXPECT_EQ (internals (*p).programChangeCounter.load(), counter) << index;
        EXPECT_FALSE (loadFactoryProgram (index, p->parameters)) << index;
        EXPECT_EQ (rawValues (*p), values) << index;
        EXPECT_EQ (p->getProgramName (index), "") << index;
        EXPECT_EQ (getFactoryProgramName (index), "") << index;
    }
    EXPECT_EQ (notifications.total, 0);
    EXPECT_EQ (p->getUserPresetInfo().id, "0123456789abcdef0123456789abcdef");
}

TEST (FactoryPrograms, ProgramChangeIsOneEvenStepOfTheCounterAndOneNotification)
{
    auto p = makeProcessor();
    NotificationRecorder notifications (*p);
    const int counter = internals (*p).programChangeCounter.load();
    p->setCurrentProgram (3);
    EXPECT_EQ (internals (*p).programChangeCounter.load(), counter + 2);
    testloop::dispatchPendingMessages();   // the host hears of it after its call
    EXPECT_EQ (notifications.programChanges, 1);
    EXPECT_EQ (notifications.total, 1);
}

TEST (FactoryPrograms, PendingMidiLatchIsDroppedAndTheSnapshotFollows)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    playNote (*p, 49); // latch key of voice 2
    ASSERT_EQ (internals (*p).pendingLatchToggles.load(), 2u);
    ASSERT_TRUE (internals (*p).controlSnapshot.latchStates[1]);

    p->setCurrentProgram (0);
    EXPECT_EQ (internals (*p).pendingLatchToggles.load(), 0u);
    EXPECT_EQ (rawValue (*p, "latch2"), 0.0f);

    p->applyPendingLatchToggles(); // nothing left to apply
    EXPECT_EQ (rawValue (*p, "latch2"), 0.0f);
    playNote (*p, 72);
    EXPECT_FALSE (internals (*p).controlSnapshot.latchStates[1]);
}

TEST (FactoryPrograms, ChoosingAProgramEndsTheUserPreset)
{
    auto p = makeProcessor();
    internals (*p).setUserPresetIdentity ({ "0123456789abcdef0123456789abcdef", "Mine", p->parameters.copyState() });
    setPlainValue (*p, "volume", 0.2f);
    ASSERT_TRUE (p->getUserPresetInfo().modified);

    p->setCurrentProgram (2);
    const auto info = p->getUserPresetInfo();
    EXPECT_TRUE (info.id.isEmpty());
    EXPECT_TRUE (info.name.isEmpty());
    EXPECT_FALSE (info.modified);
    EXPECT_FALSE (internals (*p).getCurrentStateTree().hasProperty ("userPresetId"));
}

TEST (FactoryPrograms, Names)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getNumPrograms(), 5);
    const char* names[] { "01 Organ", "02 FM Two Loops", "03 LFO", "04 Delay Reverb", "05 Distortion" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (p->getProgramName (i), names[i]);
        EXPECT_EQ (getFactoryProgramName (i), names[i]);
    }
    p->changeProgramName (0, "Renamed");
    EXPECT_EQ (p->getProgramName (0), "01 Organ");
}

//==================================================================================================
namespace
{
    struct RenderResult
    {
        float peak = 0.0f;
        bool finite = true;
    };

    /** Two seconds of one program at 48 kHz with all eight pads held from the first sample. */
    RenderResult renderWithAllPads (int program)
    {
        auto p = makeProcessor();
        p->setCurrentProgram (program);
        p->prepareToPlay (48000.0, 512);

        RenderResult result;
        juce::AudioBuffer<float> buffer (2, 512);
        for (int block = 0; block < 2 * 48000 / 512; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                for (int pad = 0; pad < 8; ++pad)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60 + pad, (juce::uint8) 127), 0);
            processBlock (*p, buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const float v = buffer.getSample (c, i);
                    result.finite = result.finite && std::isfinite (v);
                    result.peak = std::max (result.peak, std::abs (v));
                }
        }
        return result;
    }
}

TEST (FactoryProgramsRender, EveryProgramSoundsWithinFullScale)
{
    const float minimumPeak = juce::Decibels::decibelsToGain (-40.0f);
    for (int program = 0; program < 5; ++program)
    {
        const auto result = renderWithAllPads (program);
        EXPECT_TRUE (result.finite) << "program " << program;
        EXPECT_GT (result.peak, minimumPeak) << "program " << program;
        EXPECT_LE (result.peak, 1.0f) << "program " << program;
    }
}

namespace
{
    /** Records what the processor tells its listeners, as JUCE's VST3 wrapper hears it. */
    struct Announcements : juce::AudioProcessorListener
    {
        explicit Announcements (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~Announcements() override { processor.removeListener (this); }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            ++total;
            if (juce::MessageManager::existsAndIsCurrentThread())
            {
                ++onMessageThread;
                lastValues[(size_t) index] = value;
            }
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& processor;
        int total = 0, onMessageThread = 0;
        std::vector<float> lastValues = std::vector<float> (parameterIds.size());   // no allocation while a block runs
    };

    struct OffThreadChange { const char* name; std::function<void (NimbraProcessor&)> call; float distMix; };

    /** A program change and a state restore (program 4, Dist Mix 0.25), with the Dist Mix each leaves. */
    std::vector<OffThreadChange> offThreadChanges()
    {
        juce::MemoryBlock state;
        {
            auto source = makeProcessor();
            source->setCurrentProgram (4);
            setPlainValue (*source, "distmix", 0.25f);
            source->getStateInformation (state);
        }
        return {
            { "program change", [] (NimbraProcessor& p) { p.setCurrentProgram (4); }, 0.7f },
            { "state restore", [state] (NimbraProcessor& p) { p.setStateInformation (state.getData(), (int) state.getSize()); }, 0.25f },
        };
    }

    /** One timer tick; the timer base is private, a C-style cast reaches it. */
    void tick (NimbraProcessor& p) { ((juce::Timer&) p).timerCallback(); }
}

// A host's program or state call can come from a thread that is not the message thread (on Linux
// a plug-in runs JUCE's message loop on a thread of its own until an editor opens). JUCE's VST3
// wrapper hands parameter changes to the host's controls only from the message thread, so after a
// program change the timer announces every current value again there. A state restore is not
// announced there (the host hands the state to the controller, which reads every value) and
// cancels the announcement of a program chosen just before it, as Ardour does when it reopens a
// session. A call on the message thread needs no second round.
TEST (FactoryPrograms, ProgramChangesMadeOffTheMessageThreadAreAnnouncedAgainOnIt)
{
    const auto cases = offThreadChanges();
    const auto& program = cases[0];
    const auto& restore = cases[1];
    struct Row { const char* name; std::vector<const OffThreadChange*> calls; bool announced; };
    const Row rows[] { { "program change", { &program }, true },
                       { "state restore", { &restore }, false },
                       { "program change, then state restore", { &program, &restore }, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto p = makeProcessor();
        const int distMixIndex = p->parameters.getParameter ("distmix")->getParameterIndex();
        Announcements seen (*p);

        std::thread ([&] { for (const auto* c : row.calls) c->call (*p); }).join();
        EXPECT_EQ (seen.onMessageThread, 0);
        tick (*p);
        EXPECT_EQ (seen.onMessageThread, row.announced ? (int) parameterIds.size() : 0);
        if (row.announced)
        {
            EXPECT_FLOAT_EQ (seen.lastValues[(size_t) distMixIndex], program.distMix);
        }
        tick (*p);
        EXPECT_EQ (seen.onMessageThread, row.announced ? (int) parameterIds.size() : 0) << "once per change";

        seen.onMessageThread = 0;
        row.calls.back()->call (*p);
        const int fromTheCall = seen.onMessageThread;
        tick (*p);
        EXPECT_EQ (seen.onMessageThread, fromTheCall) << "on the message thread";
    }
}

// A host that runs blocks hears the values from the first block after the change, after its own
// parameter changes of that call are in: the block tells every current value once, first thing,
// allocating nothing, also when it has no samples or the host bypasses the plug-in. A value set
// after the change is announced as set. After a program change the timer then tells the host's
// controls the same values once from the message thread.
TEST (FactoryPrograms, FirstBlockAfterAChangeOffTheMessageThreadAnnouncesEveryValueOnce)
{
    struct Block { const char* name; int samples; bool bypassed; };
    const Block blocks[] { { "block", 256, false }, { "block without samples", 0, false }, { "bypassed block", 256, true } };
    const auto cases = offThreadChanges();
    for (const auto& c : cases)
    {
        const bool isProgram = &c == &cases[0];
        for (const auto& block : blocks)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + block.name);
            auto p = makeProcessor();
            p->prepareToPlay (48000.0, 256);
            Announcements seen (*p);
            std::thread ([&] { c.call (*p); }).join();
            param (*p, "dlyfb").setValueNotifyingHost (0.2f);   // the host's newer value
            seen.total = seen.onMessageThread = 0;

            tick (*p);
            EXPECT_EQ (seen.total, 0) << "the blocks go first";

            const auto run = [&]
            {
                auto buffer = makeBlockBuffer (*p, block.samples);
                juce::MidiBuffer midi;
                AllocationCounter::Scope scope;
                if (block.bypassed)
                    p->processBlockBypassed (buffer, midi);
                else
                    p->processBlock (buffer, midi);
                return scope.count();
            };
            const auto allocations = run();
            if (AllocationCounter::isAvailable())
            {
                EXPECT_EQ (allocations, 0u);
            }
            EXPECT_EQ (seen.total, (int) parameterIds.size());

            run();
            seen.onMessageThread = 0;   // the blocks run on the test's thread, the message thread
            tick (*p);
            const int onTheMessageThread = isProgram ? (int) parameterIds.size() : 0;
            EXPECT_EQ (seen.onMessageThread, onTheMessageThread);
            EXPECT_EQ (seen.total, (int) parameterIds.size() + onTheMessageThread) << "once per change";
            if (isProgram)
            {
                EXPECT_FLOAT_EQ (seen.lastValues[(size_t) param (*p, "distmix").getParameterIndex()], c.distMix);
                EXPECT_FLOAT_EQ (seen.lastValues[(size_t) param (*p, "dlyfb").getParameterIndex()], 0.2f);
            }
            run();
            tick (*p);
            EXPECT_EQ (seen.total, (int) parameterIds.size() + onTheMessageThread) << "nothing more";
        }
    }
}

// A prepared plug-in leaves the announcement to the blocks for a while; when none comes (the
// host does not process yet, as Ardour while it loads a session), the timer tells the host's
// controls a program's values from the message thread after all. That does not refill the
// wrapper's slots, so the first block still announces the values.
TEST (FactoryPrograms, WithoutBlocksThePreparedPlugInAnnouncesFromTheTimerAfterAWait)
{
    const auto cases = offThreadChanges();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const bool isProgram = &c == &cases[0];
        auto p = makeProcessor();
        p->prepareToPlay (48000.0, 256);
        Announcements seen (*p);
        std::thread ([&] { c.call (*p); }).join();
        seen.total = seen.onMessageThread = 0;

        tick (*p);
        EXPECT_EQ (seen.total, 0) << "a block may still come";
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        tick (*p);
        const int onTheMessageThread = isProgram ? (int) parameterIds.size() : 0;
        EXPECT_EQ (seen.onMessageThread, onTheMessageThread);
        if (isProgram)
        {
            EXPECT_FLOAT_EQ (seen.lastValues[(size_t) param (*p, "distmix").getParameterIndex()], c.distMix);
        }

        auto buffer = makeBlockBuffer (*p, 256);
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        EXPECT_EQ (seen.total, (int) parameterIds.size() + onTheMessageThread);
        p->processBlock (buffer, midi);
        tick (*p);
        EXPECT_EQ (seen.total, (int) parameterIds.size() + onTheMessageThread) << "nothing more";
    }
}

// A restore cancels the controls' announcement of a program only while no block has told the host
// the program's values: after that the host holds them, its re-read of the restored state passes
// over the restored values equal to them, and the restored values are announced to the controls.
TEST (FactoryPrograms, ARestoreAnnouncesToTheControlsOnlyAfterABlockToldTheHostTheProgram)
{
    const auto cases = offThreadChanges();
    const auto& program = cases[0];
    const auto& restore = cases[1];
    for (const bool blockBetween : { false, true })
    {
        SCOPED_TRACE (blockBetween ? "a block between the program and the restore" : "no block between them");
        auto p = makeProcessor();
        p->prepareToPlay (48000.0, 256);
        auto buffer = makeBlockBuffer (*p, 256);
        juce::MidiBuffer midi;
        Announcements seen (*p);

        std::thread ([&] { program.call (*p); }).join();
        if (blockBetween)
            p->processBlock (buffer, midi);
        std::thread ([&] { restore.call (*p); }).join();
        p->processBlock (buffer, midi);

        seen.onMessageThread = 0;   // the blocks run on the test's thread, the message thread
        tick (*p);
        EXPECT_EQ (seen.onMessageThread, blockBetween ? (int) parameterIds.size() : 0);
        if (blockBetween)
        {
            EXPECT_FLOAT_EQ (seen.lastValues[(size_t) param (*p, "distmix").getParameterIndex()], restore.distMix);
        }
        tick (*p);
        EXPECT_EQ (seen.onMessageThread, blockBetween ? (int) parameterIds.size() : 0) << "once";
    }
}
