/*
 * Maps learned MIDI bindings onto the parameters and applies their values on the message thread,
 * with learning, clearing and describing of bindings alongside. Each binding lives in an atomic
 * slot word; slot i drives parameter i % numParameters, and slots from numParameters up act only
 * while the shift binding is held. applyPendingValues drains the pending and release words once
 * per call, writes only if neither the slot word nor the shift word changed since it read them,
 * and uses pickup so a controller takes over only once its movement reaches the parameter. Each
 * editing call stops learning and sets portsDirty, which the next drain passes to refreshPorts.
 */
#include "plugin/ParameterMidiMapping.h"

#include "plugin/MappingWords.h"

#include <algorithm>
#include <cmath>

using namespace MappingWords;

namespace
{
    /** A proportion as the normalised value the parameter can actually take. */
    float throughRange (const juce::NormalisableRange<float>& range, float proportion)
    {
        // The proportion is clamped to 0..1 before conversion, so out-of-range input lands on the
        // range's ends, and the result is always a value the parameter can hold.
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

        // Only boolean and choice parameters count as switches and keep their step count; the rest
        // get 0, which isSwitchParameter and button presses treat as not steppable.
        const bool isSwitch = parameter != nullptr
                           && (parameter->isBoolean() || dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr);
        stepCounts[(size_t) p] = isSwitch ? parameter->getNumSteps() : 0;
    }

    for (int i = 0; i < numSlots; ++i)
    {
        // Every slot starts as makeSlotWord (1, 0) with nothing pending, and its button preference
        // defaults to whether its parameter is a switch.
        slotWords[i].store (makeSlotWord (1, 0));
        pendingWords[i].store (0);
        edgeWords[i].store (0);
        releaseWords[i].store (0);
        buttonPreferences[i].store (isSwitchParameter (i % numParameters));
    }
}

ParameterMidiMapping::~ParameterMidiMapping()
{
    // Learning is stopped and the ports marked dirty before they are deleted.
    learnTarget.store (0);
    portsDirty.store (true);
    deleteAllPorts();
}

void ParameterMidiMapping::resetButtonPreference (int slot) noexcept
{
    buttonPreferences[slot].store (isSwitchParameter (slot % numParameters));
}

//==================================================================================================
void ParameterMidiMapping::applyPendingValues()
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (int i = 0; i < numSlots; ++i)
    {
        auto& parameter = *parameterObjects[(size_t) (i % numParameters)];
        const uint64_t a = slotWords[i].load();

        // A release word sets the parameter back to 0 whatever the active layer, before the layer
        // check below.
        if (releaseWords[i].exchange (0) != 0 && parameter.getValue() != 0.0f)
            setParameterWithGesture (parameter, 0.0f);

        const uint64_t b = shiftWord.load();
        auto& pickup = pickupStates[i];
        // A new binding or shift state starts pickup over, so an earlier controller path cannot
        // pick up the parameter for a new one.
        if (pickup.seenSlotWord != a || pickup.seenShiftWord != b)
            pickup = PickupState { a, b, -1.0f, -1.0f, false };

        const float current = parameter.getValue();
        bool externalChange = false;
        // A parameter value that changed since the last round, from the host, editor or another
        // slot, drops pickup, and this round's path is narrowed to the latest value.
        if (pickup.lastParameterValue >= 0.0f && current != pickup.lastParameterValue)
        {
            pickup.pickedUp = false;
            pickup.lastControllerValue = -1.0f;
            externalChange = true;
        }
        pickup.lastParameterValue = current;

        // Slots of the inactive layer keep their pending words for a later round.
        if ((i >= numParameters) != isHeld (b))
            continue;

        const uint64_t v = pendingWords[i].exchange (0);
        // The pending word is taken only if it is non-zero, its tag matches the words read above,
        // and neither word has changed since.
        if (v == 0 || slotWords[i].load() != a || shiftWord.load() != b || tagOf (v) != pendingTag (a, b))
            continue;

        const uint32_t key = keyOf (a);
        const int kind = BindingKey::kind (key);
        const auto& range = parameter.getNormalisableRange();
        const float f = valueToProportion (latestOf (v));
        float target = throughRange (range, f);

        if (BindingKey::isButton (key))
        {
            // The low 32 bits of a button's pending word count its presses; each press steps the
            // choice once, wrapping at the step count. Example: 3 steps, current index 2, 2
            // presses gives (2 + 2) % 3 = 1.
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
                // The path runs from the last controller value through the smallest and largest
                // values in the pending word, on a 0..16383 scale. Example: previous 0.2, largest
                // 0.6, parameter at 0.45 lies inside, so the controller picks it up; a parameter
                // at 0.8 does not.
                lo = std::min (previous, (float) smallestOf (v) / 16383.0f);
                hi = std::max (previous, (float) largestOf (v) / 16383.0f);
            }
            pickup.lastControllerValue = f;

            // Half a controller step plus a little, 0.5 / 127 for CCs or 0.5 / 16383 for the pitch
            // wheel, lets a value just beside the path count as reached.
            const float margin = kind == BindingKey::kindController ? 0.5f / 127.0f + 0.000001f
                                                                    : 0.5f / 16383.0f + 0.000001f;
            if (! pickup.pickedUp)
            {
                const float lowTarget = throughRange (range, lo), highTarget = throughRange (range, hi);
                // The snapped targets also count, so a stepped parameter whose value lies between
                // the path's snapped ends is picked up too.
                pickup.pickedUp = (lo - margin <= current && current <= hi + margin)
                               || (lowTarget <= current && current <= highTarget);
                if (! pickup.pickedUp)
                    continue;
            }
        }

        // The words are checked again just before writing, and the written value is recorded so
        // that this write is not taken as an outside change next round.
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

    // The change is wrapped in a gesture so the host records it as one touch.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (value);
    parameter.endChangeGesture();
}

//==================================================================================================
juce::Result ParameterMidiMapping::startLearn (int target, const juce::String& deviceIdentifier,
                                               const juce::String& deviceName)
{
    JUCE_ASSERT_MESSAGE_THREAD
    learnTarget.store (0);
    portsDirty.store (true);

    // Valid targets are slot index + 1 (so 0 means not learning) or shiftTarget.
    if (! ((target >= 1 && target <= numSlots) || target == shiftTarget))
        return juce::Result::fail ("Select a control first.");

    const int deviceSlot = registerDevice (deviceIdentifier, deviceName);
    if (deviceSlot < 0)
        return juce::Result::fail ("Too many MIDI devices. Clear mappings and reload the plugin.");

    // The target goes in the low 8 bits and the device slot above them. Example: target 5 on
    // device 2 stores 5 | 512 = 517.
    learnTarget.store (target | (deviceSlot << 8));
    refreshPorts();

    // Device 0 is host MIDI and needs no port; any other device must have its port open after
    // refreshPorts, or learning is withdrawn.
    if (deviceSlot == 0 || isPortOpen (deviceSlot))
        return juce::Result::ok();

    // The status text names the pass's last failure, which may be another device in use.
    learnTarget.store (0);
    portsDirty.store (true);
    return juce::Result::fail (unavailableMessage (deviceSlot));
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
    JUCE_ASSERT_MESSAGE_THREAD
    learnTarget.store (0);
    portsDirty.store (true);
}

void ParameterMidiMapping::clearBinding (int parameter, bool shifted)
{
    JUCE_ASSERT_MESSAGE_THREAD
    learnTarget.store (0);
    portsDirty.store (true);
    if (parameter < 0 || parameter >= numParameters)
        return;

    const int slot = slotIndex (parameter, shifted);
    // The binding is removed and the button preference returns to its default; changeCounter steps
    // once per clear.
    assignLearnedBinding (slot, 0, true);
    resetButtonPreference (slot);
    changeCounter.fetch_add (1);
    portsDirty.store (true);
}

void ParameterMidiMapping::clearShift()
{
    JUCE_ASSERT_MESSAGE_THREAD
    learnTarget.store (0);
    portsDirty.store (true);
    setShiftWord (0, false);
    changeCounter.fetch_add (1);
    portsDirty.store (true);
}

void ParameterMidiMapping::clearAll()
{
    static constexpr uint32_t noKeys[numSlots] {};
    // changeCounter steps only when a shift key or any slot key was bound, so clearing an empty
    // mapping reports no change.
    const bool changes = ! holdsKeys (noKeys, 0);

    learnTarget.store (0);
    portsDirty.store (true);
    setShiftWord (0, false);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        assignLearnedBinding (slot, 0, true);
        resetButtonPreference (slot);
    }
    if (changes)
        changeCounter.fetch_add (1);
    portsDirty.store (true);
}

bool ParameterMidiMapping::holdsKeys (const uint32_t (&keys)[numSlots], uint32_t shiftKey) const noexcept
{
    // Keys are compared without generations, so rebinding a slot to the same key still matches.
    if (shiftKeyOf (shiftWord.load()) != shiftKey)
        return false;
    for (int slot = 0; slot < numSlots; ++slot)
        if (keyOf (slotWords[slot].load()) != keys[slot])
            return false;
    return true;
}

void ParameterMidiMapping::setButtonMode (int parameter, bool button, bool shifted)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! isSwitchParameter (parameter))
        return;

    const int slot = slotIndex (parameter, shifted);
    const uint32_t key = keyOf (slotWords[slot].load());
    // Only unbound slots and controller bindings can switch form; notes and other kinds keep
    // theirs.
    if (key != 0 && BindingKey::kind (key) != BindingKey::kindController)
        return;

    learnTarget.store (0);
    portsDirty.store (true);
    buttonPreferences[slot].store (button);
    // An unbound slot keeps key 0 and only its preference changes; a bound controller gets or
    // loses the button bit.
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
    // Both layers' targets reduce to the same parameter through the modulo; shift learning gives
    // -1.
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

uint32_t ParameterMidiMapping::getSlotGeneration (int parameter, bool shifted) const noexcept
{
    if (parameter < 0 || parameter >= numParameters)
        return 0;
    return generationOf (slotWords[slotIndex (parameter, shifted)].load());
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
    // A bound key decides by its button bit; an unbound slot reports the stored preference.
    return key != 0 ? BindingKey::isButton (key) : buttonPreferences[slotIndex (parameter, shifted)].load();
}

juce::String ParameterMidiMapping::describeBinding (uint32_t key) const
{
    if (key == 0)
        return "Unmapped";

    // deviceLock guards deviceNames while the device text is read.
    const juce::ScopedLock lock (deviceLock);
    const int device = BindingKey::deviceSlot (key);
    // Device slot 0 is host MIDI; a slot beyond maxDevices gives empty device text.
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

    // The channel shows 1-based. Example: host MIDI, channel index 0, CC 74 reads "Host MIDI / Ch
    // 1 / CC 74", followed by " / Toggle" for a button binding.
    auto text = deviceText + " / Ch " + juce::String (BindingKey::channelIndex (key) + 1) + " / " + kindText;
    if (BindingKey::isButton (key))
        text << " / Toggle";
    return text;
}

juce::String ParameterMidiMapping::describeParameterBinding (int parameter, bool shifted) const
{
    // An out-of-range parameter reads the same as an unbound one.
    if (parameter < 0 || parameter >= numParameters)
        return "Unmapped";
    return describeBinding (getBindingKey (parameter, shifted));
}

juce::String ParameterMidiMapping::describeShiftBinding() const
{
    return describeBinding (getShiftKey());
}
