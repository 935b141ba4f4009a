// The controls' announcement of the host-value announcer, held at the points of its interleaving
// table: the processor's message thread is stopped inside the send of one value (as a host's
// performEdit can stop it) while a host thread restores a state, chooses a program or edits.

#include "plugin/StateTestSupport.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
    /** What the processor tells its listeners on the message thread (the values JUCE's VST3 wrapper
        hands the host's controls there), and a hold: the first time the value of holdIndex is
        told, whileHeld runs inside that send. */
    struct ToldOnMessageThread : juce::AudioProcessorListener
    {
        explicit ToldOnMessageThread (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~ToldOnMessageThread() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return;
            ++count;
            last[(size_t) index] = value;
            if (index == holdIndex)
            {
                holdIndex = -1;
                heldValue = value;
                whileHeld();
            }
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& processor;
        int count = 0;
        std::vector<float> last = std::vector<float> (parameterIds.size(), -1.0f);
        int holdIndex = -1;
        float heldValue = -1.0f;
        std::function<void()> whileHeld;
    };

    void tick (NimbraProcessor& p) { ((juce::Timer&) p).timerCallback(); }

    /** Runs call on a thread of its own, as a host's program, state or audio thread. */
    void onHostThread (const std::function<void()>& call) { std::thread (call).join(); }

    /** One block, on a thread of its own: what it tells the host is no message-thread send. */
    void runBlock (NimbraProcessor& p)
    {
        onHostThread ([&p]
        {
            auto buffer = makeBlockBuffer (p, 256);
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
        });
    }

    /** Waits (a generous limit) until the parameter no longer holds `value`. */
    bool waitUntilChangedFrom (const juce::AudioProcessorParameter& parameter, float value)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (parameter.getValue() == value)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    /** A state of program 0 with Dist Mix 0.25: it differs from program 4 in Drive, Dist Mix and
        the delay's values. */
    juce::MemoryBlock organWithAnEdit()
    {
        auto source = makeProcessor();
        source->setCurrentProgram (0);
        setPlainValue (*source, "distmix", 0.25f);
        juce::MemoryBlock state;
        source->getStateInformation (state);
        return state;
    }

    std::vector<float> valuesOf (NimbraProcessor& p)
    {
        std::vector<float> values;
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        return values;
    }

    /** Every parameter holds `expected`, and the last value told on the message thread is it. */
    void expectHeldAndToldLast (NimbraProcessor& p, const ToldOnMessageThread& told, const std::vector<float>& expected)
    {
        const auto& all = p.getParameters();
        for (int i = 0; i < all.size(); ++i)
        {
            const auto name = all[i]->getName (32).toStdString();
            EXPECT_NEAR (all[i]->getValue(), expected[(size_t) i], 1.0e-6f) << name << ": held";
            EXPECT_NEAR (told.last[(size_t) i], expected[(size_t) i], 1.0e-6f) << name << ": the last value told";
        }
    }
}

// The message thread is held inside the send of one value of a program's announcement while the
// host restores a state or chooses another program. JUCE's parameter takes its listener lock for a
// send, so the change writes the held value at once but tells of it only once the send returned:
// the hold ends as soon as the change has written its witness value. A host that queues the
// plug-in's edits back to its processor (as Ardour does) then brings back the values the round
// sent before the change, after it. Once the rounds have run, every parameter holds what the
// change left, and that is the last value told.
TEST (HostValueAnnouncerConcurrency, AChangeThatMeetsTheAnnouncementIsToldLastAndNotUndoneByItsEcho)
{
    const auto restored = organWithAnEdit();
    // Drive and Dist Mix come after the delay's values, which the change alters too.
    // echoWhileWriting: the host brings the held value back while the change still waits to tell
    // of its own value there.
    struct Row { const char* name; const char* heldId; const char* witnessId; bool restore; bool echo; bool echoWhileWriting; };
    const Row rows[] { { "restore while the first value is held, edits echoed", "tune1", "distmix", true, true, false },
                       { "restore while Drive is held, edits echoed", "distdrive", "distdrive", true, true, false },
                       { "restore while Dist Mix is held, edits echoed", "distmix", "distmix", true, true, false },
                       { "restore while Drive is held, no echo", "distdrive", "distdrive", true, false, false },
                       { "program change while Dist Mix is held, edits echoed", "distmix", "distmix", false, true, false },
                       { "restore while Drive is held, its edit echoed before the restore ends", "distdrive", "distdrive", true, true, true },
                       { "program change while Drive is held, its edit echoed before it ends", "distdrive", "distdrive", false, true, true } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto p = makeProcessor();
        p->prepareToPlay (48000.0, 256);
        runBlock (*p);
        ToldOnMessageThread told (*p);

        onHostThread ([&] { p->setCurrentProgram (4); });
        runBlock (*p);   // carries the program to the host's copy

        auto& held = param (*p, row.heldId);
        auto& witness = param (*p, row.witnessId);
        const float witnessBefore = witness.getValue();
        told.holdIndex = held.getParameterIndex();
        std::thread host, echo;
        told.whileHeld = [&]
        {
            host = std::thread ([&]
            {
                if (row.restore)
                    p->setStateInformation (restored.getData(), (int) restored.getSize());
                else
                    p->setCurrentProgram (0);
            });
            EXPECT_TRUE (waitUntilChangedFrom (witness, witnessBefore)) << "the change never wrote its witness value";
            if (row.echoWhileWriting)
            {
                const float changed = held.getValue();
                echo = std::thread ([&] { held.setValueNotifyingHost (told.heldValue); });
                EXPECT_TRUE (waitUntilChangedFrom (held, changed)) << "the echo never arrived";
            }
        };
        tick (*p);
        for (auto* thread : { &host, &echo })
            if (thread->joinable())
                thread->join();
        ASSERT_EQ (told.holdIndex, -1) << "the announcement never reached the held value";

        // What the change leaves, from an instance that it met alone.
        auto reference = makeProcessor();
        onHostThread ([&]
        {
            reference->setCurrentProgram (4);
            if (row.restore)
                reference->setStateInformation (restored.getData(), (int) restored.getSize());
            else
                reference->setCurrentProgram (0);
        });
        const auto left = valuesOf (*reference);

        // The host applies what it queued: its last word on each value the round told.
        int echoed = 0;
        const auto& all = p->getParameters();
        for (int i = 0; i < all.size() && row.echo; ++i)
            if (told.last[(size_t) i] >= 0.0f && told.last[(size_t) i] != left[(size_t) i])
            {
                ++echoed;
                onHostThread ([&] { all[i]->setValueNotifyingHost (told.last[(size_t) i]); });
            }
        if (row.echo && std::string (row.heldId) != "tune1")
        {
            EXPECT_GT (echoed, 0) << "the round told values before the change that it then altered";
        }
        for (int round = 0; round < 3; ++round)
        {
            runBlock (*p);
            tick (*p);
        }
        expectHeldAndToldLast (*p, told, left);
    }
}

// A host edit that lands while the value's send is held is sent again after it, so the host's
// controls end on the edit, and the announcement is complete (the next rounds tell nothing).
TEST (HostValueAnnouncerConcurrency, AHostEditDuringTheSendOfItsValueIsToldAfterIt)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    ToldOnMessageThread told (*p);
    onHostThread ([&] { p->setCurrentProgram (4); });
    runBlock (*p);

    auto& distMix = param (*p, "distmix");
    told.holdIndex = distMix.getParameterIndex();
    std::thread host;
    told.whileHeld = [&]
    {
        host = std::thread ([&] { distMix.setValueNotifyingHost (0.25f); });
        EXPECT_TRUE (waitUntilChangedFrom (distMix, told.heldValue)) << "the host's edit never arrived";
    };
    tick (*p);
    if (host.joinable())
        host.join();
    EXPECT_FLOAT_EQ (told.heldValue, 0.7f);
    EXPECT_FLOAT_EQ (told.last[(size_t) distMix.getParameterIndex()], 0.25f);
    EXPECT_FLOAT_EQ (distMix.getValue(), 0.25f);

    const int afterTheRound = told.count;
    runBlock (*p);
    tick (*p);
    EXPECT_EQ (told.count, afterTheRound) << "the announcement was complete";
}

// Inside IComponent::setState JUCE's wrapper drops the values the processor tells, from before
// the processor hears of the restore: a round that told the controls anything cannot know that
// none of its values vanished there. So a restore after a told round is announced even in an
// instance that never ran a block, while one into an instance that has neither (a host opening
// a session) is not.
TEST (HostValueAnnouncer, ARestoreIsAnnouncedOnceTheControlsWereToldAnything)
{
    const auto restored = organWithAnEdit();
    for (const bool roundBefore : { false, true })
    {
        SCOPED_TRACE (roundBefore ? "a round told the program first" : "no round before the restore");
        auto p = makeProcessor();   // not prepared: the round does not wait for blocks
        ToldOnMessageThread told (*p);
        onHostThread ([&] { p->setCurrentProgram (4); });
        if (roundBefore)
            tick (*p);
        const int before = told.count;
        onHostThread ([&] { p->setStateInformation (restored.getData(), (int) restored.getSize()); });
        tick (*p);
        EXPECT_EQ (told.count - before, roundBefore ? (int) parameterIds.size() : 0);
        if (roundBefore)
            expectHeldAndToldLast (*p, told, valuesOf (*p));
    }
}
