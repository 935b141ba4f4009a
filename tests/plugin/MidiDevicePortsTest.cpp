/*
 * Tests how ParameterMidiMapping keeps its MIDI input devices: the slot table that registerDevice
 * fills, the status text set when a port fails to open, the limit of 70 device slots, bindings
 * loaded for devices that are absent, and what refreshInputs resets. No sequencer is available
 * here, so every open attempt fails. Port objects are built directly with a slot number so their
 * callback can feed the engine without an open device. Ports are opened, and the status text is
 * set or cleared, inside applyPendingValues, so several tests call it to run that pass.
 */
#include "MappingTestSupport.h"

using namespace mappingtest;
namespace P = ParamIndex;

// This machine has no ALSA sequencer: every juce::MidiInput::openDevice fails, so the failure
// path is exercised for real and the success path through Port::handleIncomingMidiMessage.

namespace
{
    using MidiDevicePorts = MappingFixture;

    // The exact text expected both as a failed learn's error and as the status message for a
    // device whose port cannot be opened.
    juce::String unavailable (const juce::String& name)
    {
        return "MIDI input unavailable: " + name + ". Reconnect it and use Refresh Devices.";
    }
}

TEST_F (MidiDevicePorts, RegisteringTheSameIdentifierKeepsItsSlotAndFirstName)
{
    // An empty identifier is host MIDI: it gets slot 0 whatever name is passed, and real devices
    // count up from 1.
    EXPECT_EQ (mapping.registerDevice ({}, "ignored"), 0);
    EXPECT_EQ (mapping.registerDevice ("id-a", "Keys"), 1);
    EXPECT_EQ (mapping.registerDevice ("id-b", {}), 2);
    // A repeated identifier returns its first slot and keeps its first name, as the Keys
    // description below shows.
    EXPECT_EQ (mapping.registerDevice ("id-a", "Other Name"), 1);
    // Slot 1 is described by the name stored when it was first registered.
    EXPECT_EQ (mapping.describeBinding (BindingKey::make (1, 11, 0, 1)), "Keys / Ch 1 / CC 1");
    EXPECT_EQ (mapping.describeBinding (BindingKey::make (2, 11, 0, 1)), "id-b / Ch 1 / CC 1") << "no name: the identifier";
}

TEST_F (MidiDevicePorts, LearningFromADeviceThatDoesNotOpenFailsWithTheStatusText)
{
    const auto result = mapping.startParameterLearn (P::volume, "usb-missing", "Missing Keys", false);
    EXPECT_EQ (result.getErrorMessage(), unavailable ("Missing Keys"));
    EXPECT_FALSE (mapping.isLearning());
    EXPECT_EQ (mapping.getStatusMessage(), unavailable ("Missing Keys"));
    // Slot 1 was still reserved for the failed device even though its port never opened.
    EXPECT_FALSE (mapping.isPortOpen (1));

    // Nothing uses the device any more: the next refresh clears the text; the entry stays.
    mapping.applyPendingValues();
    EXPECT_EQ (mapping.getStatusMessage(), "");
    // Getting 1 again for the same identifier shows that the entry outlived the refresh that
    // cleared the text.
    EXPECT_EQ (mapping.registerDevice ("usb-missing", "x"), 1);
}

TEST_F (MidiDevicePorts, ASeventyFirstDeviceCannotBeLearnedEvenAfterClearing)
{
    // Slots 1 to 70 fill the table, so a 71st identifier gets -1.
    for (int i = 1; i <= 70; ++i)
        ASSERT_EQ (mapping.registerDevice ("dev" + juce::String (i), {}), i);
    EXPECT_EQ (mapping.registerDevice ("dev71", {}), -1);

    // clearAll removes bindings but, as the failed learns below show, does not free device slots.
    mapping.clearAll();
    EXPECT_EQ (mapping.startParameterLearn (P::volume, "dev71", "Seventy-one", false).getErrorMessage(),
               "Too many MIDI devices. Clear mappings and reload the plugin.");
    EXPECT_EQ (mapping.startShiftLearn ("dev71", {}).getErrorMessage(),
               "Too many MIDI devices. Clear mappings and reload the plugin.");
    EXPECT_TRUE (mapping.startParameterLearn (P::volume, {}, {}, false).wasOk()) << "host MIDI needs no entry";

    // The first MAP is host MIDI and would fit, but the second names the 71st device, so the whole
    // document is refused.
    const auto doc = "<QUILLMAR_MIDI version=\"2\"><MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"1\"/>"
                     "<MAP parameter=\"tune2\" kind=\"11\" channel=\"1\" number=\"1\" device=\"dev71\"/></QUILLMAR_MIDI>";
    const auto before = mapping.saveToText();
    EXPECT_EQ (mapping.loadFromText (doc).getErrorMessage(), "Too many MIDI devices in this instance.");
    // The refused load leaves the saved text unchanged, so nothing from the first MAP was kept
    // either.
    EXPECT_EQ (mapping.saveToText(), before);

    // A fresh engine starts with an empty table.
    ParameterMidiMapping fresh (processor.parameters);
    EXPECT_EQ (fresh.registerDevice ("dev71", {}), 1);
}

TEST_F (MidiDevicePorts, ADeviceMappingLoadsWhileItsDeviceIsAbsent)
{
    const auto doc = "<QUILLMAR_MIDI version=\"2\">"
                     "<SHIFT kind=\"9\" channel=\"1\" number=\"100\" device=\"usb-pedal\" deviceName=\"Pedal\"/>"
                     "<MAP parameter=\"sensor1\" kind=\"13\" channel=\"1\" number=\"0\" device=\"usb-keys\" deviceName=\"Keys\"/>"
                     "<MAP parameter=\"sensor1\" kind=\"13\" channel=\"1\" number=\"0\" device=\"usb-keys\" deviceName=\"Keys\" shifted=\"1\"/>"
                     "</QUILLMAR_MIDI>";
    // The SHIFT entry registers usb-pedal in slot 1 and the MAP entries register usb-keys in slot
    // 2, in document order.
    ASSERT_TRUE (mapping.loadFromText (doc).wasOk());
    EXPECT_EQ (mapping.getStatusMessage(), "") << "ports open at the next apply, not during the load";

    // The pass tries both devices in slot order and both fail, so the Keys failure for slot 2 is
    // the text that remains.
    mapping.applyPendingValues();
    EXPECT_EQ (mapping.getStatusMessage(), unavailable ("Keys")) << "the later failure of the pass wins";
    EXPECT_EQ (mapping.describeParameterBinding (P::sensor (0), false), "Keys / Ch 1 / Channel pressure");

    // The port callback feeds the engine with its device slot (usb-pedal is 1, usb-keys is 2).
    ParameterMidiMapping::Port keys (mapping, 2), pedal (mapping, 1);
    // A pressure of 127 on the unshifted binding becomes a normalised 1.0 once applyPendingValues
    // runs.
    keys.handleIncomingMidiMessage (nullptr, juce::MidiMessage::channelPressureChange (1, 127));
    mapping.applyPendingValues();
    EXPECT_EQ (value (P::sensor (0)), 1.0f);

    // Note 100 on channel 1 from slot 1 matches the loaded SHIFT key of kind 9, which holds Shift.
    pedal.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 100, (juce::uint8) 90));
    EXPECT_TRUE (mapping.isShiftHeld());
    keys.handleIncomingMidiMessage (nullptr, juce::MidiMessage::channelPressureChange (1, 32));
    mapping.applyPendingValues();
    EXPECT_NEAR (value (P::sensor (0)), 32.0f / 127.0f, 1e-6f) << "the Shift-layer binding";

    // Host MIDI with the same bytes is another device.
    EXPECT_FALSE (send (channelPressure (1, 127)));
}

TEST_F (MidiDevicePorts, RefreshDevicesReleasesShiftAndHeldNotes)
{
    // A note binding and a CC 64 Shift key are both learned from host MIDI in slot 0.
    learn (P::sensor (0), noteOn (1, 60, 127));
    learnShift (cc (1, 64, 127));
    mapping.applyPendingValues();
    // Shift is let up first so that the note below reaches the unshifted binding.
    send (cc (1, 64, 0));
    send (noteOn (1, 60, 127)); // accepted, pending
    mapping.applyPendingValues();
    ASSERT_EQ (value (P::sensor (0)), 1.0f);
    // Shift goes down again while the note is still held, so the refresh has both a held Shift and
    // a held note to release.
    send (cc (1, 64, 127));
    ASSERT_TRUE (mapping.isShiftHeld());

    // Recorded so the check below can show that the refresh is not counted as a mapping change.
    const int count = mapping.changeCounter.load();
    mapping.refreshInputs();
    EXPECT_FALSE (mapping.isShiftHeld());
    // The refresh releases the held note, which returns its parameter to 0.
    EXPECT_EQ (value (P::sensor (0)), 0.0f);
    EXPECT_EQ (mapping.getShiftKey(), BindingKey::make (0, 11, 0, 64)) << "bindings stay";
    EXPECT_EQ (mapping.getBindingKey (P::sensor (0), false), BindingKey::make (0, 9, 0, 60));
    EXPECT_EQ (mapping.changeCounter.load(), count);

    send (noteOff (1, 60)); // the old press is gone: no second release, no change
    mapping.applyPendingValues();
    EXPECT_EQ (value (P::sensor (0)), 0.0f);
}

TEST_F (MidiDevicePorts, AFailedLearnNamesItsOwnDeviceWhenOthersFailToo)
{
    // The learn's device takes slot 1; a binding keeps a missing device in slot 2 in use, so the
    // refresh pass fails on both and its status text ends on slot 2.
    ASSERT_EQ (mapping.registerDevice ("usb-learn", "Learn Keys"), 1);
    ASSERT_TRUE (mapping.loadFromText ("<QUILLMAR_MIDI version=\"2\"><MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" "
                                       "number=\"1\" device=\"usb-other\" deviceName=\"Other Keys\"/></QUILLMAR_MIDI>").wasOk());

    const auto result = mapping.startParameterLearn (P::volume, "usb-learn", "Learn Keys", false);
    // The returned error names the learn's own device even though slot 2 also failed in the same
    // pass.
    EXPECT_EQ (result.getErrorMessage(), unavailable ("Learn Keys"));
    EXPECT_EQ (mapping.getStatusMessage(), unavailable ("Other Keys")) << "the status text still reports the pass";
    EXPECT_FALSE (mapping.isLearning());
}
