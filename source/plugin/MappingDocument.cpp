// The mapping document: the XML text that the processor state and ".quillmarmidi" files hold.
// Message thread, except that state save and restore read and write the text on the host's state
// thread (registerDevice then takes the device table's lock there). A document is validated as a
// whole before anything is published.

#include "plugin/ParameterMidiMapping.h"
#include "plugin/UntrustedXml.h"

#include "plugin/MappingWords.h"
#include "plugin/ReplaceFileWriter.h"

#include <cstring>
#include <vector>

using namespace MappingWords;

namespace
{
    constexpr int maxTextLength = 131072;  // code points
    constexpr int maxChildNodes = 141;     // 140 slots and one Shift control
    constexpr juce::int64 maxFileSize = 131072;
    // A document is two levels deep (root, bindings).
    constexpr int maxDocumentDepth = 8;

    struct MappingRecord
    {
        int slot = -1;  // parameter index (+ 70 for the Shift layer); -1 for the Shift control
        int kind = 0;
        int channel = 0; // 1..16
        int number = 0;
        juce::String deviceIdentifier, deviceName;
        bool button = false;
    };

    /** The number of code points of UTF-8 text: the bytes that do not continue a sequence. Text
        that is not UTF-8 has no code points; this count then stands in for them. */
    size_t countCodePoints (const char* bytes, size_t numBytes)
    {
        size_t count = 0;
        for (size_t i = 0; i < numBytes; ++i)
            count += ((unsigned char) bytes[i] & 0xc0) != 0x80 ? 1 : 0;
        return count;
    }

    /** The document's root, read by the untrusted-XML reader. A mapping document never holds a
        processing instruction, not even before its root. */
    std::unique_ptr<juce::XmlElement> parseDocument (const void* bytes, size_t numBytes)
    {
        return readUntrustedXml (bytes, numBytes, maxDocumentDepth, InstructionsBeforeRoot::refused);
    }

    int findParameterIndex (const juce::String& id)
    {
        for (int p = 0; p < ParamIndex::numParameters; ++p)
            if (id == parameterIds[(size_t) p])
                return p;
        return -1;
    }
}

//==================================================================================================
void ParameterMidiMapping::writeBindingAttributes (juce::XmlElement& element, uint32_t key) const
{
    element.setAttribute ("kind", BindingKey::kind (key));
    element.setAttribute ("channel", BindingKey::channelIndex (key) + 1);
    element.setAttribute ("number", BindingKey::number (key));

    const int device = BindingKey::deviceSlot (key);
    if (device > 0 && device <= maxDevices)
    {
        const juce::ScopedLock lock (deviceLock);
        element.setAttribute ("device", deviceIds[device - 1]);
        element.setAttribute ("deviceName", deviceNames[device - 1]);
    }
}

juce::String ParameterMidiMapping::saveToText() const
{
    juce::XmlElement root ("QUILLMAR_MIDI");
    root.setAttribute ("version", 2);

    const juce::ScopedLock lock (deviceLock);

    if (const uint32_t shiftKey = shiftKeyOf (shiftWord.load()); shiftKey != 0)
        writeBindingAttributes (*root.createNewChildElement ("SHIFT"), shiftKey);

    for (int slot = 0; slot < numSlots; ++slot)
    {
        const uint32_t key = keyOf (slotWords[slot].load());
        if (key == 0)
            continue;

        auto* map = root.createNewChildElement ("MAP");
        map->setAttribute ("parameter", parameterIds[(size_t) (slot % numParameters)]);
        writeBindingAttributes (*map, key);
        if (slot >= numParameters)
            map->setAttribute ("shifted", "1");
        if (BindingKey::isButton (key))
            map->setAttribute ("button", "1");
    }

    return root.toString();
}

//==================================================================================================
juce::Result ParameterMidiMapping::loadFromText (const juce::String& text)
{
    // The text may come from a file or a state blob: its bytes are taken as they are (JUCE's
    // string code would trust them to be valid UTF-8) and only the untrusted-XML reader reads them.
    const char* bytes = text.toRawUTF8();
    const size_t numBytes = std::strlen (bytes);
    if (countCodePoints (bytes, numBytes) > (size_t) maxTextLength)
        return juce::Result::fail ("MIDI mapping data is too large.");

    const auto root = parseDocument (bytes, numBytes);
    if (root == nullptr
        || ! (root->getTagName().equalsIgnoreCase ("QUILLMAR_MIDI") || root->getTagName().equalsIgnoreCase ("KESTRUNE_MIDI")))
        return juce::Result::fail ("Invalid MIDI mapping file.");

    int version = 0;
    if (! readIntegerAttribute (*root, "version", 0, version)
        || (version != 1 && version != 2) || root->getNumChildElements() > maxChildNodes)
        return juce::Result::fail ("Invalid MIDI mapping file.");

    const auto invalidMapping = juce::Result::fail ("Invalid MIDI mapping.");
    std::vector<MappingRecord> records;
    bool seenShift = false;
    bool seenSlot[numSlots] {};

    for (auto* element = root->getFirstChildElement(); element != nullptr; element = element->getNextElement())
    {
        const bool isShift = element->getTagName().equalsIgnoreCase ("SHIFT");
        int parameter = -1;
        if (! isShift)
        {
            if (! element->getTagName().equalsIgnoreCase ("MAP"))
                return invalidMapping; // also text beside the elements
            parameter = findParameterIndex (element->getStringAttribute ("parameter"));
            if (parameter < 0)
                return invalidMapping;
        }

        MappingRecord record;
        if (! readIntegerAttribute (*element, "kind", -1, record.kind)
            || ! readIntegerAttribute (*element, "channel", -1, record.channel)
            || ! readIntegerAttribute (*element, "number", -1, record.number)
            || ! BindingKey::isValidKind (record.kind) || record.channel < 1 || record.channel > 16
            || record.number < 0 || record.number > 127
            || ((record.kind == BindingKey::kindChannelPressure || record.kind == BindingKey::kindPitchWheel) && record.number != 0))
            return invalidMapping;

        if (element->getNumChildElements() > 0)
            return invalidMapping;

        const bool shifted = element->getBoolAttribute ("shifted", false);
        const bool button = element->getBoolAttribute ("button", false);
        if (version == 1 && (isShift || shifted))
            return invalidMapping;

        const bool noteOrController = record.kind == BindingKey::kindNote || record.kind == BindingKey::kindController;
        if (isShift)
        {
            if (seenShift || ! noteOrController || button || shifted)
                return juce::Result::fail ("Invalid Shift modifier.");
            seenShift = true;
        }
        else
        {
            record.slot = slotIndex (parameter, shifted);
            if (seenSlot[record.slot])
                return juce::Result::fail ("Duplicate MIDI mapping in a layer.");
            seenSlot[record.slot] = true;

            if (button && (! isSwitchParameter (parameter) || ! noteOrController))
                return juce::Result::fail ("Button mode requires a switch mapped to a note or CC.");
        }

        record.deviceIdentifier = element->getStringAttribute ("device");
        record.deviceName = element->getStringAttribute ("deviceName");
        // A note on a switch always toggles, with or without the attribute.
        record.button = button || (! isShift && record.kind == BindingKey::kindNote && isSwitchParameter (parameter));
        records.push_back (std::move (record));
    }

    uint32_t newShiftKey = 0;
    uint32_t newKeys[numSlots] {};
    for (const auto& record : records)
    {
        const int deviceSlot = registerDevice (record.deviceIdentifier, record.deviceName);
        if (deviceSlot < 0)
            return juce::Result::fail ("Too many MIDI devices in this instance.");

        uint32_t key = BindingKey::make (deviceSlot, record.kind, record.channel - 1, record.number);
        if (record.button)
            key |= BindingKey::buttonBit;

        if (record.slot < 0)
            newShiftKey = key;
        else
            newKeys[record.slot] = key;
    }

    // Publish: each word by its own compare-and-swap; a racing MIDI message sees every slot either
    // before or after its replacement, and the generation checks drop its writes to a replaced one.
    // A key holds the device's slot, whose identifier and name never change once registered, so
    // equal keys are an equal document.
    const bool changes = ! holdsKeys (newKeys, newShiftKey);
    learnTarget.store (0);
    portsDirty.store (true);
    setShiftWord (newShiftKey, false);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        assignLearnedBinding (slot, newKeys[slot], false);
        if (newKeys[slot] != 0)
            buttonPreferences[slot].store (BindingKey::isButton (newKeys[slot]));
        else
            resetButtonPreference (slot);
    }
    if (changes)
        changeCounter.fetch_add (1);
    portsDirty.store (true);
    return juce::Result::ok();
}

//==================================================================================================
juce::Result ParameterMidiMapping::saveToFile (const juce::File& file) const
{
    const auto folder = file.getParentDirectory().createDirectory();
    if (folder.failed())
        return folder;

    // The document's text has "\r\n" line ends already; a failed or short write keeps the old file.
    if (replaceFileWithText (file, saveToText()).failed())
        return juce::Result::fail ("Could not save MIDI mappings.");
    return juce::Result::ok();
}

juce::Result ParameterMidiMapping::loadFromFile (const juce::File& file)
{
    if (file == juce::File() || file.isDirectory() || ! file.existsAsFile()
        || file.getSize() <= 0 || file.getSize() > maxFileSize)
        return juce::Result::fail ("Cannot read this MIDI mapping file.");

    // The file's bytes, in the encodings JUCE's file reading would take (UTF-8, or UTF-16 with a
    // byte-order mark), become text only once the XML reader has accepted them. A file this size
    // cannot hold too many characters, so a refusal here is the message loadFromText would give.
    juce::MemoryBlock bytes, utf8;
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.readIntoMemoryBlock (bytes, (ssize_t) maxFileSize + 1) > (size_t) maxFileSize)
        return juce::Result::fail ("Cannot read this MIDI mapping file.");

    if (! textFileToUtf8 (bytes.getData(), bytes.getSize(), utf8) || parseDocument (utf8.getData(), utf8.getSize()) == nullptr)
        return juce::Result::fail ("Invalid MIDI mapping file.");

    return loadFromText (juce::String::fromUTF8 (static_cast<const char*> (utf8.getData()), (int) utf8.getSize()));
}
