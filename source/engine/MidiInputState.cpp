/*
 * Turns raw host MIDI into per-channel, per-pad press state and publishes it into the
 * ControlSnapshot. handleMidiEvent forwards to handleMidiBytes, which first offers each message to
 * the mapping hook, then updates channels and sustainPedal. Most paths end in publish, which
 * copies the largest pressure of each pad across the 16 channels into snapshot.midiPressures.
 * Latch-key presses flip snapshot.latchStates and the matching bit of pendingLatchToggles. reset
 * and setBaseNote clear the press state between these calls.
 */
#include "engine/MidiInputState.h"

#include <algorithm>

void MidiInputState::initChannels() noexcept
{
    for (auto& channel : channels)
        for (auto& pad : channel)
            pad = PadEntry();
}

void MidiInputState::reset (ControlSnapshot& snapshot) noexcept
{
    initChannels();
    // Pedal flags are cleared too, or the next press would start sustained from a pedal that no
    // longer exists here.
    std::fill (std::begin (sustainPedal), std::end (sustainPedal), false);
    // With every entry zeroed, this equals what publish would write.
    std::fill (std::begin (snapshot.midiPressures), std::end (snapshot.midiPressures), 0.0f);
    snapshot.expressionGain = 1.0f;
}

// Pads are found by note minus baseNote, so after a change a note-off for an old key would land on
// another pad and leave the old one hanging; hence the full release. An unchanged note returns
// early and keeps held pads.
void MidiInputState::setBaseNote (int note, ControlSnapshot& snapshot) noexcept
{
    if (note == baseNote)
        return;

    // reset sets the gain to 1, so it is saved around the call.
    const float expression = snapshot.expressionGain;
    reset (snapshot);
    snapshot.expressionGain = expression;
    baseNote = note;
}

void MidiInputState::handleMidiEvent (const juce::MidiMessageMetadata& event, ControlSnapshot& snapshot,
                                      std::atomic<uint32_t>& pendingLatchToggles) noexcept
{
    handleMidiBytes (event.data, event.numBytes, snapshot, pendingLatchToggles);
}

void MidiInputState::handleMidiBytes (const uint8_t* data, int numBytes, ControlSnapshot& snapshot,
                                      std::atomic<uint32_t>& pendingLatchToggles) noexcept
{
    // A binding may appear while a key or the pedal is down (a state or document load, a learn):
    // the release of a press the pads saw still goes to them, or the pad would hang.
    if (mapping != nullptr && mapping->handleMidiMessage (data, numBytes, 0) && ! releasesHeldPress (data, numBytes))
        return;

    if (data == nullptr || numBytes < 2)
        return;

    const uint8_t status = data[0];
    if (status < 0x80 || status > 0xEF)
        return; // system messages and stray data bytes

    // Data bytes are masked to 7 bits; a two-byte message gets d2 = 0.
    const int ch = status & 0x0F;
    const int kind = status & 0xF0;
    const int d1 = data[1] & 0x7F;
    const int d2 = numBytes >= 3 ? (data[2] & 0x7F) : 0;
    auto& pads = channels[ch];

    // Channel pressure (two bytes) moves only held pads of this channel, never below their
    // velocity: velocity 0.8 with pressure 64 gives max (0.504, 0.8) = 0.8.
    if (kind == 0xD0)
    {
        const float p = (float) d1 / 127.0f;
        for (auto& pad : pads)
            if (pad.held)
                pad.pressure = std::max (p, pad.velocity);
        publish (snapshot);
        return;
    }

    if (numBytes < 3)
        return;

    if (kind == 0xB0)
    {
        if (d1 == 11)
        {
            snapshot.expressionGain = (float) d2 / 127.0f;
        }
        else if (d1 == 64)
        {
            // Pedal down marks only pads still sounding (pressure > 0). Pedal up silences pads
            // whose key is already up.
            const bool pedal = d2 >= 64;
            sustainPedal[ch] = pedal;
            for (auto& pad : pads)
            {
                pad.sustained = pedal && pad.pressure > 0.0f;
                if (! pedal && ! pad.held)
                    pad.pressure = 0.0f;
            }
        }
        else if (d1 == 120 || d1 == 123)
        {
            // CC 120 and 123 clear only this channel's pads and pedal.
            for (auto& pad : pads)
                pad = PadEntry();
            sustainPedal[ch] = false;
        }
        publish (snapshot);
        return;
    }

    if (kind == 0x80 || kind == 0x90 || kind == 0xA0)
    {
        // With baseNote 60, notes 60..67 give k 0..7 (pads) and notes 48..55 give k -12..-5
        // (latches). A note-on with velocity 0 counts as a release.
        const int k = d1 - baseNote;
        const bool noteOn = kind == 0x90 && d2 > 0;

        if (noteOn && k >= -12 && k <= -5)
        {
            const int i = k + 12;
            snapshot.latchStates[i] = ! snapshot.latchStates[i];
            // XOR flips bit i, so two presses before the mask is read cancel out, as they do in
            // latchStates.
            pendingLatchToggles.fetch_xor (1u << i);
        }
        else if (k >= 0 && k <= 7)
        {
            auto& pad = pads[k];
            if (noteOn)
            {
                pad.held = true;
                pad.velocity = pad.pressure = (float) d2 / 127.0f;
                // A press made while the pedal is down is sustained from the start, so its release
                // keeps the pressure.
                pad.sustained = sustainPedal[ch];
            }
            else if (kind == 0x80 || kind == 0x90)
            {
                pad.held = false;
                if (! pad.sustained)
                    pad.pressure = 0.0f;
            }
            else if (pad.held)
            {
                // Poly aftertouch sets the pressure of a held pad outright, with no velocity
                // floor.
                pad.pressure = (float) d2 / 127.0f;
            }
        }
    }

    publish (snapshot);
}

// Lets a release through the mapping hook when the pads saw its press. Example: base note 60, note
// 62 held on channel 0, then a binding takes note 62. Its note-off returns true and pad 2
// releases, while the next note-on is consumed.
bool MidiInputState::releasesHeldPress (const uint8_t* data, int numBytes) const noexcept
{
    if (data == nullptr || numBytes < 3 || data[0] < 0x80 || data[0] > 0xEF)
        return false;

    const int ch = data[0] & 0x0F;
    const int kind = data[0] & 0xF0;
    const int d1 = data[1] & 0x7F;
    const int d2 = data[2] & 0x7F;

    if (kind == 0xB0)
        return d1 == 64 && d2 < 64 && sustainPedal[ch];

    const int k = d1 - baseNote;
    const bool noteRelease = kind == 0x80 || (kind == 0x90 && d2 == 0);
    return noteRelease && k >= 0 && k <= 7 && channels[ch][k].held;
}

// A pad pressed on several channels shows the largest of their pressures.
void MidiInputState::publish (ControlSnapshot& snapshot) const noexcept
{
    for (int j = 0; j < 8; ++j)
    {
        float largest = 0.0f;
        for (const auto& channel : channels)
            largest = std::max (largest, channel[j].pressure);
        snapshot.midiPressures[j] = largest;
    }
}
