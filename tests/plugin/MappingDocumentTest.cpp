/*
 * Checks how the mapping engine reads and writes its documents: loadFromText and loadFromFile must
 * accept a whole document or refuse it with a fixed message, leaving bindings, the change counter,
 * an armed learn and a held Shift as they were, while saveToText and saveToFile write a form that
 * reads back unchanged. The helpers build input: document wraps children in a root with a chosen
 * version and tag, rawBytes hands over bytes that are not valid UTF-8, and fullDocument fills
 * every slot. Tests compare binding keys, describe strings, error messages and written text.
 */
#include "MappingTestSupport.h"
#include "support/ChildProcess.h"

#include <cstring>

using namespace mappingtest;
namespace P = ParamIndex;

namespace
{
    using MappingDocument = MappingFixture;

    // Version and root name are parameters so failure and reading rows can try other versions and
    // tag spellings.
    juce::String document (const juce::String& children, const juce::String& version = "2",
                           const juce::String& root = "QUILLMAR_MIDI")
    {
        return "<" + root + " version=\"" + version + "\">" + children + "</" + root + ">";
    }

    /** Bytes as they come from a file, valid UTF-8 or not. */
    juce::String rawBytes (const char* bytes)
    {
        // The end is found with strlen, so the range runs to the first zero byte, and sequences
        // such as a lone \xc3 reach the parser as a UTF-8 range.
        return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + std::strlen (bytes)));
    }

    /** A document that binds all 140 slots (device-bound and host bindings, buttons on every
        switch) and a Shift control on a device, in the written form. */
    juce::String fullDocument()
    {
        // The Shift sits on device "usb-shift", channel 16, CC 127, which describeShiftBinding
        // reports as "Shift Pedal / Ch 16 / CC 127".
        juce::XmlElement root ("QUILLMAR_MIDI");
        root.setAttribute ("version", 2);
        auto* shift = root.createNewChildElement ("SHIFT");
        shift->setAttribute ("kind", 11);
        shift->setAttribute ("channel", 16);
        shift->setAttribute ("number", 127);
        shift->setAttribute ("device", "usb-shift");
        shift->setAttribute ("deviceName", "Shift Pedal");

        // Ids starting with any of these prefixes count as switches, which may take button mode.
        const juce::String switches[] { "latch", "modsrc", "fast", "fmstruct", "totalfb", "vibrato", "lfoandor",
                                        "lfolink", "dlyself", "dlytrisq", "cvvoices", "cvdelay", "character", "lfosync" };
        // Slots 0 to 69 fill the normal layer and 70 to 139 repeat the same ids in the Shift
        // layer.
        for (int slot = 0; slot < 140; ++slot)
        {
            const juce::String id (parameterIds[(size_t) (slot % 70)]);
            bool isSwitch = false;
            for (auto& s : switches)
                isSwitch = isSwitch || id.startsWith (s);

            auto* map = root.createNewChildElement ("MAP");
            map->setAttribute ("parameter", id);
            // Switches always use kind 11; other parameters use kind 14 on every third slot, else
            // kind 11. Slot 0 is no switch, so it gets kind 14, channel 1, number 0 and device
            // usb-0 named Controller 0, the "Controller 0 / Ch 1 / Pitch wheel" expected for tune
            // (0).
            const int kind = isSwitch ? 11 : (slot % 3 == 0 ? 14 : 11);
            map->setAttribute ("kind", kind);
            map->setAttribute ("channel", 1 + slot % 16);
            // Kind 14 takes number 0 only, as the failure row refusing number 3 shows.
            map->setAttribute ("number", kind == 14 ? 0 : slot % 128);
            // Even slots are bound to devices usb-0 to usb-4; odd slots are host bindings.
            if (slot % 2 == 0)
            {
                map->setAttribute ("device", "usb-" + juce::String (slot % 5));
                map->setAttribute ("deviceName", "Controller " + juce::String (slot % 5));
            }
            if (slot >= 70)
                map->setAttribute ("shifted", "1");
            // Switch slots get a button except where slot % 4 == 1: latch (1) is slot 5 in the
            // normal layer, without one, and slot 75 in the Shift layer, with one.
            if (isSwitch && slot % 4 != 1)
                map->setAttribute ("button", "1");
        }
        // saveToText must reproduce this string exactly, so the attribute order and layout here
        // are the engine's written form.
        return root.toString();
    }
}

//==================================================================================================
TEST_F (MappingDocument, AnEmptyEngineWritesTheBareRootAndReadingItClearsEverything)
{
    // Exact bytes: JUCE's XML header, CRLF line ends and a self-closed root carrying only the
    // version.
    EXPECT_EQ (mapping.saveToText(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QUILLMAR_MIDI version=\"2\"/>\r\n");

    learn (P::tune (0), cc (1, 1, 0));
    learnShift (cc (1, 2, 127));
    // A fresh engine on the same parameters writes the empty form, which then serves as the
    // document to load.
    const auto empty = ParameterMidiMapping (processor.parameters).saveToText();
    ASSERT_TRUE (mapping.loadFromText (empty).wasOk());
    EXPECT_EQ (mapping.getBindingKey (P::tune (0), false), 0u);
    EXPECT_EQ (mapping.getShiftKey(), 0u);
    EXPECT_FALSE (mapping.isShiftHeld());
}

TEST_F (MappingDocument, AFullEngineSurvivesTextAndFile)
{
    const auto text = fullDocument();
    const int count = mapping.changeCounter.load();
    ASSERT_TRUE (mapping.loadFromText (text).wasOk());
    // One load counts as a single change, though it sets 140 slots and the Shift.
    EXPECT_EQ (mapping.changeCounter.load(), count + 1);
    EXPECT_EQ (mapping.saveToText(), text) << "written back attribute for attribute";
    EXPECT_EQ (mapping.describeShiftBinding(), "Shift Pedal / Ch 16 / CC 127");
    EXPECT_TRUE (mapping.isButtonMode (P::latch (0), false));
    EXPECT_FALSE (mapping.isButtonMode (P::latch (1), false)) << "slot 5: no button attribute";
    EXPECT_TRUE (mapping.isButtonMode (P::latch (1), true));
    EXPECT_EQ (mapping.describeParameterBinding (P::tune (0), false), "Controller 0 / Ch 1 / Pitch wheel");

    const juce::TemporaryFile temporary (".quillmarmidi");
    // "nested" does not exist yet, so the save has to create the parent folder.
    const auto file = temporary.getFile().getSiblingFile ("nested").getChildFile ("Controller.quillmarmidi");
    ASSERT_TRUE (mapping.saveToFile (file).wasOk());
    EXPECT_EQ (file.loadFileAsString(), text);

    TreeProcessor other;
    // A separate processor and engine show the file carries everything, independent of the first
    // engine's state.
    ParameterMidiMapping reloaded (other.parameters);
    ASSERT_TRUE (reloaded.loadFromFile (file).wasOk());
    EXPECT_EQ (reloaded.saveToText(), text);
    // The TemporaryFile removes only its own file, so the created folder is deleted here.
    file.getParentDirectory().deleteRecursively();
}

TEST_F (MappingDocument, EveryFailureHasItsMessageAndChangesNothing)
{
    // A valid host map used as a building block that rows alter.
    const juce::String mapTune = "<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"1\"/>";
    struct Row { juce::String text; const char* message; };
    // Each row pairs refused text with its exact message. 131073 characters is one past the 131072
    // limit that FileChecks loads. The row with 141 SHIFTs and a MAP has 142 children, one past
    // the limit, so it fails as a file before the extra Shifts are judged. Rows also refuse
    // versions 0, 3 and none, wrongly cased parameter ids and attribute names, channels outside 1
    // to 16, numbers outside 0 to 127, nonzero numbers for kinds 13 and 14, SHIFT or shifted in
    // version 1, and button mode on midibase, tune1 or kind 10.
    const Row rows[] {
        { juce::String::repeatedString ("x", 131073), "MIDI mapping data is too large." },
        { "not xml", "Invalid MIDI mapping file." },
        { rawBytes ("<QUILLMAR_MIDI version=\"2\"></QUILL\xfa\xfa"), "Invalid MIDI mapping file." },
        { rawBytes ("<QUILLMAR_MIDI version=\"2\"/>\xc3"), "Invalid MIDI mapping file." },
        { document ("text<?pi?>text"), "Invalid MIDI mapping file." }, // would hang JUCE's parser
        { "<?xml version=\"1.0\"?><?other?>" + document (""), "Invalid MIDI mapping file." },
        // JUCE's reader steps past the end of the text after a cut-off hexadecimal escape
        { "<QUILLMAR_MIDI version=\"&#x", "Invalid MIDI mapping file." },
        { document ("<MAP parameter=\"tune1&#x4g;\" kind=\"11\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping file." },
        { document ("&#x"), "Invalid MIDI mapping file." },
        { document ("<MAP/>", "2", "QUILLMAR_MIDI").replace ("</QUILLMAR_MIDI>", "</QUILLMAR_MID>"), "Invalid MIDI mapping file." },
        { "", "Invalid MIDI mapping file." },
        { document ("", "2", "QUILLMAR_PRESET"), "Invalid MIDI mapping file." },
        { document ("", "3"), "Invalid MIDI mapping file." },
        { document ("", "0"), "Invalid MIDI mapping file." },
        { "<QUILLMAR_MIDI/>", "Invalid MIDI mapping file." },
        { document (juce::String::repeatedString (mapTune.replace ("tune1", "volume"), 1) + juce::String::repeatedString ("<SHIFT kind=\"11\" channel=\"1\" number=\"1\"/>", 141)), "Invalid MIDI mapping file." },
        { document ("<PARAM parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"Tune1\" kind=\"11\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP kind=\"11\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"12\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" Kind=\"11\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"0\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"17\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"128\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"-1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"14\" channel=\"1\" number=\"3\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"13\" channel=\"1\" number=\"1\"/>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"1\">text</MAP>"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"1\"><X/></MAP>"), "Invalid MIDI mapping." },
        { document (mapTune + "stray text"), "Invalid MIDI mapping." },
        { document ("<SHIFT kind=\"11\" channel=\"1\" number=\"1\"/>", "1"), "Invalid MIDI mapping." },
        { document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"1\" shifted=\"1\"/>", "1"), "Invalid MIDI mapping." },
        { document ("<SHIFT kind=\"11\" channel=\"1\" number=\"1\"/><SHIFT kind=\"9\" channel=\"1\" number=\"2\"/>"), "Invalid Shift modifier." },
        { document ("<SHIFT kind=\"14\" channel=\"1\" number=\"0\"/>"), "Invalid Shift modifier." },
        { document ("<SHIFT kind=\"11\" channel=\"1\" number=\"1\" button=\"1\"/>"), "Invalid Shift modifier." },
        { document ("<SHIFT kind=\"11\" channel=\"1\" number=\"1\" shifted=\"1\"/>"), "Invalid Shift modifier." },
        { document (mapTune + mapTune.replace ("number=\"1\"", "number=\"2\"")), "Duplicate MIDI mapping in a layer." },
        { document ("<MAP parameter=\"midibase\" kind=\"11\" channel=\"1\" number=\"1\" button=\"1\"/>"), "Button mode requires a switch mapped to a note or CC." },
        { document ("<MAP parameter=\"tune1\" kind=\"9\" channel=\"1\" number=\"1\" button=\"1\"/>"), "Button mode requires a switch mapped to a note or CC." },
        { document ("<MAP parameter=\"latch1\" kind=\"10\" channel=\"1\" number=\"1\" button=\"1\"/>"), "Button mode requires a switch mapped to a note or CC." },
    };

    // Puts a binding, a held Shift and an armed learn in place, so each row can show a refused
    // load touches none of them.
    learn (P::volume, cc (5, 5, 0));
    learnShift (noteOn (5, 6, 100));
    // Text and counter are taken before learn is armed; arming changes neither, as the first row's
    // checks require.
    const auto before = mapping.saveToText();
    const int count = mapping.changeCounter.load();
    ASSERT_TRUE (mapping.startParameterLearn (P::tune (1), {}, {}, false).wasOk());

    for (const auto& row : rows)
    {
        const auto result = mapping.loadFromText (row.text);
        EXPECT_EQ (result.getErrorMessage(), juce::String (row.message)) << row.text.substring (0, 200);
        // Unchanged written text shows no binding, button or Shift was altered.
        EXPECT_EQ (mapping.saveToText(), before);
        EXPECT_EQ (mapping.changeCounter.load(), count);
        EXPECT_TRUE (mapping.isLearning()) << "a failed load leaves learn armed";
        EXPECT_TRUE (mapping.isShiftHeld());
    }
}

TEST_F (MappingDocument, ChildNodeLimitIs141)
{
    juce::String children;
    // 70 ids in two layers give 140 MAP children; with one SHIFT that is 141.
    for (int p = 0; p < 70; ++p)
        for (const char* shifted : { "0", "1" })
            children << "<MAP parameter=\"" << parameterIds[(size_t) p] << "\" kind=\"13\" channel=\"1\" number=\"0\" shifted=\"" << shifted << "\"/>";
    const auto shift = juce::String ("<SHIFT kind=\"9\" channel=\"2\" number=\"3\"/>");

    EXPECT_TRUE (mapping.loadFromText (document (children + shift)).wasOk()) << "141 valid children";
    EXPECT_EQ (mapping.loadFromText (document (children + shift + shift)).getErrorMessage(), "Invalid MIDI mapping file.")
        << "142 fail even before the second Shift is looked at";
}

TEST_F (MappingDocument, ReadingRules)
{
    struct Row { const char* what; juce::String text; int parameter; bool shifted; uint32_t key; };
    // Tag and root names match in any case, the older root name is read with version 1, "true" and
    // "yes" count as set, unknown attributes are ignored, and a note on a switch or choice becomes
    // a button, shown as 0x80 in the key. The Shifted row uses version 1, where a real shifted
    // attribute is refused, so its loading at all shows the miscased name went unread. Channel "2"
    // is stored as channel index 1.
    const Row rows[] {
        { "lower-case tags", document ("<map parameter=\"volume\" kind=\"11\" channel=\"2\" number=\"7\"/>", "2", "quillmar_midi"),
          P::volume, false, BindingKey::make (0, 11, 1, 7) },
        { "old root", document ("<Map parameter=\"volume\" kind=\"11\" channel=\"2\" number=\"7\"/>", "1", "Kestrune_Midi"),
          P::volume, false, BindingKey::make (0, 11, 1, 7) },
        { "version 1 MAP", document ("<MAP parameter=\"volume\" kind=\"14\" channel=\"3\" number=\"0\"/>", "1"),
          P::volume, false, BindingKey::make (0, 14, 2, 0) },
        { "note on a switch is a button", document ("<MAP parameter=\"latch2\" kind=\"9\" channel=\"1\" number=\"40\"/>"),
          P::latch (1), false, BindingKey::make (0, 9, 0, 40) | 0x80 },
        { "note on a choice, Shift layer", document ("<MAP parameter=\"modsrc34\" kind=\"9\" channel=\"1\" number=\"40\" shifted=\"true\"/>"),
          P::modSrc (1), true, BindingKey::make (0, 9, 0, 40) | 0x80 },
        { "CC button", document ("<MAP parameter=\"fast12\" kind=\"11\" channel=\"1\" number=\"40\" button=\"yes\"/>"),
          P::fast (0), false, BindingKey::make (0, 11, 0, 40) | 0x80 },
        { "CC on a switch without button", document ("<MAP parameter=\"fast12\" kind=\"11\" channel=\"1\" number=\"40\"/>"),
          P::fast (0), false, BindingKey::make (0, 11, 0, 40) },
        { "other attributes ignored", document ("<MAP parameter=\"volume\" kind=\"11\" channel=\"2\" number=\"7\" colour=\"red\"/>"),
          P::volume, false, BindingKey::make (0, 11, 1, 7) },
        { "wrongly cased shifted is not recognised",
          document ("<MAP parameter=\"volume\" kind=\"11\" channel=\"2\" number=\"7\" Shifted=\"1\"/>", "1"),
          P::volume, false, BindingKey::make (0, 11, 1, 7) },
    };

    // Rows load one after another without clearing; each load replaces the whole mapping, so each
    // row checks only its own key.
    for (const auto& row : rows)
    {
        const auto result = mapping.loadFromText (row.text);
        ASSERT_TRUE (result.wasOk()) << row.what << ": " << result.getErrorMessage();
        EXPECT_EQ (mapping.getBindingKey (row.parameter, row.shifted), row.key) << row.what;
    }

    // Both layers of one parameter, and one controller for several parameters.
    ASSERT_TRUE (mapping.loadFromText (document (
        "<MAP parameter=\"volume\" kind=\"11\" channel=\"1\" number=\"7\"/>"
        "<MAP parameter=\"volume\" kind=\"11\" channel=\"1\" number=\"8\" shifted=\"1\"/>"
        "<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"7\"/>")).wasOk());
    EXPECT_NE (mapping.getBindingKey (P::volume, true), 0u);
    // Sharing a controller between parameters is allowed; the duplicate rule refuses only one
    // parameter mapped twice in a layer.
    EXPECT_EQ (mapping.getBindingKey (P::tune (0), false), mapping.getBindingKey (P::volume, false));

    ASSERT_TRUE (mapping.loadFromText (document ("<MAP parameter=\"latch1\" kind=\"9\" channel=\"1\" number=\"40\"/>")).wasOk());
    // The button implied by a note on a switch is written back as an explicit attribute.
    EXPECT_TRUE (mapping.saveToText().contains ("button=\"1\"")) << "written back as a button";
}

TEST_F (MappingDocument, IntegerAttributesAreReadWhollyOrRefused)
{
    const char* const badFile = "Invalid MIDI mapping file.";
    const char* const badMapping = "Invalid MIDI mapping.";
    struct Row { const char* attribute; const char* text; const char* message; uint32_t key; };
    // The first four values are 2^32 plus a valid value (4294967296 + 2 = 4294967298 for version
    // 2, + 11 for kind, + 1 for channel, + 7 for number), so a reader keeping only the low 32 bits
    // would accept them; all must be refused. Failing rows' key 0 is unused. Of the accepted rows,
    // channel "+2" still gives channel index 1 and number "-0" gives 0.
    const Row rows[] {
        // wrapped around 2^32 to a valid value
        { "version", "4294967298", badFile, 0 }, { "kind", "4294967307", badMapping, 0 },
        { "channel", "4294967297", badMapping, 0 }, { "number", "4294967303", badMapping, 0 },
        // leading digits followed by something else
        { "version", "2.0", badFile, 0 }, { "version", "2nd", badFile, 0 }, { "kind", "11.5", badMapping, 0 },
        { "channel", "1e1", badMapping, 0 }, { "number", "7 ", badMapping, 0 }, { "number", "7,5", badMapping, 0 },
        // nothing that reads as digits first
        { "version", " 2", badFile, 0 }, { "version", "", badFile, 0 }, { "kind", "0xb", badMapping, 0 },
        { "channel", "", badMapping, 0 }, { "number", "+-7", badMapping, 0 },
        { "number", "\xd9\xa7" /* Arabic seven */, badMapping, 0 },
        // whole decimal integers, signed or with leading zeros, are read as written
        { "version", "+2", nullptr, BindingKey::make (0, 11, 1, 7) },
        { "kind", "011", nullptr, BindingKey::make (0, 11, 1, 7) },
        { "channel", "+2", nullptr, BindingKey::make (0, 11, 1, 7) },
        { "number", "-0", nullptr, BindingKey::make (0, 11, 1, 0) },
    };

    for (const auto& row : rows)
    {
        // A fresh parse each row keeps one row's change out of the next.
        auto root = juce::parseXML (document ("<MAP parameter=\"volume\" kind=\"11\" channel=\"2\" number=\"7\"/>"));
        // version lives on the root and the other attributes on the MAP child; setAttribute
        // replaces the existing value.
        auto* target = juce::String (row.attribute) == "version" ? root.get() : root->getFirstChildElement();
        target->setAttribute (row.attribute, juce::CharPointer_UTF8 (row.text));
        const auto label = juce::String (row.attribute) + "=\"" + juce::String (juce::CharPointer_UTF8 (row.text)) + "\"";

        // A refused load changes nothing, so clearing first is what lets failing rows expect key 0
        // instead of the previous row's key.
        mapping.clearAll();
        const auto result = mapping.loadFromText (root->toString());
        if (row.message != nullptr)
        {
            EXPECT_EQ (result.getErrorMessage(), juce::String (row.message)) << label;
            EXPECT_EQ (mapping.getBindingKey (P::volume, false), 0u) << label;
        }
        else
        {
            EXPECT_TRUE (result.wasOk()) << label << ": " << result.getErrorMessage();
            EXPECT_EQ (mapping.getBindingKey (P::volume, false), row.key) << label;
        }
    }
}

TEST_F (MappingDocument, LoadingReleasesShiftAndCancelsLearn)
{
    learnShift (noteOn (1, 1, 100));
    ASSERT_TRUE (mapping.startParameterLearn (P::tune (0), {}, {}, false).wasOk());
    // The loaded Shift is the same note that was learned and is held, yet the load still releases
    // it and cancels the armed learn.
    ASSERT_TRUE (mapping.loadFromText (document ("<SHIFT kind=\"9\" channel=\"1\" number=\"1\"/>")).wasOk());
    EXPECT_FALSE (mapping.isLearning());
    EXPECT_FALSE (mapping.isShiftHeld());
    EXPECT_EQ (mapping.getShiftKey(), BindingKey::make (0, 9, 0, 1));
}

TEST_F (MappingDocument, FileBytesBecomeTextOnlyAsAWholeDocument)
{
    const juce::TemporaryFile temporary (".quillmarmidi");
    const auto file = temporary.getFile();
    const auto text = document ("<MAP parameter=\"tune1\" kind=\"11\" channel=\"1\" number=\"1\"/>");

    // utf16 starts with the mark FF FE and utf8 with EF BB BF; the loop appends each ASCII
    // character and a zero byte, which is little-endian UTF-16.
    juce::MemoryBlock utf16 ("\xff\xfe", 2), utf8 ("\xef\xbb\xbf", 3);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const char unit[2] { (char) p.getAndAdvance(), 0 };   // the document is ASCII
        utf16.append (unit, 2);
    }
    utf8.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::MemoryBlock cutUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Two bytes of a three-byte UTF-8 sequence after the closing tag leave a cut character at the
    // end.
    cutUtf8.append ("\xe2\x80", 2);

    struct Row { const char* label; juce::MemoryBlock bytes; const char* message; };
    // An empty message means success: whole documents with a mark load, while a cut character
    // anywhere fails the whole file.
    const Row rows[] {
        { "UTF-16 with a mark", utf16, "" },   // as JUCE's text file reading takes it
        { "UTF-8 with a mark", utf8, "" },
        { "a cut character after the root", cutUtf8, "Invalid MIDI mapping file." },
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE (file.replaceWithData (row.bytes.getData(), row.bytes.getSize()));
        // One file serves every row; replaceWithData overwrites it each time.
        EXPECT_EQ (mapping.loadFromFile (file).getErrorMessage(), juce::String (row.message)) << row.label;
    }
}

TEST_F (MappingDocument, FileChecks)
{
    // The temporary file's path serves as a fresh folder name, which createDirectory turns into a
    // folder.
    const juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    ASSERT_TRUE (dir.createDirectory().wasOk());

    const auto emptyFile = dir.getChildFile ("empty.quillmarmidi");
    emptyFile.create();
    const auto bigFile = dir.getChildFile ("big.quillmarmidi");
    // 131073 spaces, one byte over the limit.
    bigFile.replaceWithText (juce::String::repeatedString (" ", 131073));
    const auto exactFile = dir.getChildFile ("exact.quillmarmidi");
    const auto body = document ("");
    // Pads the ASCII body with spaces to exactly 131072 bytes, showing the limit is inclusive and
    // trailing whitespace after the root is accepted.
    exactFile.replaceWithText (body + juce::String::repeatedString (" ", 131072 - body.length()));
    ASSERT_EQ (exactFile.getSize(), 131072);

    struct Row { juce::File file; const char* message; };
    // Every unreadable case gives the same message: no path, a folder, a missing file, an empty
    // file and an over-limit file.
    const Row rows[] {
        { juce::File(), "Cannot read this MIDI mapping file." },
        { dir, "Cannot read this MIDI mapping file." },
        { dir.getChildFile ("missing.quillmarmidi"), "Cannot read this MIDI mapping file." },
        { emptyFile, "Cannot read this MIDI mapping file." },
        { bigFile, "Cannot read this MIDI mapping file." },
        { exactFile, "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (mapping.loadFromFile (row.file).getErrorMessage(), juce::String (row.message)) << row.file.getFullPathName();

    // A file where the folder should be: the folder cannot be created.
    const auto blocker = dir.getChildFile ("blocker");
    blocker.replaceWithText ("x");
    // The save needs "blocker" to be a folder, so it fails and leaves the file's "x" as it was.
    const auto blocked = mapping.saveToFile (blocker.getChildFile ("a.quillmarmidi"));
    EXPECT_TRUE (blocked.failed());
    EXPECT_EQ (blocker.loadFileAsString(), "x");

    // A target that is a folder cannot be replaced.
    const auto folderTarget = dir.getChildFile ("target.quillmarmidi");
    // A child inside makes the save path a non-empty folder.
    ASSERT_TRUE (folderTarget.getChildFile ("inside").create().wasOk());
    EXPECT_EQ (mapping.saveToFile (folderTarget).getErrorMessage(), "Could not save MIDI mappings.");
    // Removes the folder and everything made inside it.
    dir.deleteRecursively();
}

TEST_F (MappingDocument, AShortSaveKeepsTheOldFileAndFails)
{
    // A file-size limit below the document's size cuts the write short: the old file must stay
    // whole and loadable, and the save must say it failed.
    const juce::TemporaryFile temporary (".quillmarmidi");
    const auto file = temporary.getFile();
    // The full document makes the saved file well over 4000 bytes, so the limit always cuts the
    // next write short.
    ASSERT_TRUE (mapping.loadFromText (fullDocument()).wasOk());
    ASSERT_TRUE (mapping.saveToFile (file).wasOk());
    const auto before = file.loadFileAsString();
    ASSERT_GT (before.getNumBytesAsUTF8(), 4000u);

    // Clearing one binding changes the document, so a write that got through would leave different
    // text.
    mapping.clearBinding (P::volume, false);
    // runInChild returns the body's code: 2 when limitFileSize fails, 1 when the save did not give
    // the save failure message, 0 when it did.
    const int code = runInChild ([&]
    {
        if (! limitFileSize (4000))
            return 2;
        return mapping.saveToFile (file).getErrorMessage() == "Could not save MIDI mappings." ? 0 : 1;
    });
    EXPECT_EQ (code, 0) << "1: the save did not report the failure";
    // The old file must still match byte for byte and load, so the cut write never replaced any of
    // it.
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_TRUE (mapping.loadFromFile (file).wasOk());
}
