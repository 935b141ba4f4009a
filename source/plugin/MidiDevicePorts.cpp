// The mapping engine's own MIDI input ports: the device table, opening and closing ports, and
// the status text for a device that would not open. Message thread, except registerDevice, which a
// state restore also runs on the host's state thread (under deviceLock), and the ports' callbacks,
// which run on their devices' MIDI threads and touch nothing but handleMidiMessage.

#include "plugin/ParameterMidiMapping.h"

#include "plugin/MappingWords.h"

using namespace MappingWords;

ParameterMidiMapping::Port::~Port()
{
    if (input != nullptr)
        input->stop();
    input.reset();
}

void ParameterMidiMapping::Port::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    owner->handleMidiMessage (message.getRawData(), message.getRawDataSize(), deviceSlot);
}

//==================================================================================================
int ParameterMidiMapping::registerDevice (const juce::String& identifier, const juce::String& name)
{
    if (identifier.isEmpty())
        return 0;

    const juce::ScopedLock lock (deviceLock);
    for (int i = 0; i < maxDevices; ++i)
        if (deviceIds[i] == identifier)
            return i + 1;

    for (int i = 0; i < maxDevices; ++i)
    {
        if (deviceIds[i].isEmpty())
        {
            deviceIds[i] = identifier;
            deviceNames[i] = name.isNotEmpty() ? name : identifier;
            return i + 1;
        }
    }
    return -1;
}

void ParameterMidiMapping::refreshPorts()
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool inUse[maxDevices + 1] {};
    auto markInUse = [&inUse] (int deviceSlot)
    {
        if (deviceSlot >= 1 && deviceSlot <= maxDevices)
            inUse[deviceSlot] = true;
    };

    markInUse (learnTarget.load() >> 8);
    markInUse (BindingKey::deviceSlot (shiftKeyOf (shiftWord.load())));
    for (auto& word : slotWords)
        markInUse (BindingKey::deviceSlot (keyOf (word.load())));

    const juce::ScopedLock lock (deviceLock);
    statusMessage = {};

    for (int d = 1; d <= maxDevices; ++d)
    {
        auto& port = ports[d - 1];
        if (! inUse[d])
        {
            port.reset();
            continue;
        }
        if (port != nullptr)
            continue;

        auto candidate = std::make_unique<Port> (*this, d);
        if (auto input = juce::MidiInput::openDevice (deviceIds[d - 1], candidate.get()))
        {
            candidate->input = std::move (input);
            candidate->input->start();
            port = std::move (candidate);
        }
        else
        {
            statusMessage = unavailableMessage (d);
        }
    }
}

void ParameterMidiMapping::refreshInputs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    deleteAllPorts();

    uint64_t shift = shiftWord.load();
    while (! shiftWord.compare_exchange_strong (shift, nextShiftWord (shift, shiftKeyOf (shift), false)))
    {
    }

    for (int slot = 0; slot < numSlots; ++slot)
        assignLearnedBinding (slot, keyOf (slotWords[slot].load()), true);

    portsDirty.store (true);
    applyPendingValues();
}

void ParameterMidiMapping::deleteAllPorts()
{
    // Each port stops its input before it goes, so no callback outlives it.
    const juce::ScopedLock lock (deviceLock);
    for (auto& port : ports)
        port.reset();
}

juce::String ParameterMidiMapping::unavailableMessage (int deviceSlot) const
{
    const juce::ScopedLock lock (deviceLock);
    return "MIDI input unavailable: " + deviceNames[deviceSlot - 1] + ". Reconnect it and use Refresh Devices.";
}

juce::String ParameterMidiMapping::getStatusMessage() const
{
    const juce::ScopedLock lock (deviceLock);
    return statusMessage;
}

bool ParameterMidiMapping::isPortOpen (int deviceSlot) const
{
    if (deviceSlot < 1 || deviceSlot > maxDevices)
        return false;
    const juce::ScopedLock lock (deviceLock);
    return ports[deviceSlot - 1] != nullptr;
}
