/*
 * Drives MidiInputState with raw MIDI bytes and checks what it writes into a ControlSnapshot and
 * the pending mask. That covers eight pads from the base note up, each reading the maximum
 * pressure over channels, and eight toggling latch keys twelve notes below. It also covers a
 * per-channel sustain pedal, expression, per-channel all-notes-off and all-sound-off, malformed
 * messages and events taken by a mapping hook. MidiRig keeps the three things handleMidiBytes
 * writes together, and sameState compares two rigs whole so one can get an extra message and be
 * expected unchanged.
 */
#include "engine/MidiInputState.h"
#include "support/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    struct MidiRig
    {
        MidiInputState state;
        ControlSnapshot snapshot;
        // A press of latch key k + 1 flips bit k, so latch 3 alone gives 0b100.
        std::atomic<uint32_t> pending { 0 };

        void send (const Bytes& bytes) { state.handleMidiBytes (bytes.data(), (int) bytes.size(), snapshot, pending); }

        void send (std::initializer_list<Bytes> messages)
        {
            for (const auto& m : messages)
                send (m);
        }
    };

    // Channels here are 1-based, so noteOn (1, 60, 100) is 0x90 60 100. Note-off always carries
    // release velocity 64.
    Bytes noteOn (int channel, int note, int velocity) { return { uint8_t (0x90 | (channel - 1)), uint8_t (note), uint8_t (velocity) }; }
    Bytes noteOff (int channel, int note) { return { uint8_t (0x80 | (channel - 1)), uint8_t (note), 64 }; }
    Bytes controller (int channel, int number, int value) { return { uint8_t (0xB0 | (channel - 1)), uint8_t (number), uint8_t (value) }; }
    Bytes channelPressure (int channel, int value) { return { uint8_t (0xD0 | (channel - 1)), uint8_t (value) }; }
    Bytes polyPressure (int channel, int note, int value) { return { uint8_t (0xA0 | (channel - 1)), uint8_t (note), uint8_t (value) }; }

    // Normalises a 7-bit value: v (127) = 1 and v (64) ≈ 0.504.
    float v (int midiValue) { return (float) midiValue / 127.0f; }

    // Field by field: the pad entries have padding bytes that memcmp would compare too.
    bool samePads (const MidiInputState& a, const MidiInputState& b)
    {
        for (int ch = 0; ch < 16; ++ch)
            for (int k = 0; k < 8; ++k)
            {
                const auto& p = a.channels[ch][k];
                const auto& q = b.channels[ch][k];
                if (p.held != q.held || p.sustained != q.sustained || p.velocity != q.velocity || p.pressure != q.pressure)
                    return false;
            }
        return true;
    }

    bool sameState (const MidiRig& a, const MidiRig& b)
    {
        // The snapshot's float arrays are compared bytewise, and the pad array goes through
        // samePads.
        const auto& s = a.snapshot;
        const auto& t = b.snapshot;
        return std::memcmp (s.midiPressures, t.midiPressures, sizeof (s.midiPressures)) == 0
            && std::memcmp (s.latchStates, t.latchStates, sizeof (s.latchStates)) == 0
            && s.expressionGain == t.expressionGain
            && a.pending.load() == b.pending.load()
            && samePads (a.state, b.state)
            && std::memcmp (a.state.sustainPedal, b.state.sustainPedal, sizeof (a.state.sustainPedal)) == 0
            && a.state.baseNote == b.state.baseNote;
    }

    /** A rig with some of everything going on: pads held on two channels, a pedal, a latch, expression. */
    void playSomething (MidiRig& rig)
    {
        // With base note 60, channel 1's pedal goes down, pad 1 is held at 100 and pad 4 at 50 on
        // channel 2. Latch 1 toggles on, setting pending to 1, and channel 3 sends expression 70.
        // Pad 2 is pressed and released but stays sustained by the pedal.
        rig.send ({ controller (1, 64, 127), noteOn (1, 60, 100), noteOn (2, 63, 50), noteOn (1, 48, 90),
                    controller (3, 11, 70), noteOn (1, 61, 30), noteOff (1, 61) });
    }
}

//==================================================================================================
TEST (MidiInputState, NoteLayoutFollowsTheBaseNote)
{
    struct Row { int baseNote, firstPad, firstLatch; }; // firstLatch -1: no playable latch keys
    // Latch keys sit twelve below the pads. Base 60 gives pads 60 to 67 and latches 48 to 55, base
    // 115 gives pads 115 to 122 and latches 103 to 110, and base 0 has no latch keys.
    const Row rows[] { { 60, 60, 48 }, { 0, 0, -1 }, { 115, 115, 103 } };

    for (const auto& row : rows)
        for (int note = 0; note < 128; ++note)
        {
            // A fresh rig per note, so each press is checked alone and no latch is toggled twice.
            MidiRig rig;
            rig.state.baseNote = row.baseNote;
            rig.send (noteOn (1, note, 127));

            const bool isPad = note >= row.firstPad && note < row.firstPad + 8;
            const bool isLatch = row.firstLatch >= 0 && note >= row.firstLatch && note < row.firstLatch + 8;
            for (int k = 0; k < 8; ++k)
            {
                // Velocity 127 gives exactly 1.0 on the pad the note hits, and every other pad
                // stays at 0.
                EXPECT_EQ (rig.snapshot.midiPressures[k], isPad && note - row.firstPad == k ? 1.0f : 0.0f)
                    << "base " << row.baseNote << " note " << note << " pad " << k + 1;
                EXPECT_EQ (rig.snapshot.latchStates[k], isLatch && note - row.firstLatch == k)
                    << "base " << row.baseNote << " note " << note << " latch " << k + 1;
            }
            EXPECT_EQ (rig.pending.load(), isLatch ? 1u << (note - row.firstLatch) : 0u)
                << "base " << row.baseNote << " note " << note;
        }
}

TEST (MidiInputState, VelocityAndPressure)
{
    struct Row { const char* name; std::vector<Bytes> events; float expectedPad1; };
    // Channel pressure can only raise a held pad above its velocity, which acts as a floor.
    // Polyphonic pressure sets the pad outright, lower or higher.
    const Row rows[] {
        { "velocity sets the pressure", { noteOn (1, 60, 100) }, v (100) },
        { "channel pressure below the velocity keeps it", { noteOn (1, 60, 100), channelPressure (1, 50) }, v (100) },
        { "channel pressure above the velocity raises it", { noteOn (1, 60, 100), channelPressure (1, 120) }, v (120) },
        { "channel pressure back down floors at the velocity", { noteOn (1, 60, 100), channelPressure (1, 120), channelPressure (1, 10) }, v (100) },
        { "polyphonic pressure has no floor", { noteOn (1, 60, 100), polyPressure (1, 60, 50) }, v (50) },
        { "channel pressure on another channel", { noteOn (1, 60, 100), channelPressure (2, 120) }, v (100) },
        { "channel pressure without a held pad", { channelPressure (1, 120) }, 0.0f },
        { "polyphonic pressure without a held pad", { polyPressure (1, 60, 50) }, 0.0f },
        { "note-off releases", { noteOn (1, 60, 100), noteOff (1, 60) }, 0.0f },
        { "velocity 0 acts as note-off", { noteOn (1, 60, 100), noteOn (1, 60, 0) }, 0.0f },
        { "data bytes are masked to 7 bits", { { 0x90, 60 | 0x80, 0xFF } }, 1.0f },
        { "pitch bend does nothing", { noteOn (1, 60, 100), { 0xE0, 0x7F, 0x7F } }, v (100) },
    };

    for (const auto& row : rows)
    {
        MidiRig rig;
        for (const auto& e : row.events)
            rig.send (e);
        EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[0], row.expectedPad1) << row.name;
    }
}

TEST (MidiInputState, PadPressureIsTheMaximumOverChannels)
{
    MidiRig rig;
    // Note 62 on channels 1 and 2 both press pad 3. The pad shows the larger value, 76, then 38
    // once channel 2 lets go.
    rig.send ({ noteOn (1, 62, 38), noteOn (2, 62, 76) });
    EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[2], v (76));
    rig.send (noteOff (2, 62));
    EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[2], v (38));
    rig.send (noteOff (1, 62));
    EXPECT_EQ (rig.snapshot.midiPressures[2], 0.0f);
}

TEST (MidiInputState, SustainPedal)
{
    struct Row { const char* name; std::vector<Bytes> events; float expectedPad1; };
    // In these rows 64 counts as pedal down and 63 as up. A pad released while its channel's pedal
    // is down keeps its last pressure until the pedal lifts.
    const Row rows[] {
        { "pedal down, note-off: kept", { noteOn (1, 60, 100), controller (1, 64, 64), noteOff (1, 60) }, v (100) },
        { "then pedal up: released", { noteOn (1, 60, 100), controller (1, 64, 64), noteOff (1, 60), controller (1, 64, 63) }, 0.0f },
        { "pressed while the pedal is down: sustained", { controller (1, 64, 127), noteOn (1, 60, 100), noteOff (1, 60) }, v (100) },
        { "pedal up while the key is held: kept", { controller (1, 64, 127), noteOn (1, 60, 100), controller (1, 64, 0) }, v (100) },
        { "pedal up with key held, then key up: released", { controller (1, 64, 127), noteOn (1, 60, 100), controller (1, 64, 0), noteOff (1, 60) }, 0.0f },
        { "the pedal of another channel does not sustain", { controller (2, 64, 127), noteOn (1, 60, 100), noteOff (1, 60) }, 0.0f },
        { "a sustained pad keeps its last pressure", { noteOn (1, 60, 100), polyPressure (1, 60, 20), controller (1, 64, 127), noteOff (1, 60) }, v (20) },
    };

    for (const auto& row : rows)
    {
        MidiRig rig;
        for (const auto& e : row.events)
            rig.send (e);
        EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[0], row.expectedPad1) << row.name;
    }
}

TEST (MidiInputState, AllNotesOffAndAllSoundOffClearOnlyTheirChannel)
{
    // CC 123 and CC 120 are checked the same way: each clears channel 1's pads and pedal and
    // leaves channel 2's.
    for (int cc : { 123, 120 })
    {
        MidiRig rig;
        rig.send ({ controller (1, 64, 127), controller (2, 64, 127), noteOn (1, 60, 100), noteOn (1, 61, 90),
                    noteOn (2, 61, 40) });
        rig.send (controller (1, cc, 0));

        EXPECT_EQ (rig.snapshot.midiPressures[0], 0.0f) << "CC " << cc;
        // Pad 2 was held at 90 on channel 1 and at 40 on channel 2, so only the 40 remains.
        EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[1], v (40)) << "CC " << cc << ": channel 2 keeps its pad";
        EXPECT_FALSE (rig.state.sustainPedal[0]) << "CC " << cc;
        EXPECT_TRUE (rig.state.sustainPedal[1]) << "CC " << cc;
        for (const auto& pad : rig.state.channels[0])
            EXPECT_TRUE (! pad.held && ! pad.sustained && pad.velocity == 0.0f && pad.pressure == 0.0f) << "CC " << cc;

        rig.send (noteOn (1, 60, 100));
        rig.send (noteOff (1, 60));
        EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[0], 0.0f) << "CC " << cc << ": the pedal is up afterwards";
    }
}

TEST (MidiInputState, ExpressionScalesHoldLevels)
{
    MidiRig rig;
    // Expression from any channel sets the single gain, and reset puts it back to 1.
    rig.send (controller (5, 11, 64));
    EXPECT_FLOAT_EQ (rig.snapshot.expressionGain, v (64));
    rig.state.reset (rig.snapshot);
    EXPECT_EQ (rig.snapshot.expressionGain, 1.0f);
}

TEST (MidiInputState, LatchKeysToggleAtOnceAndRecordTheRequest)
{
    MidiRig rig;
    rig.send (noteOn (1, 50, 100)); // latch 3
    EXPECT_TRUE (rig.snapshot.latchStates[2]);
    EXPECT_EQ (rig.pending.load(), 0b100u);

    rig.send ({ noteOff (1, 50), noteOn (1, 50, 0) });
    EXPECT_TRUE (rig.snapshot.latchStates[2]) << "releases do nothing";
    EXPECT_EQ (rig.pending.load(), 0b100u);

    rig.send (noteOn (4, 55, 1)); // latch 8, any channel
    EXPECT_TRUE (rig.snapshot.latchStates[7]);
    EXPECT_EQ (rig.pending.load(), 0b10000100u);

    // Two presses in one block leave the flag and the bit as they were.
    rig.send ({ noteOn (1, 48, 100), noteOn (1, 48, 100) });
    // Latch 1 goes on and back off and its bit ends clear, so pending follows each press rather
    // than just noting that one happened.
    EXPECT_FALSE (rig.snapshot.latchStates[0]);
    rig.send ({ noteOn (1, 50, 100), noteOn (1, 50, 100) });
    EXPECT_TRUE (rig.snapshot.latchStates[2]);
    EXPECT_EQ (rig.pending.load(), 0b10000100u);

    // A latch key presses no pad.
    for (float p : rig.snapshot.midiPressures)
        EXPECT_EQ (p, 0.0f);
}

TEST (MidiInputState, MalformedAndForeignMessagesChangeNothing)
{
    struct Row { const char* name; Bytes bytes; };
    // Each row goes, after playSomething, to one of two identical rigs. Note 58 lies between latch
    // 55 and pad 60 at base 60.
    const Row rows[] {
        { "empty", {} },
        { "lone note-on status", { 0x90 } },
        { "2-byte note-on", { 0x90, 62 } },
        { "2-byte note-off", { 0x80, 60 } },
        { "2-byte control change", { 0xB0, 123 } },
        { "1-byte channel pressure", { 0xD0 } },
        { "program change", { 0xC0, 5 } },
        { "system exclusive", { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 } },
        { "song position", { 0xF2, 0x10, 0x20 } },
        { "timing clock", { 0xF8 } },
        { "system reset", { 0xFF } },
        { "meta event", { 0xFF, 0x2F, 0x00 } },
        { "running-status data bytes", { 0x3C, 0x7F, 0x40 } },
        { "other controller", { 0xB0, 7, 100 } },
        { "pitch bend", { 0xE0, 0x00, 0x7F } },
        { "note outside pads and latches", { 0x90, 58, 100 } },
    };

    for (const auto& row : rows)
    {
        MidiRig rig, reference;
        playSomething (rig);
        playSomething (reference);
        rig.send (row.bytes);
        EXPECT_TRUE (sameState (rig, reference)) << row.name;
    }

    MidiRig rig, reference;
    // A null pointer with a non-zero length must change nothing; this rig is compared with an
    // untouched fresh one.
    rig.state.handleMidiBytes (nullptr, 3, rig.snapshot, rig.pending);
    EXPECT_TRUE (sameState (rig, reference)) << "null data";
}

TEST (MidiInputState, ConsumedEventsChangeNothing)
{
    TestMappingHook hook;
    std::vector<std::pair<Bytes, int>> offered;
    // Takes every message it is offered and records its bytes and slot.
    hook.onMessage = [&] (const uint8_t* data, int n, int slot)
    {
        offered.push_back ({ Bytes (data, data + n), slot });
        return true;
    };

    MidiRig rig, reference;
    playSomething (rig);
    playSomething (reference);
    // Set only after playSomething, so the set-up still reached the pads.
    rig.state.mapping = &hook;

    // Releases whose presses never reached the pads: pad 3 and pad 1 on channel 3 were not held,
    // channel 2's pedal is up.
    const std::vector<Bytes> events { noteOn (1, 62, 100), noteOff (1, 62), noteOn (3, 60, 0), noteOn (1, 49, 100),
                                      controller (2, 64, 0), controller (1, 11, 10), controller (1, 123, 0),
                                      channelPressure (1, 127) };
    // All of these are consumed. The pad 3 press, the latch-2 key 49, the controllers and the
    // pressure change nothing, so the rig must still equal its twin.
    for (const auto& e : events)
        rig.send (e);

    EXPECT_TRUE (sameState (rig, reference));
    // Each event is offered exactly once, in order, with its bytes unchanged.
    ASSERT_EQ (offered.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (offered[i].first, events[i]) << "event " << i;
        EXPECT_EQ (offered[i].second, 0) << "host MIDI is device slot 0";
    }

    // A release whose press reached the pads still reaches them, though the mapping took it too:
    // else a binding that appeared while the key or pedal was down would leave the pad hanging.
    for (const auto& release : { noteOff (1, 60), noteOn (2, 63, 0), controller (1, 64, 10) })
    {
        // noteOff (1, 60) leaves pad 1 sustained by channel 1's pedal, and noteOn (2, 63, 0)
        // releases pad 4. The pedal lift at 10 then releases pads 1 and 2, so pad 1 ends at 0.
        rig.send (release);
        reference.send (release);
        EXPECT_TRUE (sameState (rig, reference));
    }
    EXPECT_EQ (offered.size(), events.size() + 3) << "the mapping still sees every release";
    EXPECT_EQ (rig.snapshot.midiPressures[0], 0.0f);
}

TEST (MidiInputState, BaseNoteChangeAndReset)
{
    MidiRig rig;
    playSomething (rig);
    // Both rigs get expression 64 on top of playSomething, replacing its 70.
    rig.send (controller (1, 11, 64));
    MidiRig before;
    playSomething (before);
    before.send (controller (1, 11, 64));

    rig.state.setBaseNote (60, rig.snapshot);
    EXPECT_TRUE (sameState (rig, before)) << "an unchanged base note does nothing";

    // A real change drops every pad and pedal but keeps expression, latch states and the pending
    // bits.
    rig.state.setBaseNote (62, rig.snapshot);
    EXPECT_EQ (rig.state.baseNote, 62);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (rig.snapshot.midiPressures[k], 0.0f);
    for (bool pedal : rig.state.sustainPedal)
        EXPECT_FALSE (pedal);
    EXPECT_FLOAT_EQ (rig.snapshot.expressionGain, v (64)) << "expression survives";
    EXPECT_TRUE (rig.snapshot.latchStates[0]) << "latches are not pads";
    EXPECT_EQ (rig.pending.load(), 1u);

    rig.send (noteOn (1, 62, 100));
    EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[0], v (100)) << "pad 1 moved to the new base note";

    rig.state.reset (rig.snapshot);
    EXPECT_EQ (rig.state.baseNote, 62) << "reset keeps the base note";
    EXPECT_EQ (rig.snapshot.midiPressures[0], 0.0f);
    EXPECT_EQ (rig.snapshot.expressionGain, 1.0f);
}

TEST (MidiInputState, MetadataEntryHandlesBufferEvents)
{
    MidiRig rig;
    juce::MidiBuffer midi;
    // JUCE's noteOn takes a 1-based channel, and note 61 at velocity 64 presses pad 2. The
    // two-byte note-on at sample 1 is too short to press pad 3.
    midi.addEvent (juce::MidiMessage::noteOn (3, 61, (juce::uint8) 64), 0);
    const uint8_t twoByteNoteOn[] { 0x90, 62 };
    midi.addEvent (twoByteNoteOn, 2, 1);
    // Each buffer event goes in as metadata through handleMidiEvent rather than handleMidiBytes.
    for (const auto event : midi)
        rig.state.handleMidiEvent (event, rig.snapshot, rig.pending);

    EXPECT_FLOAT_EQ (rig.snapshot.midiPressures[1], v (64));
    EXPECT_EQ (rig.snapshot.midiPressures[2], 0.0f);
}
