#pragma once

#include <cstdint>

/** A controller binding packed into 32 bits, 0 = unmapped:
    bits 0-6 note or controller number (0 for channel pressure and pitch wheel), bit 7 button
    (toggle/step instead of set), bits 8-11 MIDI channel - 1, bits 12-15 message kind (the status
    nibble: 9 note, 10 polyphonic pressure, 11 control change, 13 channel pressure, 14 pitch
    wheel), bits 16-31 device slot (0 = host MIDI, 1-70 = the mapping engine's own ports).
    A real binding is never 0 because its kind is at least 9. */
namespace BindingKey
{
    constexpr uint32_t buttonBit = 0x80;

    constexpr int kindNote = 9;
    constexpr int kindPolyPressure = 10;
    constexpr int kindController = 11;
    constexpr int kindChannelPressure = 13;
    constexpr int kindPitchWheel = 14;

    constexpr uint32_t make (int deviceSlot, int kind, int channelIndex, int number) noexcept
    {
        return ((uint32_t) deviceSlot << 16) | ((uint32_t) kind << 12)
             | ((uint32_t) channelIndex << 8) | ((uint32_t) number & 0x7f);
    }

    constexpr int number (uint32_t key) noexcept       { return (int) (key & 0x7f); }
    constexpr bool isButton (uint32_t key) noexcept    { return (key & buttonBit) != 0; }
    constexpr int channelIndex (uint32_t key) noexcept { return (int) ((key >> 8) & 0x0f); }
    constexpr int kind (uint32_t key) noexcept         { return (int) ((key >> 12) & 0x0f); }
    constexpr int deviceSlot (uint32_t key) noexcept   { return (int) (key >> 16); }

    /** What a message's key is compared with: the binding without its button flag. */
    constexpr uint32_t matchKey (uint32_t key) noexcept { return key & ~buttonBit; }

    /** Device slot and channel together (bits 8-11 and 16-31), for CC 120 and 123. */
    constexpr uint32_t deviceAndChannel (uint32_t key) noexcept { return key & 0xffff0f00u; }

    constexpr bool isValidKind (int kind) noexcept
    {
        return kind == kindNote || kind == kindPolyPressure || kind == kindController
            || kind == kindChannelPressure || kind == kindPitchWheel;
    }

    /** Whether a controller value (0-16383) counts as "on": any note-on, else the upper half
        (a control change of 64 or more). */
    constexpr bool isOnValue (uint32_t key, int value) noexcept
    {
        return kind (key) == kindNote ? value != 0 : value > 8191;
    }
}
