// handleMidiMessage runs on the audio thread and on MIDI device threads: it must not allocate.

#include "MappingTestSupport.h"
#include "support/AllocationCounter.h"

using namespace mappingtest;
namespace P = ParamIndex;

namespace { using MappingRealtime = MappingFixture; }

TEST_F (MappingRealtime, HandlingMessagesAllocatesNothing)
{
    // Builds without the allocation counter skip the test instead of failing it.
    SKIP_WITHOUT_ALLOCATION_COUNTER();

    // Every path: learn, Shift learn and control, CC 123, matching in both layers, buttons,
    // momentary notes, pressure and pitch wheel.
    ASSERT_TRUE (mapping.loadFromText ("<QUILLMAR_MIDI version=\"2\">"
                                       "<SHIFT kind=\"11\" channel=\"1\" number=\"64\"/>"
                                       "<MAP parameter=\"latch1\" kind=\"9\" channel=\"1\" number=\"36\"/>"
                                       "<MAP parameter=\"fast12\" kind=\"11\" channel=\"1\" number=\"20\" button=\"1\"/>"
                                       "<MAP parameter=\"sensor1\" kind=\"9\" channel=\"1\" number=\"60\"/>"
                                       "<MAP parameter=\"sensor1\" kind=\"13\" channel=\"1\" number=\"0\" shifted=\"1\"/>"
                                       "<MAP parameter=\"tune1\" kind=\"14\" channel=\"1\" number=\"0\" device=\"usb\"/>"
                                       "</QUILLMAR_MIDI>").wasOk());
    // Arming learn on volume makes the first message, cc (1, 7, 10), take the learn path; the
    // check after the loop confirms it bound.
    ASSERT_TRUE (mapping.startParameterLearn (P::volume, {}, {}, false).wasOk());

    // Built before the counting scope, so these vectors' own allocations are not counted; the
    // program change and clock byte match no map.
    const Bytes burst[] {
        cc (1, 7, 10), noteOn (1, 36, 100), noteOff (1, 36), cc (1, 20, 127), cc (1, 20, 0),
        noteOn (1, 60, 90), cc (1, 64, 127), channelPressure (1, 50), noteOff (1, 60), cc (1, 64, 0),
        pitchWheel (1, 9000), polyPressure (1, 3, 4), cc (1, 123, 0), { 0xC0, 1 }, { 0xF8 },
    };

    const auto fromDevice = pitchWheel (1, 5000);

    // Allocations are counted from here to the end of the test body, across all 50 rounds.
    AllocationCounter::Scope scope;
    for (int round = 0; round < 50; ++round)
    {
        for (const auto& bytes : burst)
            send (bytes);
        send (fromDevice, 1);
    }
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_NE (mapping.getBindingKey (P::volume, false), 0u) << "the burst included a learn";
}
