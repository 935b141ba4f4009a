// Real threads against the mapping engine's lock-free words. CI runs these under ThreadSanitizer.

#include "MappingTestSupport.h"

#include <chrono>
#include <random>
#include <set>
#include <thread>

using namespace mappingtest;
namespace P = ParamIndex;

namespace
{
    using Clock = std::chrono::steady_clock;

    /** Runs a sender on its own thread until stopped. */
    class Sender
    {
    public:
        // The body is copied into the thread's lambda and receives the loop count, which the tests
        // use to alternate or vary their messages; mutable lets a body with state change its own
        // copy.
        template <typename Body>
        explicit Sender (Body body)
            : thread ([this, body]() mutable
                      {
                          // A relaxed load is enough: the flag only ends the loop, and join in
                          // finish orders everything the thread did before finish returns.
                          for (int i = 0; ! stop.load (std::memory_order_relaxed); ++i)
                              body (i);
                      })
        {
        }

        // Joining here stops a Sender on the stack before anything declared ahead of it is
        // destroyed, such as the ports its body sends through.
        ~Sender() { finish(); }

        void finish()
        {
            stop.store (true);
            // The joinable check lets finish run twice, once by hand and again from the
            // destructor.
            if (thread.joinable())
                thread.join();
        }

    private:
        // Declared before thread, so it is already initialised when the thread starts and reads it
        // at once.
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    void pause (int microseconds) { std::this_thread::sleep_for (std::chrono::microseconds (microseconds)); }

    bool waitFor (const std::function<bool()>& condition)
    {
        // A five-second deadline turns a learn that never completes into an assertion failure
        // instead of a hang.
        const auto deadline = Clock::now() + std::chrono::seconds (5);
        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    struct MappingConcurrency : public MappingFixture
    {
        void sendFromPort (ParameterMidiMapping::Port& port, const Bytes& bytes)
        {
            // No source device is passed; the port carries the device number it was built with.
            port.handleIncomingMidiMessage (nullptr, juce::MidiMessage (bytes.data(), (int) bytes.size()));
        }

        juce::String deviceDocument (int device, const juce::String& extra = {})
        {
            // The tests pair deviceDocument (n) with Port (mapping, n), so "usb-1" and "usb-2" are
            // the two ports' devices.
            const auto id = "usb-" + juce::String (device);
            // sensor1 follows channel pressure from the device in the normal layer and sensor2 in
            // the Shift layer, while Shift is host note 100 on channel 1; extra lands just before
            // the closing tag.
            return "<QUILLMAR_MIDI version=\"2\">"
                   "<MAP parameter=\"sensor1\" kind=\"13\" channel=\"1\" number=\"0\" device=\"" + id + "\"/>"
                   "<MAP parameter=\"sensor2\" kind=\"13\" channel=\"1\" number=\"0\" device=\"" + id + "\" shifted=\"1\"/>"
                   "<SHIFT kind=\"9\" channel=\"1\" number=\"100\"/>" + extra + "</QUILLMAR_MIDI>";
        }
    };
}

//==================================================================================================
TEST_F (MappingConcurrency, ExactlyOneMessageWinsEachLearn)
{
    // Three threads offer host MIDI at once, each with its own controller, alternating off and on
    // values so that Shift learns find on messages too.
    std::set<uint32_t> senderKeys;
    std::vector<std::unique_ptr<Sender>> senders;
    for (int t = 0; t < 3; ++t)
    {
        // Expected keys are host device 0, kind 11, channel index 0 (channel 1) and controllers
        // 10, 11 and 12.
        senderKeys.insert (BindingKey::make (0, 11, 0, 10 + t));
        // Odd loop counts send 127 and even ones 0.
        senders.push_back (std::make_unique<Sender> ([this, t] (int i) { send (cc (1, 10 + t, (i & 1) ? 127 : 0)); }));
    }

    for (int round = 0; round < 300; ++round)
    {
        // Rounds 3, 10, 17 and so on learn Shift; the others learn the slot round modulo numSlots,
        // passed as slot + 1.
        const bool shiftRound = round % 7 == 3;
        const int slot = round % ParameterMidiMapping::numSlots;
        // The counter read before arming lets the checks below count how many learns completed.
        const int before = mapping.changeCounter.load();

        ASSERT_TRUE (mapping.startLearn (shiftRound ? ParameterMidiMapping::shiftTarget : slot + 1, {}, {}).wasOk());
        ASSERT_TRUE (waitFor ([this] { return ! mapping.isLearning(); })) << "round " << round;
        // Learn ending and the counter moving are both awaited before the count is judged.
        ASSERT_TRUE (waitFor ([this, before] { return mapping.changeCounter.load() != before; }));
        // The pause gives a second racing message time to complete the same learn, which would
        // show as a second bump.
        pause (200);
        EXPECT_EQ (mapping.changeCounter.load(), before + 1) << "round " << round << ": one winner";

        // Slots below 70 are the normal layer of that parameter and slots from 70 the Shift layer
        // of slot - 70.
        const uint32_t learned = shiftRound ? mapping.getShiftKey()
                                            : mapping.getBindingKey (slot % 70, slot >= 70);
        // The learned key must match exactly one sender's key, so it is one whole message from one
        // thread, not a mix.
        EXPECT_EQ (senderKeys.count (BindingKey::matchKey (learned)), 1u) << "round " << round;
        // Applies whatever the senders' messages left pending before the next round.
        mapping.applyPendingValues();
    }
}

TEST_F (MappingConcurrency, ValuesNeverCrossBindingGenerations)
{
    // Device 1 always sends pressure 100, device 2 always 20; host MIDI toggles Shift and adds
    // noise. The message thread rebinds both layers between the devices by loading documents and
    // checks that a parameter only ever receives the value of its current binding.
    ASSERT_TRUE (mapping.loadFromText (deviceDocument (1)).wasOk());
    ASSERT_TRUE (mapping.loadFromText (deviceDocument (2)).wasOk());
    // Port numbers match the device numbers in deviceDocument.
    ParameterMidiMapping::Port device1 (mapping, 1), device2 (mapping, 2);

    Sender first ([&] (int) { sendFromPort (device1, channelPressure (1, 100)); });
    Sender second ([&] (int) { sendFromPort (device2, channelPressure (1, 20)); });
    // Toggling the Shift note moves both sensors between layers all the time; pitch wheel on
    // channel 2 and CCs on channel 3 match no map.
    Sender host ([&] (int i)
    {
        send ((i & 1) ? noteOn (1, 100, 90) : noteOff (1, 100));
        send (pitchWheel (2, i & 0x3fff));
        send (cc (3, i % 128, i % 127));
    });

    // 0.5 equals neither expected value, so seeing it means the parameter got nothing since the
    // reset.
    const float sentinel = 0.5f;
    // Indexed by device number, index 0 unused: device 1's pressure 100 gives 100/127, about
    // 0.787, and device 2's 20 gives about 0.157.
    const float expected[] { 0.0f, 100.0f / 127.0f, 20.0f / 127.0f };
    for (int round = 0; round < 400; ++round)
    {
        // Even rounds bind device 1 and odd rounds device 2, so every load swaps both layers to
        // the other device.
        const int device = 1 + round % 2;
        ASSERT_TRUE (mapping.loadFromText (deviceDocument (device)).wasOk());
        // Reset after the load, so a value written through the old device's binding afterwards
        // would show as the wrong number.
        setValue (P::sensor (0), sentinel);
        setValue (P::sensor (1), sentinel);
        // The pause lets the senders deliver under the new binding before pending values are
        // applied.
        pause (300);
        mapping.applyPendingValues();

        for (int parameter : { P::sensor (0), P::sensor (1) })
        {
            const float v = value (parameter);
            // Either untouched or exactly the current device's value; the other device's value
            // fails the round.
            EXPECT_TRUE (v == sentinel || std::abs (v - expected[device]) < 1e-6f)
                << "round " << round << ": parameter " << parameter << " = " << v << " under device " << device;
        }
    }
}

TEST_F (MappingConcurrency, AHeldMomentaryNoteIsNeverLeftUp)
{
    // Binds sensor (0) to note 60 on channel 1; the note-off then drops it to 0 before the runs
    // start.
    learn (P::sensor (0), noteOn (1, 60, 100));
    send (noteOff (1, 60));
    mapping.applyPendingValues();

    for (int run = 0; run < 30; ++run)
    {
        {
            Sender player ([this] (int i)
            {
                // Velocity runs 1 to 127, so no note-on has velocity 0.
                send (noteOn (1, 60, 1 + i % 127));
                // Every third note is held 20 microseconds, so some edits land while the note is
                // down.
                if (i % 3 == 0)
                    pause (20);
                send (noteOff (1, 60));
            });

            for (int step = 0; step < 40; ++step)
            {
                // Steps cycle through refreshing inputs, arming learn on sensor (0), switching
                // latch (0) button mode (on at steps 2, 10, 18 and so on, off at 6, 14 and so on)
                // and nothing.
                switch (step % 4)
                {
                    case 0: mapping.refreshInputs(); break;
                    // A learn that wins during play can only capture note 60 on channel 1, so the
                    // key check at the end holds either way.
                    case 1: mapping.startParameterLearn (P::sensor (0), {}, {}, false); break;
                    case 2: mapping.setButtonMode (P::latch (0), step % 8 == 2, false); break;
                    default: break;
                }
                mapping.applyPendingValues();
                pause (100);
            }
            // Each loop pass ends with a note-off, so once joined the last message sent was a
            // note-off.
            player.finish(); // its last message is a note-off
        }

        // Any learn still armed by the steps is cancelled before the check.
        mapping.cancelLearn();
        mapping.applyPendingValues();
        // After the final note-off the sensor must read 0; a note the edits left held would keep
        // its velocity value.
        ASSERT_EQ (value (P::sensor (0)), 0.0f) << "run " << run;
        ASSERT_EQ (mapping.getBindingKey (P::sensor (0), false), BindingKey::make (0, 9, 0, 60));
    }
}

TEST_F (MappingConcurrency, EditsLoadsAndAppliesWhileThreeThreadsPlay)
{
    ASSERT_TRUE (mapping.loadFromText (deviceDocument (1)).wasOk());
    ASSERT_TRUE (mapping.loadFromText (deviceDocument (2)).wasOk());
    ParameterMidiMapping::Port device1 (mapping, 1), device2 (mapping, 2);

    // Generic so one message pattern feeds send and both ports; out is any callable taking Bytes.
    auto burst = [] (int i, auto&& out)
    {
        // Only channels 1 and 2 are played, which is why the torn-key check allows a channel index
        // of at most 1.
        const int channel = 1 + i % 2;
        switch (i % 6)
        {
            case 0: out (noteOn (channel, 60 + i % 4, 1 + i % 127)); break;
            // The note-off number (i / 6) % 4 need not match the note just started, so notes end
            // out of order.
            case 1: out (noteOff (channel, 60 + (i / 6) % 4)); break;
            case 2: out (cc (channel, i % 5, (i * 7) % 128)); break;
            case 3: out (channelPressure (channel, i % 128)); break;
            case 4: out (pitchWheel (channel, (i * 37) & 0x3fff)); break;
            // Counts 5, 65, 125 and so on send CC 123; the other sixth-case counts send poly
            // pressure.
            default: out (i % 60 == 5 ? cc (channel, 123, 0) : polyPressure (channel, 60, i % 128)); break;
        }
    };

    Sender host ([&] (int i) { burst (i, [this] (const Bytes& b) { send (b); }); });
    // Offsets 1 and 2 keep the three threads on different message types at one count: at count 0
    // the host sends a note-on, device 1 a note-off and device 2 a CC.
    Sender first ([&] (int i) { burst (i + 1, [&] (const Bytes& b) { sendFromPort (device1, b); }); });
    Sender second ([&] (int i) { burst (i + 2, [&] (const Bytes& b) { sendFromPort (device2, b); }); });

    // A fixed seed repeats the edit choices, though thread timing still varies.
    std::mt19937 random (7);
    const auto start = Clock::now();
    int step = 0;
    // Edits run for 1.5 seconds.
    while (Clock::now() - start < std::chrono::milliseconds (1500))
    {
        const int parameter = (int) (random() % 70);
        const bool shifted = (random() & 1) != 0;
        // Nine edit kinds in turn; clearAll runs only when a tenth-chance draw hits on its turn.
        switch (step++ % 9)
        {
            case 0: mapping.startParameterLearn (parameter, {}, {}, shifted); break;
            case 1: mapping.startShiftLearn ({}, {}); break;
            case 2: mapping.clearBinding (parameter, shifted); break;
            case 3: mapping.setButtonMode (P::fast ((int) (random() % 4)), (random() & 1) != 0, shifted); break;
            // The extra host map for latch3 on note 61, channel 2 goes into whichever device
            // document is drawn.
            case 4: EXPECT_TRUE (mapping.loadFromText (deviceDocument (1 + (int) (random() % 2),
                                                                       "<MAP parameter=\"latch3\" kind=\"9\" channel=\"2\" number=\"61\"/>")).wasOk()); break;
            // Saving while messages arrive must always give a document that loads again.
            case 5: EXPECT_TRUE (mapping.loadFromText (mapping.saveToText()).wasOk()); break;
            case 6: mapping.clearShift(); break;
            case 7: if (random() % 10 == 0) mapping.clearAll(); break;
            default: mapping.refreshInputs(); break;
        }

        // No binding is ever torn: every key is a whole key that some message or document made.
        for (int slot = 0; slot < ParameterMidiMapping::numSlots; ++slot)
        {
            const uint32_t key = mapping.getBindingKey (slot % 70, slot >= 70);
            // Zero means unbound and is skipped.
            if (key == 0)
                continue;
            EXPECT_TRUE (BindingKey::isValidKind (BindingKey::kind (key))) << key;
            // Only the host and the two ports send, so no whole key has a device slot above 2.
            EXPECT_LE (BindingKey::deviceSlot (key), 2) << key;
            EXPECT_LE (BindingKey::channelIndex (key), 1) << key;
        }

        mapping.applyPendingValues();
        // Waits 1 to 4 milliseconds between edits.
        pause (1000 + (int) (random() % 3000));
    }

    // Senders stop before the final cancel and apply, so nothing arrives after the last apply.
    host.finish();
    first.finish();
    second.finish();
    mapping.cancelLearn();
    mapping.applyPendingValues();

    for (int p = 0; p < 70; ++p)
    {
        const float v = value (p);
        // Every parameter ends in the normalised range 0 to 1.
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << parameterIds[(size_t) p] << " = " << v;
    }

    TreeProcessor other;
    // A separate engine on another processor's parameters must accept the final saved text.
    ParameterMidiMapping copy (other.parameters);
    EXPECT_TRUE (copy.loadFromText (mapping.saveToText()).wasOk());
}
