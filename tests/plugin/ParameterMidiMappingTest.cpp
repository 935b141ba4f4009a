/*
 * Tests the MIDI-to-parameter mapping owned by the fixture's `mapping` object. Each test arms a
 * learn or a Shift learn and feeds raw MIDI bytes through `send`. It then calls
 * `applyPendingValues` before it reads a parameter, so incoming values are checked only after that
 * step. A binding key combines a device slot, a MIDI kind (the status byte's high nibble), a
 * zero-based channel and a number. Device slot 0 is described as Host MIDI. The tests cover
 * decoding, switches learned as buttons, pickup, the Shift layer, momentary notes, the
 * MappingWords tag arithmetic and which edits raise `changeCounter`.
 */
#include "plugin/MappingWords.h"
#include "MappingTestSupport.h"

using namespace mappingtest;
namespace P = ParamIndex;

namespace
{
    constexpr int tune1 = P::tune (0), sensor1 = P::sensor (0), sensor2 = P::sensor (1), latch1 = P::latch (0);
    constexpr int mod12 = P::mod (0), modsrc12 = P::modSrc (0), fast12 = P::fast (0);

    using Mapping = MappingFixture;

    // Channels are passed as 1 to 16 and stored zero-based, so hostKey(11, 1, 7) builds a key with
    // channel 0 on device slot 0, which describeBinding names "Host MIDI".
    uint32_t hostKey (int kind, int channel, int number) { return BindingKey::make (0, kind, channel - 1, number); }
}

//==================================================================================================
TEST_F (Mapping, DecodesEveryMessageKindAndLengthThroughLearn)
{
    // `used` is what send reports for the message. A `learnedKey` of 0 means nothing may be
    // learned and learn must stay armed.
    struct Row { const char* what; Bytes bytes; int deviceSlot; bool used; uint32_t learnedKey; };
    // Kinds follow the MIDI status nibble: 9 note-on, 10 poly pressure, 11 CC, 13 channel
    // pressure, 14 pitch wheel. Number-less kinds store 0 as their number. A message shorter than
    // its kind needs is rejected. Program change, system and clock messages, bare data bytes and a
    // device slot of 71 are also rejected. In the last row, 0x87 is read as controller 7 after the
    // top bit is masked.
    const Row rows[] {
        { "note-on",                   noteOn (3, 60, 100),          0, true,  hostKey (9, 3, 60) },
        { "note-on, 2 bytes",          { 0x92, 60 },                 0, false, 0 },
        { "note-off never learns",     noteOff (3, 60),              0, false, 0 },
        { "velocity-0 note-on is off", noteOn (3, 60, 0),            0, false, 0 },
        { "poly pressure",             polyPressure (16, 5, 1),      0, true,  hostKey (10, 16, 5) },
        { "control change",            cc (1, 7, 0),                 0, true,  hostKey (11, 1, 7) },
        { "control change, 2 bytes",   { 0xB0, 7 },                  0, false, 0 },
        { "channel pressure, 2 bytes", channelPressure (2, 90),      0, true,  hostKey (13, 2, 0) },
        { "pitch wheel",               pitchWheel (4, 8192),         0, true,  hostKey (14, 4, 0) },
        { "pitch wheel, 2 bytes",      { 0xE3, 0 },                  0, false, 0 },
        { "program change",            { 0xC0, 5 },                  0, false, 0 },
        { "system exclusive",          { 0xF0, 0x7E, 0xF7 },         0, false, 0 },
        { "clock",                     { 0xF8, 0 },                  0, false, 0 },
        { "stray data bytes",          { 0x40, 0x40, 0x40 },         0, false, 0 },
        { "one byte",                  { 0x90 },                     0, false, 0 },
        { "device slot above 70",      cc (1, 7, 0),                 71, false, 0 },
        { "data bytes masked",         { 0xB0, 0x87, 0xFF },         0, true,  hostKey (11, 1, 7) },
    };

    for (const auto& row : rows)
    {
        // Bindings are cleared for each row, so an earlier row's learned key cannot make this row
        // pass.
        mapping.clearAll();
        ASSERT_TRUE (mapping.startParameterLearn (tune1, {}, {}, false).wasOk());
        EXPECT_EQ (send (row.bytes, row.deviceSlot), row.used) << row.what;
        EXPECT_EQ (mapping.getBindingKey (tune1, false), row.learnedKey) << row.what;
        // Learn ends only when a key was actually stored; every rejected message leaves it armed.
        EXPECT_EQ (mapping.isLearning(), row.learnedKey == 0) << row.what;
    }
}

TEST_F (Mapping, ControllerValuesBecomeParameterValues)
{
    // Pressure kinds and notes apply without pickup, so the decoded value shows directly.
    struct Row { const char* what; Bytes learnWith; Bytes play; float expected; };
    // Each play value is expected as value/127, for example channel pressure 64 gives 64/127 ≈
    // 0.504.
    const Row rows[] {
        { "channel pressure 127", channelPressure (1, 1), channelPressure (1, 127), 1.0f },
        { "channel pressure 64",  channelPressure (1, 1), channelPressure (1, 64),  64.0f / 127.0f },
        { "poly pressure 32",     polyPressure (1, 9, 1), polyPressure (1, 9, 32),  32.0f / 127.0f },
        { "note velocity 100",    noteOn (1, 40, 1),      noteOn (1, 40, 100),      100.0f / 127.0f },
    };

    for (const auto& row : rows)
    {
        mapping.clearAll();
        // The start value 0 is applied first, so the check below sees only the played message.
        setValue (sensor1, 0.0f);
        mapping.applyPendingValues();
        learn (sensor1, row.learnWith);
        // A high nibble of 9 marks a learned note-on. That note is released before the played
        // press, so the play arrives as a fresh note.
        if (row.learnWith[0] >> 4 == 9)
            send (noteOff (1, 40));
        EXPECT_TRUE (send (row.play)) << row.what;
        mapping.applyPendingValues();
        EXPECT_NEAR (value (sensor1), row.expected, 1e-6f) << row.what;
    }
}

TEST_F (Mapping, PitchWheelUsesAll14Bits)
{
    setValue (tune1, 0.0f);
    // Learned at 0 while the parameter is also 0, so the controller is already picked up and each
    // later value applies directly.
    learn (tune1, pitchWheel (1, 0));
    mapping.applyPendingValues();
    for (int v : { 1, 2, 4096, 8192, 16383 })
    {
        send (pitchWheel (1, v));
        mapping.applyPendingValues();
        // Pitch wheel maps its 14-bit value over 0..16383, so 8192 gives 8192/16383 ≈ 0.50003
        // rather than exactly 0.5.
        EXPECT_NEAR (value (tune1), (float) v / 16383.0f, 1e-6f) << v;
    }
}

//==================================================================================================
TEST_F (Mapping, LearnListensOnlyToTheArmedDevice)
{
    ASSERT_TRUE (mapping.startParameterLearn (tune1, {}, {}, false).wasOk());
    // The message comes from device slot 5, but learn was armed with no device, which makes it a
    // host-MIDI learn on slot 0. It is refused and learn stays armed.
    EXPECT_FALSE (send (cc (1, 20, 10), 5)) << "a device port's message does not learn a host-MIDI learn";
    EXPECT_TRUE (mapping.isLearning());
    EXPECT_TRUE (send (cc (1, 20, 10), 0));
    EXPECT_EQ (mapping.getBindingKey (tune1, false), hostKey (11, 1, 20));
}

TEST_F (Mapping, LearnTurnsSwitchesIntoButtonsAndNeverContinuousParameters)
{
    struct Row { const char* what; int parameter; bool preferenceOff; Bytes bytes; bool button; const char* text; };
    // A note-on always becomes a Toggle button on a switch parameter, even with the button
    // preference turned off. A CC becomes a Toggle only while the preference is on. Float
    // parameters, midibase and poly pressure never become buttons.
    const Row rows[] {
        { "note on a boolean",      latch1,   false, noteOn (1, 36, 90), true,  "Host MIDI / Ch 1 / Note 36 / Toggle" },
        { "CC on a choice",         modsrc12, false, cc (2, 21, 0),      true,  "Host MIDI / Ch 2 / CC 21 / Toggle" },
        { "CC, preference off",     fast12,   true,  cc (2, 22, 0),      false, "Host MIDI / Ch 2 / CC 22" },
        { "note, preference off",   fast12,   true,  noteOn (1, 37, 90), true,  "Host MIDI / Ch 1 / Note 37 / Toggle" },
        { "note on a float",        sensor1,  false, noteOn (1, 38, 90), false, "Host MIDI / Ch 1 / Note 38" },
        { "CC on midibase",         P::midibase, false, cc (3, 23, 0),   false, "Host MIDI / Ch 3 / CC 23" },
        { "poly pressure, switch",  latch1,   false, polyPressure (1, 5, 9), false, "Host MIDI / Ch 1 / Poly pressure 5" },
    };

    for (const auto& row : rows)
    {
        mapping.clearAll();
        // Turning the preference off before learning is how a switch slot is told to keep a
        // learned CC continuous.
        if (row.preferenceOff)
            mapping.setButtonMode (row.parameter, false, false);
        learn (row.parameter, row.bytes);
        EXPECT_EQ (mapping.isButtonMode (row.parameter, false), row.button) << row.what;
        EXPECT_EQ (mapping.describeParameterBinding (row.parameter, false), juce::String (row.text)) << row.what;
    }
    EXPECT_FALSE (mapping.isSwitchParameter (P::midibase));
    // A float parameter cannot use button mode, so setButtonMode has nothing to switch for it.
    EXPECT_FALSE (mapping.canUseButtonMode (sensor1, false));
}

TEST_F (Mapping, ShiftLearnTakesOnlyNoteOnsAndUpperHalfControllers)
{
    ASSERT_TRUE (mapping.startShiftLearn ({}, {}).wasOk());
    // tune1 is now bound to CC 30. The rejections below show that, while Shift learn is armed,
    // messages failing its filter are not passed on to normal bindings either.
    learn (tune1, cc (1, 30, 0)); // normal binding on the same controller number would still match
    ASSERT_TRUE (mapping.startShiftLearn ({}, {}).wasOk());

    // 63 is the highest value below 64, so it is the boundary the Shift filter rejects. Note-off,
    // pressure and pitch wheel are never taken at any value.
    EXPECT_FALSE (send (cc (1, 30, 63))) << "ignored entirely, not even matched";
    EXPECT_FALSE (send (polyPressure (1, 30, 100)));
    EXPECT_FALSE (send (channelPressure (1, 100)));
    EXPECT_FALSE (send (pitchWheel (1, 16000)));
    EXPECT_FALSE (send (noteOff (1, 30)));
    EXPECT_TRUE (mapping.isLearningShift());

    EXPECT_TRUE (send (cc (1, 30, 64)));
    EXPECT_FALSE (mapping.isLearning());
    EXPECT_EQ (mapping.getShiftKey(), hostKey (11, 1, 30));
    // The CC value 64 that completed the learn also counts as a press, so Shift is held until the
    // later CC 0.
    EXPECT_TRUE (mapping.isShiftHeld()) << "the learning message holds Shift";
    EXPECT_EQ (mapping.describeShiftBinding(), "Host MIDI / Ch 1 / CC 30");

    send (cc (1, 30, 0));
    EXPECT_FALSE (mapping.isShiftHeld());

    mapping.clearShift();
    ASSERT_TRUE (mapping.startShiftLearn ({}, {}).wasOk());
    // Velocity 1 is enough: any note-on qualifies, with no threshold.
    EXPECT_TRUE (send (noteOn (2, 50, 1)));
    EXPECT_EQ (mapping.getShiftKey(), hostKey (9, 2, 50));
    EXPECT_TRUE (mapping.isShiftHeld());
}

TEST_F (Mapping, TheShiftControlIsNotLearnedIntoASlot)
{
    learnShift (noteOn (1, 10, 100));
    // The Shift note is released first, so the next note-on is a real press.
    send (noteOff (1, 10));

    ASSERT_TRUE (mapping.startParameterLearn (tune1, {}, {}, false).wasOk());
    // The note matches the Shift key and is handled as Shift, so parameter learn ignores it and
    // stays armed.
    EXPECT_TRUE (send (noteOn (1, 10, 100))) << "handled as the Shift control";
    EXPECT_TRUE (mapping.isLearning());
    EXPECT_TRUE (mapping.isShiftHeld());
    EXPECT_EQ (mapping.getBindingKey (tune1, false), 0u);
}

TEST_F (Mapping, OneControllerMayDriveSeveralParameters)
{
    learn (sensor1, channelPressure (1, 0));
    // The third argument selects the Shift layer, so sensor2 is bound only there and stays at 0
    // while Shift is up.
    learn (sensor2, channelPressure (1, 0), true);
    learn (mod12, channelPressure (1, 0));
    EXPECT_EQ (mapping.getBindingKey (sensor1, false), hostKey (13, 1, 0));
    send (channelPressure (1, 127));
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 1.0f);
    EXPECT_EQ (value (mod12), 1.0f);
    EXPECT_EQ (value (sensor2), 0.0f) << "the Shift layer is inactive";
}

//==================================================================================================
TEST_F (Mapping, TheLearningPressOfAButtonDoesNotToggle)
{
    // The learning press of a button is consumed, so latch1 stays 0. A release and a new press are
    // needed to toggle it.
    learn (latch1, noteOn (1, 36, 100));
    mapping.applyPendingValues();
    EXPECT_EQ (value (latch1), 0.0f);

    send (noteOff (1, 36));
    send (noteOn (1, 36, 100));
    mapping.applyPendingValues();
    EXPECT_EQ (value (latch1), 1.0f);
}

TEST_F (Mapping, ControllerButtonsToggleOnTheRisingEdgeThrough64)
{
    learn (fast12, cc (1, 40, 0));
    struct Step { int ccValue; float expected; };
    // The value toggles only when the CC rises from below 64 to 64 or above. 63→64 toggles to 1,
    // 100 and 127 stay high, 10 falls without a change, 10→127 toggles back to 0, and 0 changes
    // nothing.
    const Step steps[] { { 63, 0.0f }, { 64, 1.0f }, { 100, 1.0f }, { 127, 1.0f }, { 10, 1.0f }, { 127, 0.0f }, { 0, 0.0f } };
    for (const auto& step : steps)
    {
        send (cc (1, 40, step.ccValue));
        mapping.applyPendingValues();
        EXPECT_EQ (value (fast12), step.expected) << "after CC value " << step.ccValue;
    }
}

TEST_F (Mapping, PressesStepModuloTheStepCount)
{
    learn (latch1, noteOn (1, 36, 100));
    learn (modsrc12, noteOn (1, 37, 100));
    // Releasing the learning notes makes each loop iteration below a full press and release.
    send (noteOff (1, 36));
    send (noteOff (1, 37));
    const float modsrcStart = value (modsrc12); // "Off", index 1

    struct Row { int note; int presses; int parameter; float expected; };
    // Rows run in order on the state the previous row left. modsrc12 moves from index 1 to 2
    // (1.0), then two more presses wrap 2→0→1, which reads as 0.5 on three choices.
    const Row rows[] {
        { 36, 2, latch1, 0.0f },           // two presses of a boolean cancel
        { 36, 1, latch1, 1.0f },
        { 37, 3, modsrc12, modsrcStart },  // three presses on three choices: unchanged
        { 37, 1, modsrc12, 1.0f },         // index 2, "Voices"
        { 37, 2, modsrc12, 0.5f },         // index 1 after wrapping past 0
    };
    for (const auto& row : rows)
    {
        for (int i = 0; i < row.presses; ++i)
        {
            send (noteOn (1, row.note, 100));
            send (noteOff (1, row.note));
        }
        mapping.applyPendingValues();
        EXPECT_NEAR (value (row.parameter), row.expected, 1e-6f) << row.note << " x" << row.presses;
    }
}

TEST_F (Mapping, PickupWaitsUntilTheControllerReachesTheParameter)
{
    setValue (tune1, 0.5f);
    // The parameter sits at 0.5 and the controller starts at 0, so pickup must wait until the
    // controller reaches 0.5.
    learn (tune1, cc (1, 1, 0));
    mapping.applyPendingValues();

    // 38/127 ≈ 0.299 stays below 0.5, so none of these values takes over.
    for (int v : { 0, 10, 20, 38 }) // up to 0.3
    {
        send (cc (1, 1, v));
        mapping.applyPendingValues();
        EXPECT_EQ (value (tune1), 0.5f) << v;
    }

    // The path from 38 through 50 and 70 back to 60 spans 0.5 within one apply interval.
    send (cc (1, 1, 50));
    send (cc (1, 1, 70));
    send (cc (1, 1, 60));
    // Within this apply interval the path runs from 38 to 70, that is 0.299 to 0.551, which
    // crosses 0.5. Pickup happens and the last value, 60/127, is applied.
    mapping.applyPendingValues();
    EXPECT_NEAR (value (tune1), 60.0f / 127.0f, 1e-6f);

    send (cc (1, 1, 20));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (tune1), 20.0f / 127.0f, 1e-6f) << "once picked up it follows";

    // A host change needs a new pickup.
    setValue (tune1, 0.9f);
    // The host moved the parameter to 0.9, so the controller has to pick it up again. 30/127 ≈
    // 0.236 does not reach it.
    send (cc (1, 1, 30));
    mapping.applyPendingValues();
    EXPECT_EQ (value (tune1), 0.9f);
    // 100/127 ≈ 0.787 is still below 0.9. The earlier path, which ran below and then above 0.9's
    // old position, no longer counts.
    send (cc (1, 1, 100));
    mapping.applyPendingValues();
    EXPECT_EQ (value (tune1), 0.9f) << "the controller path 30..100 is not compared with the old position";
    send (cc (1, 1, 116));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (tune1), 116.0f / 127.0f, 1e-6f) << "100 -> 116 spans 0.9";
}

TEST_F (Mapping, PickupAcceptsAValueWithinHalfAStep)
{
    // The parameter is 0.4 of a step above 64/127. That is within half a step (0.5/127), so CC 64
    // picks it up at once.
    setValue (tune1, 64.4f / 127.0f);
    learn (tune1, cc (1, 1, 0));
    mapping.applyPendingValues();
    send (cc (1, 1, 64));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (tune1), 64.0f / 127.0f, 1e-6f);
}

TEST_F (Mapping, EveryShiftPressOrReleaseStartsANewPickup)
{
    setValue (tune1, 0.0f);
    learn (tune1, cc (1, 1, 0));
    learnShift (noteOn (1, 99, 100));
    send (noteOff (1, 99));
    mapping.applyPendingValues();

    // CC 0 equals the parameter's 0, so pickup happens and 40/127 follows directly.
    send (cc (1, 1, 0));
    mapping.applyPendingValues();
    send (cc (1, 1, 40));
    mapping.applyPendingValues();
    ASSERT_NEAR (value (tune1), 40.0f / 127.0f, 1e-6f) << "picked up from 0";

    // A Shift press and release each reset pickup, even though the layer ends where it began.
    send (noteOn (1, 99, 100));
    mapping.applyPendingValues();
    send (noteOff (1, 99));
    mapping.applyPendingValues();

    send (cc (1, 1, 90));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (tune1), 40.0f / 127.0f, 1e-6f) << "a jump after a Shift change is not picked up";
    // The path 90→41 does not include 40/127. The path 41→39 does, so pickup completes at 39.
    send (cc (1, 1, 41));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (tune1), 40.0f / 127.0f, 1e-6f);
    send (cc (1, 1, 39));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (tune1), 39.0f / 127.0f, 1e-6f);
}

TEST_F (Mapping, TheShiftLayerTakesOverWhileShiftIsHeld)
{
    learn (sensor1, channelPressure (1, 0));
    // sensor1 now has a slot in each layer, and sensor2 only in the Shift layer.
    learn (sensor1, channelPressure (1, 0), true);
    learn (sensor2, channelPressure (1, 0), true);
    // Learning Shift with CC value 127 leaves Shift held, so the CC 0 below releases it before the
    // test starts.
    learnShift (cc (1, 64, 127));
    send (cc (1, 64, 0));

    send (channelPressure (1, 127));
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 1.0f);
    EXPECT_EQ (value (sensor2), 0.0f);

    send (cc (1, 64, 127));
    // Shift and pressure 0 arrive in the same interval. The 0 reaches sensor1 through its Shift
    // slot, while sensor2 stays 0 because 0 is what it already had.
    send (channelPressure (1, 0));
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 0.0f) << "the Shift slot of sensor1";
    EXPECT_EQ (value (sensor2), 0.0f);
    send (channelPressure (1, 64));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (sensor2), 64.0f / 127.0f, 1e-6f);

    // A value recorded in one layer is dropped once the layer changed, even when it comes back.
    send (channelPressure (1, 127));
    send (cc (1, 64, 0));
    mapping.applyPendingValues();
    send (cc (1, 64, 127));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (sensor2), 64.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (value (sensor1), 64.0f / 127.0f, 1e-6f);
}

TEST_F (Mapping, ASlotBoundToTheShiftKeyNeverAppliesValues)
{
    learn (sensor1, cc (1, 80, 0));
    ASSERT_TRUE (mapping.startShiftLearn ({}, {}).wasOk());
    // This message completes Shift learn on CC 80, the same controller sensor1 is bound to.
    send (cc (1, 80, 127));
    for (int v : { 0, 127, 64, 127 })
    {
        // Every value is handled as Shift, so send reports it used, yet sensor1's slot on the same
        // key never applies it.
        EXPECT_TRUE (send (cc (1, 80, v)));
        mapping.applyPendingValues();
        EXPECT_EQ (value (sensor1), 0.0f) << v;
    }
}

//==================================================================================================
TEST_F (Mapping, MomentaryNotesReturnToZeroOnRelease)
{
    learn (sensor1, noteOn (1, 60, 100));
    mapping.applyPendingValues();
    // A momentary note on a float parameter applies its velocity during the learn itself, unlike a
    // button's learning press.
    EXPECT_NEAR (value (sensor1), 100.0f / 127.0f, 1e-6f) << "the learning note applies at once";

    send (noteOff (1, 60));
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 0.0f);
}

TEST_F (Mapping, MomentaryNotesReleaseAcrossAShiftChange)
{
    learn (sensor1, noteOn (1, 60, 100));
    send (noteOff (1, 60));
    learnShift (cc (1, 64, 127));
    send (cc (1, 64, 0));
    mapping.applyPendingValues();

    send (noteOn (1, 60, 90));
    mapping.applyPendingValues();
    ASSERT_NEAR (value (sensor1), 90.0f / 127.0f, 1e-6f);

    // Shift is held before the note is released, so the release is matched to the layer the note
    // was pressed in and still zeroes sensor1.
    send (cc (1, 64, 127));
    mapping.applyPendingValues();
    send (noteOff (1, 60));
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 0.0f);

    // Pressed while its layer is inactive: nothing on press or release.
    setValue (sensor1, 0.25f);
    // The press arrives while Shift is held, and sensor1's note slot is in the normal layer. The
    // press is ignored and its release does nothing either.
    send (noteOn (1, 60, 90));
    send (cc (1, 64, 0));
    mapping.applyPendingValues();
    send (noteOff (1, 60));
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 0.25f);
}

TEST_F (Mapping, RebindingReleasesAHeldMomentaryNote)
{
    learn (sensor1, noteOn (1, 60, 100));
    mapping.applyPendingValues();
    // Clearing the binding while its note is held releases the note, so the parameter returns to
    // 0.
    mapping.clearBinding (sensor1, false);
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 0.0f);

    // A release queued just before a rebinding is not lost.
    learn (sensor1, noteOn (1, 61, 100));
    mapping.applyPendingValues();
    // The note-off is still pending when the binding is cleared, and the next apply still brings
    // the value to 0.
    send (noteOff (1, 61));
    mapping.clearBinding (sensor1, false);
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 0.0f);
}

TEST_F (Mapping, AllNotesOffReleasesHeldNotesAndShiftOnItsDeviceAndChannel)
{
    learnShift (noteOn (1, 99, 100));
    send (noteOff (1, 99));
    learn (sensor1, noteOn (1, 60, 100));
    learn (sensor2, noteOn (2, 60, 100));
    mapping.applyPendingValues();
    send (noteOn (1, 99, 100));
    mapping.applyPendingValues();
    ASSERT_TRUE (mapping.isShiftHeld());
    ASSERT_NEAR (value (sensor1), 100.0f / 127.0f, 1e-6f);
    ASSERT_NEAR (value (sensor2), 100.0f / 127.0f, 1e-6f);

    // CC 123 on channel 1 releases Shift at once and, after apply, the notes held on that device
    // and channel. send reports false because no slot is bound to CC 123.
    EXPECT_FALSE (send (cc (1, 123, 0))) << "nothing is bound to CC 123 itself";
    EXPECT_FALSE (mapping.isShiftHeld());
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor1), 0.0f);
    EXPECT_NEAR (value (sensor2), 100.0f / 127.0f, 1e-6f) << "channel 2 keeps its note";

    // CC 120 on channel 2 releases the note held on channel 2 in the same way.
    send (cc (2, 120, 0));
    mapping.applyPendingValues();
    EXPECT_EQ (value (sensor2), 0.0f);
}

TEST_F (Mapping, ABindingOnCC123StillReceivesIt)
{
    learn (tune1, cc (1, 123, 0));
    // The release behaviour of CC 123 does not prevent a slot bound to that controller from
    // matching it.
    EXPECT_TRUE (send (cc (1, 123, 0)));
}

//==================================================================================================
TEST (MappingWords, PendingTagsRunFrom1To4194303)
{
    using namespace MappingWords;
    // `sequence` is shifted left one bit with bit 0 set to form the shift word. The tags fit
    // (generation + sequence) mod 4194303, plus 1. For example, 4194302 + 1 = 4194303 wraps to 0
    // and gives tag 1, while 4194301 + 1 gives 4194302 + 1 = 4194303. Tag 0 never occurs.
    struct Row { uint32_t generation; uint32_t sequence; uint32_t tag; };
    const Row rows[] {
        { 1, 0, 2 }, { 0, 0, 1 }, { 4194301, 1, 4194303 }, { 4194302, 1, 1 }, { 4194303, 0, 1 },
        { 4194304, 0, 2 }, { 0xffffffffu, 0x7fffffffu, (uint32_t) ((0xffffffffull + 0x7fffffffull) % 4194303) + 1 },
    };
    for (const auto& row : rows)
    {
        const uint64_t shift = (uint64_t) row.sequence << 1 | 1u;
        EXPECT_EQ (pendingTag (makeSlotWord (row.generation, 0), shift), row.tag) << row.generation << " + " << row.sequence;
    }
    // Starting from 0xfffffffe, the sequence in the upper 32 bits wraps to 0 instead of carrying
    // into wider bits, leaving only 5 << 32.
    EXPECT_EQ (nextShiftWord (0xfffffffeull, 5, false), (uint64_t) 5 << 32) << "the sequence wraps modulo 2^32";
    EXPECT_EQ (nextShiftWord (3, 0, true), 5u);
}

TEST_F (Mapping, EditsRaiseTheChangeCounterButShiftAndLearnArmingDoNot)
{
    // Arming and cancelling learn leaves the counter unchanged. Only stored bindings count.
    const int start = mapping.changeCounter.load();
    ASSERT_TRUE (mapping.startParameterLearn (fast12, {}, {}, false).wasOk());
    mapping.cancelLearn();
    EXPECT_EQ (mapping.changeCounter.load(), start);

    learn (fast12, cc (1, 5, 0));
    EXPECT_EQ (mapping.changeCounter.load(), start + 1);
    learnShift (cc (1, 6, 127));
    EXPECT_EQ (mapping.changeCounter.load(), start + 2);
    // Pressing and releasing Shift changes held state, not a stored binding, so the counter stays
    // at start + 2.
    send (cc (1, 6, 0));
    send (cc (1, 6, 127));
    mapping.applyPendingValues();
    EXPECT_EQ (mapping.changeCounter.load(), start + 2);

    mapping.setButtonMode (fast12, false, false);
    // Turning button mode off keeps the binding, which comes back as the plain CC 5 key, and
    // counts as one change (start + 3).
    EXPECT_EQ (mapping.getBindingKey (fast12, false), hostKey (11, 1, 5));
    mapping.setButtonMode (sensor1, true, false); // not a switch: nothing
    EXPECT_EQ (mapping.changeCounter.load(), start + 3);
    mapping.clearBinding (fast12, false);
    mapping.clearShift();
    EXPECT_EQ (mapping.changeCounter.load(), start + 5);
    EXPECT_FALSE (mapping.isShiftHeld());
    // After clearBinding, the switch slot's button preference resets to on, as if it had never
    // been turned off.
    EXPECT_TRUE (mapping.isButtonMode (fast12, false)) << "a cleared switch slot prefers buttons again";

    // Clearing or loading what is already held changes nothing the host keeps.
    mapping.clearAll();
    // Clearing an empty mapping and reloading its own saved text change nothing, so the counter
    // stays at start + 5.
    ASSERT_TRUE (mapping.loadFromText (mapping.saveToText()).wasOk());
    EXPECT_EQ (mapping.changeCounter.load(), start + 5);
    learn (fast12, cc (1, 5, 0));
    // Reloading identical text counts nothing, so only the learn above raised the counter to start
    // + 6.
    ASSERT_TRUE (mapping.loadFromText (mapping.saveToText()).wasOk());
    EXPECT_EQ (mapping.changeCounter.load(), start + 6);
    mapping.clearAll();
    EXPECT_EQ (mapping.changeCounter.load(), start + 7);
}

TEST_F (Mapping, OutOfRangeIndicesAreHarmless)
{
    // Index 70 and index -1 are both rejected with the same message, and nothing is armed.
    EXPECT_EQ (mapping.startParameterLearn (70, {}, {}, false).getErrorMessage(), "Select a control first.");
    EXPECT_EQ (mapping.startParameterLearn (-1, {}, {}, true).getErrorMessage(), "Select a control first.");
    ASSERT_TRUE (mapping.startParameterLearn (tune1, {}, {}, false).wasOk());
    EXPECT_EQ (mapping.getLearnParameterIndex(), tune1);
    const int count = mapping.changeCounter.load();
    // An out-of-range index still cancels the armed learn, but stores nothing and leaves the
    // counter unchanged.
    mapping.clearBinding (70, false);
    EXPECT_FALSE (mapping.isLearning()) << "only cancels learn";
    EXPECT_EQ (mapping.changeCounter.load(), count);
    mapping.setButtonMode (70, true, false);
    EXPECT_FALSE (mapping.isButtonMode (70, false));
    EXPECT_FALSE (mapping.canUseButtonMode (70, true));
    EXPECT_EQ (mapping.describeParameterBinding (70, false), "Unmapped");
}

TEST_F (Mapping, DescribesBindings)
{
    struct Row { uint32_t key; const char* text; };
    const Row rows[] {
        { 0, "Unmapped" },
        { hostKey (11, 1, 7), "Host MIDI / Ch 1 / CC 7" },
        { hostKey (9, 16, 127) | 0x80, "Host MIDI / Ch 16 / Note 127 / Toggle" },
        { hostKey (14, 3, 0), "Host MIDI / Ch 3 / Pitch wheel" },
        { hostKey (13, 10, 0), "Host MIDI / Ch 10 / Channel pressure" },
        { hostKey (10, 2, 64), "Host MIDI / Ch 2 / Poly pressure 64" },
        { BindingKey::make (1, 11, 0, 1), "Pad Controller / Ch 1 / CC 1" },
    };
    // Registering a device returns its slot. Slot 1 is then described by the given display name
    // instead of "Host MIDI".
    ASSERT_EQ (mapping.registerDevice ("hw:1,0", "Pad Controller"), 1);
    for (const auto& row : rows)
        EXPECT_EQ (mapping.describeBinding (row.key), juce::String (row.text));
}
