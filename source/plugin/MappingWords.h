#pragma once

#include <cstdint>

/** Layout of the mapping engine's 64-bit atomic words (see ParameterMidiMapping). Pure. */
namespace MappingWords
{
    // Slot word: generation in bits 32-63, BindingKey in bits 0-31.
    constexpr uint32_t keyOf (uint64_t slotWord) noexcept        { return (uint32_t) slotWord; }
    constexpr uint32_t generationOf (uint64_t slotWord) noexcept { return (uint32_t) (slotWord >> 32); }
    constexpr uint64_t makeSlotWord (uint32_t generation, uint32_t key) noexcept
    {
        return ((uint64_t) generation << 32) | key;
    }

    // Shift word: Shift key in bits 32-63, 2 x sequence + held in bits 0-31.
    constexpr uint32_t shiftKeyOf (uint64_t shiftWord) noexcept   { return (uint32_t) (shiftWord >> 32); }
    constexpr bool isHeld (uint64_t shiftWord) noexcept      { return (shiftWord & 1u) != 0; }
    constexpr uint32_t shiftSequenceOf (uint64_t shiftWord) noexcept { return ((uint32_t) shiftWord) >> 1; }

    /** The Shift word that follows old: the given key and held bit under the next sequence. */
    constexpr uint64_t nextShiftWord (uint64_t old, uint32_t key, bool held) noexcept
    {
        const uint32_t sequenceBits = (((uint32_t) old) & ~1u) + 2u; // wraps modulo 2^32
        return ((uint64_t) key << 32) | sequenceBits | (held ? 1u : 0u);
    }

    // Pending word: tag in bits 42-63; a value (latest, largest, smallest, 14 bits each) or a
    // press count in bits 0-41.
    constexpr int tagShift = 42;
    constexpr uint64_t countMask = (uint64_t (1) << tagShift) - 1;
    constexpr uint32_t maxTag = 4194303; // 2^22 - 1: tags run 1..maxTag, never 0

    /** The tag binding a pending value to one slot generation and one Shift sequence. */
    constexpr uint32_t pendingTag (uint64_t slotWord, uint64_t shiftWord) noexcept
    {
        return (uint32_t) (((uint64_t) generationOf (slotWord) + shiftSequenceOf (shiftWord)) % maxTag) + 1;
    }

    constexpr uint32_t tagOf (uint64_t pending) noexcept   { return (uint32_t) (pending >> tagShift); }
    constexpr int latestOf (uint64_t pending) noexcept     { return (int) (pending & 0x3fff); }
    constexpr int largestOf (uint64_t pending) noexcept    { return (int) ((pending >> 14) & 0x3fff); }
    constexpr int smallestOf (uint64_t pending) noexcept   { return (int) ((pending >> 28) & 0x3fff); }
    constexpr uint64_t makeValuePending (uint32_t tag, int smallest, int largest, int latest) noexcept
    {
        return ((uint64_t) tag << tagShift) | ((uint64_t) smallest << 28) | ((uint64_t) largest << 14) | (uint64_t) latest;
    }

    // Edge word: bit 0 on, bit 1 held (accepted momentary press), bits 2+ generation.
    constexpr uint64_t makeEdgeWord (uint32_t generation, bool held, bool on) noexcept
    {
        return ((uint64_t) generation << 2) | (held ? 2u : 0u) | (on ? 1u : 0u);
    }
    constexpr uint32_t edgeGenerationOf (uint64_t edge) noexcept { return (uint32_t) (edge >> 2); }

    constexpr float valueToProportion (int value) noexcept { return (float) (value & 0x3fff) / 16383.0f; }
}
