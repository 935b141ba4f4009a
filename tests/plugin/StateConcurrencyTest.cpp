#include "plugin/StateTestSupport.h"
#include "support/ProcessorInternals.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

using namespace ProcessorTest;

namespace
{
    /** Renders blocks with pad and latch notes on its own thread, as a host's audio thread would. */
    class AudioThread
    {
    public:
        explicit AudioThread (NimbraProcessor& p) : processor (p)
        {
            processor.prepareToPlay (48000.0, 128);
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread()
        {
            stop.store (true);
            thread.join();
        }

        std::atomic<int> blocks { 0 };

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            for (int block = 0; ! stop.load(); ++block)
            {
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 8, (juce::uint8) 90), 0);
                if (block % 3 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 8, (juce::uint8) 90), 17); // latch key
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 4) % 8), 64);
                buffer.clear();
                processor.processBlock (buffer, midi);
                blocks.fetch_add (1);
            }
        }

        NimbraProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    void waitForBlocks (const AudioThread& audio, int count)
    {
        while (audio.blocks.load() < count)
            std::this_thread::yield();
    }

    void expectSaneAfterwards (NimbraProcessor& p)
    {
        for (const auto value : rawValues (p))
            EXPECT_TRUE (std::isfinite (value));
        EXPECT_EQ (internals (p).programChangeCounter.load() % 2, 0);
        EXPECT_GE (p.getCurrentProgram(), 0);
        EXPECT_LT (p.getCurrentProgram(), 5);
    }
}

// State save and restore, program changes, latch applies and identity work on the message thread
// while the audio thread renders. Run under ThreadSanitizer in CI; here it must at least not fail.
TEST (ProcessorStateConcurrency, MessageThreadWorkWhileAudioRenders)
{
    auto p = makeProcessor();
    auto other = makeProcessor();
    moveEveryParameter (*other);
    internals (*other).setUserPresetIdentity ({ "0123456789abcdef0123456789abcdef", "Other", other->parameters.copyState() });
    const auto otherState = saveState (*other);

    {
        AudioThread audio (*p);
        waitForBlocks (audio, 2);
        juce::MemoryBlock saved;

        for (int round = 0; round < 60; ++round)
        {
            p->getStateInformation (saved);
            p->setCurrentProgram (round % 5);
            p->applyPendingLatchToggles();
            restoreState (*p, round % 2 == 0 ? otherState : saved);
            internals (*p).setUserPresetIdentity ({ "fedcba9876543210fedcba9876543210", "Mine", p->parameters.copyState() });
            (void) p->getUserPresetInfo();
            (void) internals (*p).getCurrentStateTree();
            p->setUiPreferences (round % 2 == 0, round % 3 == 0);
            waitForBlocks (audio, audio.blocks.load() + 1); // let the audio thread interleave
        }
    }

    expectSaneAfterwards (*p);
}

// A host that saves state from its own thread while the message thread changes programs and
// applies latch flips, and the audio thread renders.
TEST (ProcessorStateConcurrency, HostThreadSavesWhileMessageThreadChangesPrograms)
{
    auto p = makeProcessor();
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };

    {
        AudioThread audio (*p);
        std::thread host ([&] {
            juce::MemoryBlock block;
            while (! stop.load())
            {
                p->getStateInformation (block);
                saves.fetch_add (1);
            }
        });

        for (int round = 0; round < 60; ++round)
        {
            p->setCurrentProgram ((round * 3) % 5);
            p->applyPendingLatchToggles();
            internals (*p).setUserPresetIdentity ({ "0123456789abcdef0123456789abcdef", "Host", p->parameters.copyState() });
            (void) p->getUserPresetInfo();
            waitForBlocks (audio, audio.blocks.load() + 1);
        }

        while (saves.load() < 2)
            std::this_thread::yield();
        stop.store (true);
        host.join();
    }

    expectSaneAfterwards (*p);
}

// A latch writer held in its first parameter notification (a host blocking there) while a host
// thread saves: the save does not wait for the writer and stores the latches that sound, those
// already written and those still pending alike. A program change runs on a host thread of its
// own, the latch apply on the message thread; the save on a third.
TEST (ProcessorStateConcurrency, HostThreadSaveDoesNotWaitForAHeldLatchWriter)
{
    for (const auto& c : latchWriterCases)
    {
        auto p = makeProcessor();
        const auto sounding = prepareLatches (*p, c);

        TimedSave save;
        {
            InsideFirstNotification held (*p, [&] { std::thread ([&] { save = timedSave (*p); }).join(); });
            if (c.programChange)
                std::thread ([&] { runLatchWriter (*p, c); }).join();
            else
                runLatchWriter (*p, c);
            ASSERT_TRUE (held.fired.load()) << c.name;
        }

        EXPECT_EQ (savedLatches (save.block), sounding) << c.name;
        EXPECT_LT (save.milliseconds, 250.0) << c.name << ": the save waited for the held writer";
        EXPECT_EQ (internals (*p).programChangeCounter.load() % 2, 0) << c.name;
    }
}

// Two latch writers of one processor at work at once: a host's listener that changes the program
// again from inside a program change's first notification, and a program change on a host thread
// while the message thread's latch apply is held in its first notification. Each writer has
// stepped the sequence counter once, so it is even; a read made while both are at work is still
// refused (the audio thread's latch snapshot and the value announcement read the same way).
TEST (ProcessorStateConcurrency, OverlappingLatchWritersRefuseEveryRead)
{
    struct Overlap
    {
        const char* name;
        bool innerOnHostThread;   // else nested on the message thread
    };
    const Overlap overlaps[] = { { "a program change nested in a program change's notification", false },
                                 { "a host thread's program change during the held latch apply", true } };

    for (const auto& o : overlaps)
    {
        auto p = makeProcessor();
        prepareLatches (*p, { o.name, 0x4du, o.innerOnHostThread ? 0x83u : 0x00u, false });

        std::optional<bool> readWhileBothWork;
        std::optional<int> counterWhileBothWork;
        std::atomic<bool> innerRead { false };
        std::optional<InsideFirstNotification> inner;   // made once the outer writer is held
        std::thread host;

        {
            InsideFirstNotification outer (*p, [&]
            {
                inner.emplace (*p, [&]
                {
                    counterWhileBothWork = internals (*p).programChangeCounter.load();
                    bool states[8];
                    readWhileBothWork = internals (*p).readSoundingLatches (states);
                    innerRead.store (true);
                });

                if (! o.innerOnHostThread)
                {
                    p->setCurrentProgram (2);
                    return;
                }

                // The host thread goes on to a parameter this thread's notification holds, so it
                // finishes only after the apply has; the read it makes first is what counts here.
                host = std::thread ([&] { p->setCurrentProgram (2); });
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
                while (! innerRead.load() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            });

            if (o.innerOnHostThread)
                p->applyPendingLatchToggles();
            else
                p->setCurrentProgram (1);
            // Listeners leave only once no writer can be telling them anything.
            if (host.joinable())
                host.join();
            inner.reset();
            ASSERT_TRUE (outer.fired.load()) << o.name;
        }

        ASSERT_TRUE (innerRead.load()) << o.name << ": the inner writer sent no notification";
        EXPECT_EQ (*counterWhileBothWork % 2, 0) << o.name << ": the overlap this test is about";
        EXPECT_FALSE (*readWhileBothWork) << o.name << ": a read during the overlap was taken as clean";

        // Both done: reads are clean again.
        bool states[8];
        EXPECT_TRUE (internals (*p).readSoundingLatches (states)) << o.name;
        EXPECT_EQ (internals (*p).programChangeCounter.load() % 2, 0) << o.name;
    }
}

// Rounds of latch keys; in each, a host thread saves over and over while the message thread
// applies the flips. Every save holds the latches that sound, before, during and after the apply.
TEST (ProcessorStateConcurrency, HostThreadSavesHoldTheSoundingLatchesWhileTheyAreApplied)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    juce::Random random (7);
    int mismatches = 0;

    for (int round = 0; round < 100; ++round)
    {
        for (int presses = 1 + random.nextInt (4); --presses >= 0;)
            playNote (*p, 48 + random.nextInt (8));
        const auto expected = soundingLatches (*p);

        std::atomic<bool> stop { false };
        std::atomic<int> saves { 0 };
        std::thread host ([&] {
            juce::MemoryBlock block;
            while (! stop.load())
            {
                p->getStateInformation (block);
                mismatches += savedLatches (block) != expected ? 1 : 0;
                saves.fetch_add (1);
            }
        });

        while (saves.load() < 1)
            std::this_thread::yield();
        p->applyPendingLatchToggles();
        const int after = saves.load() + 2;
        while (saves.load() < after)
            std::this_thread::yield();
        stop.store (true);
        host.join();
    }

    EXPECT_EQ (mismatches, 0);
    expectSaneAfterwards (*p);
}
