#include "plugin/ParameterMidiMapping.h"

#include "plugin/MappingWords.h"

#include <algorithm>
#include <cmath>

using namespace MappingWords;

namespace
{
    struct DecodedMessage
    {
        uint32_t key = 0;
        int value = 0;      // 0..16383
        bool noteOff = false;
    };

    /** Raw MIDI bytes as a binding key and a 14-bit controller value; false for unusable bytes. */
    bool decodeMessage (const uint8_t* data, int numBytes, int deviceSlot, DecodedMessage& out) noexcept
    {
        if (data == nullptr || numBytes < 2 || deviceSlot < 0 || deviceSlot > ParameterMidiMapping::maxDevices)
            return false;

        const int nibble = data[0] >> 4;
        const int channel = data[0] & 0x0f;
        const int d1 = data[1] & 0x7f;
        const int d2 = numBytes >= 3 ? (data[2] & 0x7f) : 0;
        int kind = 0, number = 0;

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
            out.value = d2 * 129; // 127 -> 16383
        }
        else if (nibble == 13)
        {
            kind = nibble;
            out.value = d1 * 129;
        }
        else if (nibble == 14)
        {
            if (numBytes < 3)
                return false;
            kind = nibble;
            out.value = d2 * 128 + d1;
        }
        else
        {
            return false; // program change, system messages, stray data bytes
        }

        out.key = BindingKey::make (deviceSlot, kind, channel, number);
        return true;
    }

    /** A proportion as the normalised value the parameter can actually take. */
    float throughRange (const juce::NormalisableRange<float>& range, float proportion)
    {
        auto plain = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion));
        plain = range.snapToLegalValue (range.snapToLegalValue (plain));
        return range.convertTo0to1 (plain);
    }
}

//==================================================================================================
ParameterMidiMapping::ParameterMidiMapping (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state)
{
    for (int p = 0; p < numParameters; ++p)
    {
        auto* parameter = valueTreeState.getParameter (parameterIds[(size_t) p]);
        jassert (parameter != nullptr);
        parameterObjects[(size_t) p] = parameter;

        const bool isSwitch = parameter != nullptr
                           && (parameter->isBoolean() || dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr);
        stepCounts[(size_t) p] = isSwitch ? parameter->getNumSteps() : 0;
    }

    for (int i = 0; i < numSlots; ++i)
    {
        slotWords[i].store (makeSlotWord (1, 0));
        pendingWords[i].store (0);
        edgeWords[i].store (0);
        releaseWords[i].store (0);
        buttonPreferences[i].store (isSwitchParameter (i % numParameters));
    }
}

ParameterMidiMapping::~ParameterMidiMapping()
{
    learnTarget.store (0);
    portsDirty.store (true);
    deleteAllPorts();
}

//==================================================================================================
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
    if (target != 0 && (target >> 8) == deviceSlot && ! message.noteOff)
    {
        const int targetByte = target & 0xff;
        if (targetByte == shiftTarget)
        {
            const bool usable = (kind == BindingKey::kindNote || kind == BindingKey::kindController)
                             && BindingKey::isOnValue (key, message.value);
            if (! usable)
                return false;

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
                if (isSwitchParameter (slot % numParameters)
                    && (kind == BindingKey::kindNote
                        || (kind == BindingKey::kindController && buttonPreferences[slot].load())))
                    learned |= BindingKey::buttonBit;

                assignLearnedBinding (slot, learned, true);
                portsDirty.store (true);
                changeCounter.fetch_add (1);
                learnedSlot = slot;
            }
        }
    }

    // The Shift control: switches the layer, and its slots never apply values.
    uint64_t shift = shiftWord.load();
    if (key == shiftKeyOf (shift))
    {
        const bool on = BindingKey::isOnValue (key, message.value);
        while (isHeld (shift) != on)
        {
            if (shiftWord.compare_exchange_strong (shift, nextShiftWord (shift, key, on)))
                break;
            if (shiftKeyOf (shift) != key)
                break;
        }

        const uint64_t current = shiftWord.load();
        for (int i = 0; i < numSlots; ++i)
        {
            const uint64_t word = slotWords[i].load();
            if (keyOf (word) != 0 && BindingKey::matchKey (keyOf (word)) == key)
                applySlotEvent (i, word, current, message.value, false, false);
        }
        return true;
    }

    if (kind == BindingKey::kindController && (BindingKey::number (key) == 123 || BindingKey::number (key) == 120))
        releaseChannel (key);

    // Matching, against one reading of the Shift word.
    shift = shiftWord.load();
    const bool shiftHeld = isHeld (shift);
    bool used = learnedSlot >= 0;
    for (int i = 0; i < numSlots; ++i)
    {
        const uint64_t word = slotWords[i].load();
        if (keyOf (word) == 0 || BindingKey::matchKey (keyOf (word)) != key)
            continue;

        used = true;
        const bool active = ((i >= numParameters) == shiftHeld) && (learnedSlot < 0 || i == learnedSlot);
        applySlotEvent (i, word, shift, message.value, active, i == learnedSlot);
    }
    return used;
}

void ParameterMidiMapping::releaseChannel (uint32_t messageKey) noexcept
{
    const uint32_t where = BindingKey::deviceAndChannel (messageKey);

    uint64_t shift = shiftWord.load();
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
        const uint64_t oldEdge = edgeWords[i].exchange (makeEdgeWord (generation, false, false));
        pendingWords[i].exchange (0);
        if (edgeGenerationOf (oldEdge) == generation && (oldEdge & 2u) != 0 && ! BindingKey::isButton (key))
            releaseWords[i].exchange (word);
    }
}

void ParameterMidiMapping::applySlotEvent (int slot, uint64_t word, uint64_t shift, int value,
                                           bool active, bool learnedNow) noexcept
{
    const uint32_t key = keyOf (word);
    const bool button = BindingKey::isButton (key);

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
        if (slotWords[slot].load() != word || shiftWord.load() != shift)
            return;

        const bool sameTag = old != 0 && tagOf (old) == tag;
        uint64_t next;
        if (button)
        {
            const uint64_t presses = ((sameTag ? (old & countMask) : 0) + 1) % (uint64_t) steps;
            next = ((uint64_t) tag << tagShift) | presses;
        }
        else
        {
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
    do
        next = makeSlotWord (generationOf (old) + 1, key);
    while (! slotWords[slot].compare_exchange_strong (old, next));

    if (! releaseHeld)
        return;

    const uint32_t oldKey = keyOf (old);
    const bool wasMomentary = oldKey != 0 && BindingKey::kind (oldKey) == BindingKey::kindNote && ! BindingKey::isButton (oldKey);
    const uint64_t edge = edgeWords[slot].load();
    if (wasMomentary && edgeGenerationOf (edge) == generationOf (old) && (edge & 2u) != 0)
        releaseWords[slot].exchange (next);
}

void ParameterMidiMapping::setShiftWord (uint32_t key, bool held) noexcept
{
    uint64_t old = shiftWord.load();
    while (! shiftWord.compare_exchange_strong (old, nextShiftWord (old, key, held)))
    {
    }
}

void ParameterMidiMapping::resetButtonPreference (int slot) noexcept
{
    buttonPreferences[slot].store (isSwitchParameter (slot % numParameters));
}

//==================================================================================================
void ParameterMidiMapping::applyPendingValues()
{
    for (int i = 0; i < numSlots; ++i)
    {
        auto& parameter = *parameterObjects[(size_t) (i % numParameters)];
        const uint64_t a = slotWords[i].load();

        if (releaseWords[i].exchange (0) != 0 && parameter.getValue() != 0.0f)
            setParameterWithGesture (parameter, 0.0f);

        const uint64_t b = shiftWord.load();
        auto& pickup = pickupStates[i];
        if (pickup.seenSlotWord != a || pickup.seenShiftWord != b)
            pickup = PickupState { a, b, -1.0f, -1.0f, false };

        const float current = parameter.getValue();
        bool externalChange = false;
        if (pickup.lastParameterValue >= 0.0f && current != pickup.lastParameterValue)
        {
            pickup.pickedUp = false;
            pickup.lastControllerValue = -1.0f;
            externalChange = true;
        }
        pickup.lastParameterValue = current;

        if ((i >= numParameters) != isHeld (b))
            continue;

        const uint64_t v = pendingWords[i].exchange (0);
        if (v == 0 || slotWords[i].load() != a || shiftWord.load() != b || tagOf (v) != pendingTag (a, b))
            continue;

        const uint32_t key = keyOf (a);
        const int kind = BindingKey::kind (key);
        const auto& range = parameter.getNormalisableRange();
        const float f = valueToProportion (latestOf (v));
        float target = throughRange (range, f);

        if (BindingKey::isButton (key))
        {
            const auto presses = (uint32_t) v;
            const int steps = stepCounts[(size_t) (i % numParameters)];
            if (presses == 0 || steps <= 0)
                continue;

            const float plain = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, current)));
            const auto index = (int64_t) std::nearbyint (plain); // ties to even
            const auto next = (int) ((index + (int64_t) presses) % steps);
            target = range.convertTo0to1 (range.snapToLegalValue ((float) next));
        }
        else if (kind == BindingKey::kindController || kind == BindingKey::kindPitchWheel)
        {
            // Pickup: a controller takes over only once its path reaches the parameter.
            float lo = f, hi = f;
            if (! externalChange)
            {
                const float previous = pickup.lastControllerValue < 0.0f ? f : pickup.lastControllerValue;
                lo = std::min (previous, (float) smallestOf (v) / 16383.0f);
                hi = std::max (previous, (float) largestOf (v) / 16383.0f);
            }
            pickup.lastControllerValue = f;

            const float margin = kind == BindingKey::kindController ? 0.5f / 127.0f + 0.000001f
                                                                    : 0.5f / 16383.0f + 0.000001f;
            if (! pickup.pickedUp)
            {
                const float lowTarget = throughRange (range, lo), highTarget = throughRange (range, hi);
                pickup.pickedUp = (lo - margin <= current && current <= hi + margin)
                               || (lowTarget <= current && current <= highTarget);
                if (! pickup.pickedUp)
                    continue;
            }
        }

        if (slotWords[i].load() == a && shiftWord.load() == b)
        {
            setParameterWithGesture (parameter, target);
            pickup.lastParameterValue = parameter.getValue();
        }
    }

    if (portsDirty.exchange (false))
        refreshPorts();
}

void ParameterMidiMapping::setParameterWithGesture (juce::RangedAudioParameter& parameter, float value)
{
    if (parameter.getValue() == value)
        return; // NaN never compares equal, so it is replaced

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (value);
    parameter.endChangeGesture();
}

//==================================================================================================
juce::Result ParameterMidiMapping::startLearn (int target, const juce::String& deviceIdentifier,
                                               const juce::String& deviceName)
{
    learnTarget.store (0);
    portsDirty.store (true);

    if (! ((target >= 1 && target <= numSlots) || target == shiftTarget))
        return juce::Result::fail ("Select a control first.");

    const int deviceSlot = registerDevice (deviceIdentifier, deviceName);
    if (deviceSlot < 0)
        return juce::Result::fail ("Too many MIDI devices. Clear mappings and reload the plugin.");

    learnTarget.store (target | (deviceSlot << 8));
    refreshPorts();

    if (deviceSlot == 0 || isPortOpen (deviceSlot))
        return juce::Result::ok();

    learnTarget.store (0);
    portsDirty.store (true);
    return juce::Result::fail (getStatusMessage());
}

juce::Result ParameterMidiMapping::startParameterLearn (int parameter, const juce::String& deviceIdentifier,
                                                        const juce::String& deviceName, bool shifted)
{
    if (parameter < 0 || parameter >= numParameters)
        return juce::Result::fail ("Select a control first.");
    return startLearn (slotIndex (parameter, shifted) + 1, deviceIdentifier, deviceName);
}

juce::Result ParameterMidiMapping::startShiftLearn (const juce::String& deviceIdentifier, const juce::String& deviceName)
{
    return startLearn (shiftTarget, deviceIdentifier, deviceName);
}

void ParameterMidiMapping::cancelLearn()
{
    learnTarget.store (0);
    portsDirty.store (true);
}

void ParameterMidiMapping::clearBinding (int parameter, bool shifted)
{
    learnTarget.store (0);
    portsDirty.store (true);
    if (parameter < 0 || parameter >= numParameters)
        return;

    const int slot = slotIndex (parameter, shifted);
    assignLearnedBinding (slot, 0, true);
    resetButtonPreference (slot);
    changeCounter.fetch_add (1);
    portsDirty.store (true);
}

void ParameterMidiMapping::clearShift()
{
    learnTarget.store (0);
    portsDirty.store (true);
    setShiftWord (0, false);
    changeCounter.fetch_add (1);
    portsDirty.store (true);
}

void ParameterMidiMapping::clearAll()
{
    learnTarget.store (0);
    portsDirty.store (true);
    setShiftWord (0, false);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        assignLearnedBinding (slot, 0, true);
        resetButtonPreference (slot);
    }
    changeCounter.fetch_add (1);
    portsDirty.store (true);
}

void ParameterMidiMapping::setButtonMode (int parameter, bool button, bool shifted)
{
    if (! isSwitchParameter (parameter))
        return;

    const int slot = slotIndex (parameter, shifted);
    const uint32_t key = keyOf (slotWords[slot].load());
    if (key != 0 && BindingKey::kind (key) != BindingKey::kindController)
        return;

    learnTarget.store (0);
    portsDirty.store (true);
    buttonPreferences[slot].store (button);
    const uint32_t newKey = key == 0 ? 0 : (button ? (key | BindingKey::buttonBit) : BindingKey::matchKey (key));
    assignLearnedBinding (slot, newKey, true);
    changeCounter.fetch_add (1);
}

//==================================================================================================
bool ParameterMidiMapping::isLearning() const noexcept      { return learnTarget.load() != 0; }
bool ParameterMidiMapping::isLearningShift() const noexcept { return (learnTarget.load() & 0xff) == shiftTarget; }
bool ParameterMidiMapping::isShiftHeld() const noexcept     { return MappingWords::isHeld (shiftWord.load()); }
uint32_t ParameterMidiMapping::getShiftKey() const noexcept { return shiftKeyOf (shiftWord.load()); }

int ParameterMidiMapping::getLearnParameterIndex() const noexcept
{
    const int target = learnTarget.load() & 0xff;
    if (target == 0 || target == shiftTarget)
        return -1;
    return (target - 1) % numParameters;
}

bool ParameterMidiMapping::isSwitchParameter (int parameter) const noexcept
{
    return parameter >= 0 && parameter < numParameters && stepCounts[(size_t) parameter] >= 1;
}

uint32_t ParameterMidiMapping::getBindingKey (int parameter, bool shifted) const noexcept
{
    if (parameter < 0 || parameter >= numParameters)
        return 0;
    return keyOf (slotWords[slotIndex (parameter, shifted)].load());
}

bool ParameterMidiMapping::canUseButtonMode (int parameter, bool shifted) const noexcept
{
    if (! isSwitchParameter (parameter))
        return false;
    const uint32_t key = getBindingKey (parameter, shifted);
    return key == 0 || BindingKey::kind (key) == BindingKey::kindController;
}

bool ParameterMidiMapping::isButtonMode (int parameter, bool shifted) const noexcept
{
    if (! isSwitchParameter (parameter))
        return false;
    const uint32_t key = getBindingKey (parameter, shifted);
    return key != 0 ? BindingKey::isButton (key) : buttonPreferences[slotIndex (parameter, shifted)].load();
}

juce::String ParameterMidiMapping::describeBinding (uint32_t key) const
{
    if (key == 0)
        return "Unmapped";

    const juce::ScopedLock lock (deviceLock);
    const int device = BindingKey::deviceSlot (key);
    const juce::String deviceText = device == 0 ? juce::String ("Host MIDI")
                                  : (device <= maxDevices ? deviceNames[device - 1] : juce::String());

    const int number = BindingKey::number (key);
    juce::String kindText;
    switch (BindingKey::kind (key))
    {
        case BindingKey::kindController:      kindText = "CC " + juce::String (number); break;
        case BindingKey::kindNote:            kindText = "Note " + juce::String (number); break;
        case BindingKey::kindPitchWheel:      kindText = "Pitch wheel"; break;
        case BindingKey::kindChannelPressure: kindText = "Channel pressure"; break;
        default:                              kindText = "Poly pressure " + juce::String (number); break;
    }

    auto text = deviceText + " / Ch " + juce::String (BindingKey::channelIndex (key) + 1) + " / " + kindText;
    if (BindingKey::isButton (key))
        text << " / Toggle";
    return text;
}

juce::String ParameterMidiMapping::describeParameterBinding (int parameter, bool shifted) const
{
    if (parameter < 0 || parameter >= numParameters)
        return "Unmapped";
    return describeBinding (getBindingKey (parameter, shifted));
}

juce::String ParameterMidiMapping::describeShiftBinding() const
{
    return describeBinding (getShiftKey());
}
