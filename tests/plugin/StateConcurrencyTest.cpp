#include "plugin/StateTestSupport.h"
#include "support/ProcessorInternals.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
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

namespace
{
    /** The latch values of a saved state, latch1 first. */
    std::array<bool, 8> savedLatches (const juce::MemoryBlock& block)
    {
        std::array<bool, 8> latches {};
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        EXPECT_NE (xml, nullptr);
        if (xml != nullptr)
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                for (int k = 0; k < 8; ++k)
                    if (child->getStringAttribute ("id") == "latch" + juce::String (k + 1))
                        latches[(size_t) k] = child->getDoubleAttribute ("value") >= 0.5;
        return latches;
    }

    std::array<bool, 8> soundingLatches (NimbraProcessor& p)
    {
        std::array<bool, 8> latches {};
        const auto& snapshot = internals (p).controlSnapshot;
        std::copy (std::begin (snapshot.latchStates), std::end (snapshot.latchStates), latches.begin());
        return latches;
    }
}

// A host thread's save that meets the message thread between taking the pending bits and writing
// the parameters waits for it: saved then, latch 1 would read as let go.
TEST (ProcessorStateConcurrency, HostThreadSaveWaitsOutALatchWriter)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    playNote (*p, 48);   // latch 1 on, pending

    // applyPendingLatchToggles, stopped half way.
    internals (*p).programChangeCounter.fetch_add (1);
    ASSERT_EQ (internals (*p).pendingLatchToggles.exchange (0), 1u);

    juce::MemoryBlock saved;
    std::atomic<bool> done { false };
    std::thread host ([&] {
        p->getStateInformation (saved);
        done.store (true);
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (done.load()) << "the save did not wait for the writer";

    setPlainValue (*p, "latch1", 1.0f);
    internals (*p).programChangeCounter.fetch_add (1);
    host.join();
    EXPECT_TRUE (savedLatches (saved)[0]);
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
