// The MIDI side of the mapping engine: decoding, learn, the Shift control, CC 120/123 and
// matching. Runs on the audio thread (host MIDI) and on MIDI device threads, concurrently with the
// message thread: it touches only the atomic words, and allocates, locks and calls nothing else.

#include "plugin/ParameterMidiMapping.h"

#include "plugin/MappingWords.h"

#include <algorithm>

using namespace MappingWords;

namespace
{
    // The decoded form of one message: a binding key built from device slot, kind, channel and
    // number, a value scaled to 14 bits, and a flag for note-offs, which never apply a value.
    struct DecodedMessage
    {
        uint32_t key = 0;
        int value = 0;      // 0..16383
        bool noteOff = false;
    };

    /** Raw MIDI bytes as a binding key and a 14-bit controller value; false for unusable bytes. */
    bool decodeMessage (const uint8_t* data, int numBytes, int deviceSlot, DecodedMessage& out) noexcept
    {
        // Device slot 0 is accepted as well as 1..maxDevices; every message type below needs at
        // least a status byte and one data byte.
        if (data == nullptr || numBytes < 2 || deviceSlot < 0 || deviceSlot > ParameterMidiMapping::maxDevices)
            return false;

        const int nibble = data[0] >> 4;
        const int channel = data[0] & 0x0f;
        const int d1 = data[1] & 0x7f;
        const int d2 = numBytes >= 3 ? (data[2] & 0x7f) : 0;
        int kind = 0, number = 0;

        // A note-on with velocity 0 is treated exactly like a note-off: same note kind and number,
        // value 0, noteOff set.
        if (nibble == 8 || (nibble == 9 && d2 == 0))
        {
            if (numBytes < 3)
                return false;
            kind = BindingKey::kindNote;
            number = d1;
            out.value = 0;
            out.noteOff = true;
        }
        else if (nibble == 9 || nibble == 10 || nibble == 11)
        {
            if (numBytes < 3)
                return false;
            kind = nibble;
            number = d1;
            // Scaling by 129 spreads 7 bits over 14, so 64 becomes 8256 and 0 stays 0.
            out.value = d2 * 129; // 127 -> 16383
        }
        else if (nibble == 13)
        {
            kind = nibble;
            // Channel pressure has one data byte, so its number stays 0 and its value comes from
            // d1.
            out.value = d1 * 129;
        }
        else if (nibble == 14)
        {
            if (numBytes < 3)
                return false;
            kind = nibble;
            // Pitch bend sends the low 7 bits first: d1 = 0, d2 = 64 gives 8192, the centre.
            out.value = d2 * 128 + d1;
        }
        else
        {
            return false; // program change, system messages, stray data bytes
        }

        out.key = BindingKey::make (deviceSlot, kind, channel, number);
        return true;
    }

}

// Returns true when the message was used: it hit the Shift key, or matched or was learned onto a
// slot. Steps run in order: learn, Shift, the CC 120/123 release, then matching.
bool ParameterMidiMapping::handleMidiMessage (const uint8_t* data, int numBytes, int deviceSlot) noexcept
{
    DecodedMessage message;
    if (! decodeMessage (data, numBytes, deviceSlot, message))
        return false;

    const uint32_t key = message.key;
    const int kind = BindingKey::kind (key);
    int learnedSlot = -1;

    // Learn: the first suitable message from the armed device takes the target.
    const int target = learnTarget.load();
    // learnTarget holds the armed device slot above bit 8 and the target in the low byte; 0 means
    // nothing is armed. Note-offs never take a target.
    if (target != 0 && (target >> 8) == deviceSlot && ! message.noteOff)
    {
        const int targetByte = target & 0xff;
        if (targetByte == shiftTarget)
        {
            const bool usable = (kind == BindingKey::kindNote || kind == BindingKey::kindController)
                             && BindingKey::isOnValue (key, message.value);
            if (! usable)
                return false;

            // Only the thread that wins this exchange consumes the learn, so an audio-thread and a
            // device-thread message cannot both take it.
            int expected = target;
            if (learnTarget.compare_exchange_strong (expected, 0))
            {
                setShiftWord (key, true); // the learning message is an on message
                portsDirty.store (true);
                changeCounter.fetch_add (1);
            }
        }
        else if (targetByte >= 1 && targetByte <= numSlots && key != shiftKeyOf (shiftWord.load()))
        {
            int expected = target;
            if (learnTarget.compare_exchange_strong (expected, 0))
            {
                const int slot = targetByte - 1;
                uint32_t learned = key;
                // slot % numParameters maps a Shift-layer slot onto its parameter. A note on a
                // switch always becomes a button; a controller does so only when that slot's
                // button preference is set.
                if (isSwitchParameter (slot % numParameters)
                    && (kind == BindingKey::kindNote
                        || (kind == BindingKey::kindController && buttonPreferences[slot].load())))
                    learned |= BindingKey::buttonBit;

                assignLearnedBinding (slot, learned, true);
                portsDirty.store (true);
                changeCounter.fetch_add (1);
                // Recording the learned slot makes only that slot active for this message below,
                // and its learnedNow flag keeps the learning message from counting as a button
                // press.
                learnedSlot = slot;
            }
        }
    }

    // The Shift control: switches the layer, and its slots never apply values.
    uint64_t shift = shiftWord.load();
    if (key == shiftKeyOf (shift))
    {
        const bool on = BindingKey::isOnValue (key, message.value);
        // A failed exchange reloads shift. The loop ends once the held bit already matches, or
        // when another thread has moved Shift to a different key.
        while (isHeld (shift) != on)
        {
            if (shiftWord.compare_exchange_strong (shift, nextShiftWord (shift, key, on)))
                break;
            if (shiftKeyOf (shift) != key)
                break;
        }

        const uint64_t current = shiftWord.load();
        // Slots bound to the Shift key only track their edges here: active is false, so they never
        // record a value.
        for (int i = 0; i < numSlots; ++i)
        {
            const uint64_t word = slotWords[i].load();
            if (keyOf (word) != 0 && BindingKey::matchKey (keyOf (word)) == key)
                applySlotEvent (i, word, current, message.value, false, false);
        }
        return true;
    }

    // CC 123 (all notes off) and CC 120 (all sound off) release Shift and held notes on this
    // device and channel before matching runs.
    if (kind == BindingKey::kindController && (BindingKey::number (key) == 123 || BindingKey::number (key) == 120))
        releaseChannel (key);

    // Matching, against one reading of the Shift word.
    shift = shiftWord.load();
    // Shift is read once, so every slot that matches this message sees the same layer.
    const bool shiftHeld = isHeld (shift);
    bool used = learnedSlot >= 0;
    for (int i = 0; i < numSlots; ++i)
    {
        const uint64_t word = slotWords[i].load();
        if (keyOf (word) == 0 || BindingKey::matchKey (keyOf (word)) != key)
            continue;

        used = true;
        // Slots from numParameters up form the Shift layer and are active only while Shift is
        // held; during a learn only the learned slot is active. Inactive matches still update
        // their edge state.
        const bool active = ((i >= numParameters) == shiftHeld) && (learnedSlot < 0 || i == learnedSlot);
        applySlotEvent (i, word, shift, message.value, active, i == learnedSlot);
    }
    return used;
}

void ParameterMidiMapping::releaseChannel (uint32_t messageKey) noexcept
{
    const uint32_t where = BindingKey::deviceAndChannel (messageKey);

    uint64_t shift = shiftWord.load();
    // Shift is released only when its key is on the same device and channel; a failed exchange
    // reloads shift and the condition is checked again.
    while (isHeld (shift) && BindingKey::deviceAndChannel (shiftKeyOf (shift)) == where)
        if (shiftWord.compare_exchange_strong (shift, nextShiftWord (shift, shiftKeyOf (shift), false)))
            break;

    for (int i = 0; i < numSlots; ++i)
    {
        const uint64_t word = slotWords[i].load();
        const uint32_t key = keyOf (word);
        if (key == 0 || BindingKey::deviceAndChannel (key) != where)
            continue;

        const uint32_t generation = generationOf (word);
        // The slot keeps its generation but loses its on and held bits, so a later note-off finds
        // nothing held and queues no second release.
        const uint64_t oldEdge = edgeWords[i].exchange (makeEdgeWord (generation, false, false));
        pendingWords[i].exchange (0);
        // Bit 1 is the held bit. Only a momentary note that was accepted and held in the current
        // generation queues a release.
        if (edgeGenerationOf (oldEdge) == generation && (oldEdge & 2u) != 0 && ! BindingKey::isButton (key))
            releaseWords[i].exchange (word);
    }
}

void ParameterMidiMapping::applySlotEvent (int slot, uint64_t word, uint64_t shift, int value,
                                           bool active, bool learnedNow) noexcept
{
    const uint32_t key = keyOf (word);
    const bool button = BindingKey::isButton (key);

    // A continuous control has no edges: it records its value whenever it is active.
    if (! button && BindingKey::kind (key) != BindingKey::kindNote)
    {
        if (active)
            recordPending (slot, word, shift, value, false);
        return;
    }

    const bool on = BindingKey::isOnValue (key, value);
    if (slotWords[slot].load() != word)
        return;

    const uint32_t generation = generationOf (word);
    uint64_t edge = edgeWords[slot].load();
    bool previousOn = false, held = false, newHeld = false;
    // An edge word from an older generation counts as off and not held. Only the first on edge
    // decides held, so repeated on messages keep whatever the first one set.
    for (;;)
    {
        const bool sameGeneration = edgeGenerationOf (edge) == generation;
        previousOn = sameGeneration && (edge & 1u) != 0;
        held = sameGeneration && (edge & 2u) != 0;
        newHeld = ! button && on && (previousOn ? held : active);
        if (edgeWords[slot].compare_exchange_strong (edge, makeEdgeWord (generation, newHeld, on)))
            break;
        if (slotWords[slot].load() != word)
            return;
    }

    if (button)
    {
        // A button acts only on a rising edge; the message that learned it is not a press.
        if (on && ! previousOn && active && ! learnedNow)
            recordPending (slot, word, shift, value, true);
        return;
    }

    if (on)
    {
        if (active && newHeld)
            recordPending (slot, word, shift, value, false);
    }
    else if (held)
    {
        // The release is queued even when the slot was rebound meanwhile: the note was accepted
        // and its parameter must not stay up (applyPendingValues accepts any queued release).
        if (slotWords[slot].load() == word)
            pendingWords[slot].exchange (0);
        releaseWords[slot].exchange (word);
    }
}

void ParameterMidiMapping::recordPending (int slot, uint64_t word, uint64_t shift, int value, bool button) noexcept
{
    const uint32_t tag = pendingTag (word, shift);
    const int steps = stepCounts[(size_t) (slot % numParameters)];
    if (button && steps <= 0)
        return;

    uint64_t old = pendingWords[slot].load();
    for (;;)
    {
        // The value is dropped if the slot was rebound or Shift moved since the caller read them,
        // because its tag would then be stale.
        if (slotWords[slot].load() != word || shiftWord.load() != shift)
            return;

        const bool sameTag = old != 0 && tagOf (old) == tag;
        uint64_t next;
        if (button)
        {
            // Presses count modulo steps: with 3 steps and a count of 2 under the same tag, the
            // next press gives 0. A new tag starts again at 1.
            const uint64_t presses = ((sameTag ? (old & countMask) : 0) + 1) % (uint64_t) steps;
            next = ((uint64_t) tag << tagShift) | presses;
        }
        else
        {
            // The word keeps the smallest, largest and latest values under one tag: pending
            // 100..300 with latest 300, then 50, gives 50..300 with latest 50.
            const int smallest = sameTag ? std::min (smallestOf (old), value) : value;
            const int largest = sameTag ? std::max (largestOf (old), value) : value;
            next = makeValuePending (tag, smallest, largest, value);
        }

        if (pendingWords[slot].compare_exchange_strong (old, next))
            return;
    }
}

void ParameterMidiMapping::assignLearnedBinding (int slot, uint32_t key, bool releaseHeld) noexcept
{
    pendingWords[slot].exchange (0);
    if (! releaseHeld)
        releaseWords[slot].exchange (0);

    uint64_t old = slotWords[slot].load();
    uint64_t next = 0;
    // Raising the generation makes the edge and pending words of the old binding stale, because
    // they no longer match the slot's generation.
    do
        next = makeSlotWord (generationOf (old) + 1, key);
    while (! slotWords[slot].compare_exchange_strong (old, next));

    if (! releaseHeld)
        return;

    const uint32_t oldKey = keyOf (old);
    const bool wasMomentary = oldKey != 0 && BindingKey::kind (oldKey) == BindingKey::kindNote && ! BindingKey::isButton (oldKey);
    const uint64_t edge = edgeWords[slot].load();
    // A held momentary note of the old binding gets its release queued, carrying the new slot
    // word.
    if (wasMomentary && edgeGenerationOf (edge) == generationOf (old) && (edge & 2u) != 0)
        releaseWords[slot].exchange (next);
}

void ParameterMidiMapping::setShiftWord (uint32_t key, bool held) noexcept
{
    uint64_t old = shiftWord.load();
    // nextShiftWord also steps the sequence, so any value recorded under the previous Shift word
    // gets a different tag.
    while (! shiftWord.compare_exchange_strong (old, nextShiftWord (old, key, held)))
    {
    }
}
