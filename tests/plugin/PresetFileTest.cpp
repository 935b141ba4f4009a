/*
 * Tests how the preset library reads and writes preset files on disk. A fixture writes XML text
 * into a temporary folder and reads it back into a record prefilled with a sentinel, so a failed
 * read that changed the record is caught. The read tests apply one edit at a time to a valid
 * preset XML and expect either the exact error message or success; further tests cover missing,
 * empty and oversized files, hostile XML, byte-order marks and UTF-16. The write tests check the
 * exact bytes written, that a refused record leaves nothing on disk, and that a failed replacement
 * keeps the old file unchanged.
 */
#include "plugin/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    // A valid identity is 32 lower-case hexadecimal characters; the refusal cases below show that
    // upper case, 31 or 33 characters, blanks around it and the dashed form are all refused.
    const juce::String validId = "0123456789abcdef0123456789abcdef";
    // The messages are compared as whole strings, so changing any wording in the library means
    // changing it here too.
    const juce::String cannotRead = "Cannot read this preset file (missing, empty or too large).";
    const juce::String unsupported = "This is not a supported Quillmar preset file.";
    const juce::String badIdentity = "Invalid preset identity.";
    const juce::String badLength = juce::CharPointer_UTF8 ("Use a preset name of 1\xe2\x80\x93" "80 characters without line breaks.");
    const juce::String controlCharacter = "Preset names cannot contain control characters.";
    const juce::String incomplete = "This preset does not contain a complete Quillmar patch.";
    const juce::String badParameters = "This preset contains missing, duplicate or unknown parameters.";
    const juce::String cannotWrite = "Could not save the preset. Check the folder's write permissions.";

    // Invalid-value messages name the first offending parameter id.
    juce::String invalidValue (const juce::String& id) { return "This preset contains an invalid value for " + id + "."; }

    class PresetFile : public ::testing::Test, protected PresetLibraryFixture
    {
    protected:
        // Writes the text over any earlier file of that name, so every case can reuse the default
        // file name.
        juce::File writeFixture (const juce::String& text, const juce::String& fileName = "fixture.quillmarpreset")
        {
            auto file = temporary.folder.getChildFile (fileName);
            file.replaceWithText (text);
            return file;
        }

        /** Reads a file into a record that starts with a sentinel, so a failed read that touched
            the record shows. */
        juce::Result read (const juce::File& file, PresetRecord& out)
        {
            // The sentinel id and name show whether readPresetFile touched the record on a failed
            // read.
            out = { "sentinel", "sentinel", {} };
            return library.readPresetFile (file, out);
        }

        // Returns an empty string when the read succeeds, because a successful Result has no error
        // message; some hostile-document checks rely on that.
        juce::String readMessage (const juce::String& text)
        {
            PresetRecord out;
            const auto result = read (writeFixture (text), out);
            if (result.failed())
            {
                EXPECT_EQ (out.id, "sentinel") << "a failed read changed the record";
            }
            return result.getErrorMessage();
        }
    };
}

//==================================================================================================
TEST_F (PresetFile, RefusesEachBrokenRuleWithItsMessage)
{
    using Edit = std::function<void (juce::XmlElement&)>;
    // Each case edits a fresh valid preset from makePresetXml, so every row breaks exactly one
    // rule unless its label says otherwise.
    const struct { const char* label; Edit edit; juce::String message; } cases[] {
        { "other root",            [] (auto& r) { r.setTagName ("QUILLMAR_PATCH"); }, unsupported },
        { "version 1.0",           [] (auto& r) { r.setAttribute ("version", "1.0"); }, unsupported },
        { "version blank 1",       [] (auto& r) { r.setAttribute ("version", " 1"); }, unsupported },
        { "version 2",             [] (auto& r) { r.setAttribute ("version", "2"); }, unsupported },
        { "no version",            [] (auto& r) { r.removeAttribute ("version"); }, unsupported },
        { "two children",          [] (auto& r) { r.createNewChildElement ("PARAMETERS"); }, unsupported },
        { "stray text",            [] (auto& r) { r.addTextElement ("x"); }, unsupported },
        { "no child",              [] (auto& r) { r.deleteAllChildElements(); }, unsupported },
        { "upper-case id",         [] (auto& r) { r.setAttribute ("id", validId.toUpperCase()); }, badIdentity },
        { "31-character id",       [] (auto& r) { r.setAttribute ("id", validId.dropLastCharacters (1)); }, badIdentity },
        { "33-character id",       [] (auto& r) { r.setAttribute ("id", validId + "0"); }, badIdentity },
        { "id with blanks",        [] (auto& r) { r.setAttribute ("id", " " + validId + " "); }, badIdentity },
        { "dashed id",             [] (auto& r) { r.setAttribute ("id", juce::Uuid().toDashedString()); }, badIdentity },
        { "no id",                 [] (auto& r) { r.removeAttribute ("id"); }, badIdentity },
        { "blank name",            [] (auto& r) { r.setAttribute ("name", "   "); }, badLength },
        { "81-character name",     [] (auto& r) { r.setAttribute ("name", " " + juce::String::repeatedString ("n", 81) + " "); }, badLength },
        { "tab in name",           [] (auto& r) { r.setAttribute ("name", "Dro\tne"); }, controlCharacter },
        { "line break in name",    [] (auto& r) { r.setAttribute ("name", "Dro\nne"); }, controlCharacter },
        { "DEL in name",           [] (auto& r) { r.setAttribute ("name", "Dro\x7fne"); }, controlCharacter },
        { "patch not PARAMETERS",  [] (auto& r) { r.getChildElement (0)->setTagName ("PATCH"); }, incomplete },
        { "patch is text",         [] (auto& r) { r.deleteAllChildElements(); r.addTextElement ("PARAMETERS"); }, incomplete },
        { "69 children",           [] (auto& r) { r.getChildElement (0)->removeChildElement (findParam (r, "volume"), true); }, incomplete },
        { "71 children",           [] (auto& r) { r.getChildElement (0)->createNewChildElement ("PARAM"); }, incomplete },
        { "68 lacking volume",     [] (auto& r) { auto* p = r.getChildElement (0);
                                                  // lfosynca and lfosyncb may be absent (see the
                                                  // accepted 68-parameter case), so with volume and
                                                  // lfosynca gone only volume is reported missing.
                                                  p->removeChildElement (findParam (r, "volume"), true);
                                                  p->removeChildElement (findParam (r, "lfosynca"), true); },
                                   "Missing preset parameter: volume" },
        { "68 lacking two others", [] (auto& r) { auto* p = r.getChildElement (0);
                                                  // tune1 is named here because lfosyncb is allowed to
                                                  // be missing while tune1 is not.
                                                  p->removeChildElement (findParam (r, "tune1"), true);
                                                  p->removeChildElement (findParam (r, "lfosyncb"), true); },
                                   "Missing preset parameter: tune1" },
        { "duplicate tune1",       [] (auto& r) { findParam (r, "sensor1")->setAttribute ("id", "tune1"); }, badParameters },
        { "id Tune1",              [] (auto& r) { findParam (r, "tune1")->setAttribute ("id", "Tune1"); }, badParameters },
        { "unknown id",            [] (auto& r) { findParam (r, "tune1")->setAttribute ("id", "tune9"); }, badParameters },
        { "child PARAMETER",       [] (auto& r) { findParam (r, "tune1")->setTagName ("PARAMETER"); }, badParameters },
        { "no value",              [] (auto& r) { findParam (r, "tune1")->removeAttribute ("value"); }, badParameters },
        { "nested child",          [] (auto& r) { findParam (r, "tune1")->createNewChildElement ("PARAM"); }, badParameters },
        // JUCE turns a "base64:" attribute into a binary property whose text here reads as 3.
        { "binary value",          [] (auto& r) { auto* p = findParam (r, "midibase"); p->removeAttribute ("value");
                                                  // The value is then stored as binary data rather
                                                  // than text; that it reads as 3 must still be
                                                  // refused for midibase.
                                                  p->setAttribute ("base64:value", "3.0000"); }, invalidValue ("midibase") },
        { "float above 1",         [] (auto& r) { findParam (r, "sensor3")->setAttribute ("value", "1.0000001"); }, invalidValue ("sensor3") },
        { "float below 0",         [] (auto& r) { findParam (r, "sensor3")->setAttribute ("value", "-0.0000001"); }, invalidValue ("sensor3") },
        { "bool above 1",          [] (auto& r) { findParam (r, "latch1")->setAttribute ("value", "1.0000001"); }, invalidValue ("latch1") },
        { "bool off grid",         [] (auto& r) { findParam (r, "latch1")->setAttribute ("value", "0.5"); }, invalidValue ("latch1") },
        { "choice 2 of 2",         [] (auto& r) { findParam (r, "cvvoices")->setAttribute ("value", "2"); }, invalidValue ("cvvoices") },
        { "choice off grid",       [] (auto& r) { findParam (r, "modsrc12")->setAttribute ("value", "1.5"); }, invalidValue ("modsrc12") },
        { "midibase 116",          [] (auto& r) { findParam (r, "midibase")->setAttribute ("value", "116"); }, invalidValue ("midibase") },
        { "midibase 60.5",         [] (auto& r) { findParam (r, "midibase")->setAttribute ("value", "60.5"); }, invalidValue ("midibase") },
        { "comma",                 [] (auto& r) { findParam (r, "tune2")->setAttribute ("value", "0,5"); }, invalidValue ("tune2") },
        { "nan",                   [] (auto& r) { findParam (r, "tune2")->setAttribute ("value", "nan"); }, invalidValue ("tune2") },
        { "empty value",           [] (auto& r) { findParam (r, "tune2")->setAttribute ("value", ""); }, invalidValue ("tune2") },
        { "trailing junk",         [] (auto& r) { findParam (r, "tune2")->setAttribute ("value", "0.5x"); }, invalidValue ("tune2") },
        { "inner blank",           [] (auto& r) { findParam (r, "tune2")->setAttribute ("value", "0. 5"); }, invalidValue ("tune2") },
        { "hexadecimal",           [] (auto& r) { findParam (r, "midibase")->setAttribute ("value", "0x30"); }, invalidValue ("midibase") },
        { "inf",                   [] (auto& r) { findParam (r, "tune2")->setAttribute ("value", "inf"); }, invalidValue ("tune2") },
        { "beyond a double",       [] (auto& r) { findParam (r, "tune2")->setAttribute ("value", "1e999"); }, invalidValue ("tune2") },
        { "wrapping integer",      [] (auto& r) { findParam (r, "midibase")->setAttribute ("value", "4294967344"); }, invalidValue ("midibase") },
        // The first offender in stored order is named.
        { "two bad values",        [] (auto& r) { findParam (r, "volume")->setAttribute ("value", "2");
                                                  // volume is edited first but tune2 comes earlier in
                                                  // the stored order, so tune2 is the one named.
                                                  findParam (r, "tune2")->setAttribute ("value", "2"); }, invalidValue ("tune2") },
        // The name is checked before the tree.
        { "bad name and tree",     [] (auto& r) { r.setAttribute ("name", ""); r.getChildElement (0)->setTagName ("X"); }, badLength },
    };

    for (const auto& row : cases)
    {
        auto root = makePresetXml();
        row.edit (*root);
        // readMessage also checks that a failed read left the sentinel record untouched.
        EXPECT_EQ (readMessage (root->toString()), row.message) << row.label;
    }

    // Text that is not XML, and XML cut off before its root tag closes, both count as unsupported
    // rather than as unreadable.
    EXPECT_EQ (readMessage ("not xml at all"), unsupported);
    EXPECT_EQ (readMessage ("<QUILLMAR_PRESET version=\"1\""), unsupported);
}

TEST_F (PresetFile, AcceptsEveryReadableForm)
{
    using Edit = std::function<void (juce::XmlElement&)>;
    // Each edited preset must read successfully and yield the valid id and all 70 parameters.
    const struct { const char* label; Edit edit; } cases[] {
        { "as written",            [] (auto&) {} },
        { "NIMBRA_PRESET",         [] (auto& r) { r.setTagName ("NIMBRA_PRESET"); } },
        { "mixed-case root",       [] (auto& r) { r.setTagName ("Nimbra_Preset"); } },
        { "lower-case root",       [] (auto& r) { r.setTagName ("quillmar_preset"); } },
        { "extra attributes",      [] (auto& r) { r.setAttribute ("author", "x"); r.getChildElement (0)->setAttribute ("x", "1");
                                                  // Unknown attributes on the root, on the patch and
                                                  // on a parameter are ignored.
                                                  findParam (r, "tune1")->setAttribute ("comment", "y"); } },
        { "no factoryProgram",     [] (auto& r) { r.getChildElement (0)->removeAttribute ("factoryProgram"); } },
        { "PARAMs reversed",       [] (auto& r) { auto* p = r.getChildElement (0);
                                                  // The copy is taken before deleting the children,
                                                  // which it then re-adds in reverse; parameters are
                                                  // matched by id, not by position.
                                                  const juce::XmlElement copy (*p);
                                                  p->deleteAllChildElements();
                                                  for (int i = copy.getNumChildElements(); --i >= 0;)
                                                      p->addChildElement (new juce::XmlElement (*copy.getChildElement (i))); } },
        { "80 characters, blanks", [] (auto& r) { r.setAttribute ("name", "  " + juce::String::repeatedString ("n", 80) + " "); } },
        { "number forms",          [] (auto& r) { findParam (r, "tune1")->setAttribute ("value", " 1.0 ");
                                                  // Leading blanks, a plus sign, an exponent and a
                                                  // leading dot are accepted, unlike inner blanks,
                                                  // trailing characters or a comma.
                                                  findParam (r, "tune2")->setAttribute ("value", "+1");
                                                  findParam (r, "tune3")->setAttribute ("value", "1e0");
                                                  findParam (r, "tune4")->setAttribute ("value", ".5"); } },
        { "grid edges",            [] (auto& r) { findParam (r, "latch1")->setAttribute ("value", "0.9999995");
                                                  findParam (r, "modsrc12")->setAttribute ("value", "2");
                                                  findParam (r, "midibase")->setAttribute ("value", "115"); } },
        { "68 parameters",         [] (auto& r) { auto* p = r.getChildElement (0);
                                                  p->removeChildElement (findParam (r, "lfosynca"), true);
                                                  p->removeChildElement (findParam (r, "lfosyncb"), true); } },
    };

    for (const auto& row : cases)
    {
        auto root = makePresetXml();
        row.edit (*root);
        PresetRecord out;
        const auto result = read (writeFixture (root->toString()), out);
        EXPECT_TRUE (result.wasOk()) << row.label << ": " << result.getErrorMessage();
        EXPECT_EQ (out.id, validId) << row.label;
        // The state always comes out with 70 children, even when the file had only 68.
        EXPECT_EQ (out.state.getNumChildren(), 70) << row.label;
    }

    // The name is trimmed, and the two missing LFO-sync switches come back at 0.
    auto root = makePresetXml (validId, "  Drone ");
    root->getChildElement (0)->removeChildElement (findParam (*root, "lfosynca"), true);
    root->getChildElement (0)->removeChildElement (findParam (*root, "lfosyncb"), true);
    findParam (*root, "volume")->setAttribute ("value", "0.25");
    PresetRecord out;
    ASSERT_TRUE (read (writeFixture (root->toString()), out).wasOk());
    // Blanks around the name are trimmed from the record.
    EXPECT_EQ (out.name, "Drone");
    EXPECT_EQ (valueOf (out.state, "volume"), 0.25);
    // A parameter missing from the file still comes back as a child that has a value.
    EXPECT_TRUE (out.state.getChildWithProperty ("id", "lfosyncb").hasProperty ("value"));
    EXPECT_EQ (valueOf (out.state, "lfosynca"), 0.0);
}

TEST_F (PresetFile, RefusesMissingEmptyOversizedAndFolders)
{
    PresetRecord out;
    // A default-constructed File, a missing path, a folder, an empty file and an oversized file
    // all give the same unreadable message.
    EXPECT_EQ (read (juce::File(), out).getErrorMessage(), cannotRead);
    EXPECT_EQ (read (temporary.folder.getChildFile ("missing.quillmarpreset"), out).getErrorMessage(), cannotRead);

    const auto folderNamedLikePreset = temporary.folder.getChildFile (validId + ".quillmarpreset");
    ASSERT_TRUE (folderNamedLikePreset.createDirectory().wasOk());
    EXPECT_EQ (read (folderNamedLikePreset, out).getErrorMessage(), cannotRead);

    auto empty = temporary.folder.getChildFile ("empty.quillmarpreset");
    ASSERT_TRUE (empty.create().wasOk());
    EXPECT_EQ (read (empty, out).getErrorMessage(), cannotRead);

    // A valid preset padded with white space to exactly the limit reads; one byte more does not.
    auto text = makePresetXml()->toString();
    // Pads the UTF-8 text to exactly PresetLibrary::maximumFileSize bytes, so the limit itself is
    // accepted.
    text += juce::String::repeatedString (" ", (int) (PresetLibrary::maximumFileSize - (juce::int64) text.getNumBytesAsUTF8()));
    EXPECT_TRUE (read (writeFixture (text, "limit.quillmarpreset"), out).wasOk());
    EXPECT_EQ (read (writeFixture (text + " ", "over.quillmarpreset"), out).getErrorMessage(), cannotRead);
    // The sentinel is still in place after the oversized read, so that refusal did not touch the
    // record either.
    EXPECT_EQ (out.id, "sentinel");
}

TEST_F (PresetFile, HostileDocumentsAreRefused)
{
    // An external DTD would make JUCE's file-based parser open the named path; a self-referencing
    // entity makes its expansion recurse until the stack overflows. Both are refused unparsed.
    auto secret = temporary.folder.getChildFile ("secret.txt");
    secret.replaceWithText ("Drone");
    // The name "&n;" gets escaped to "&amp;n;" when written, so the replace puts the raw entity
    // reference back into the body.
    auto body = makePresetXml (validId, "&n;")->toString (juce::XmlElement::TextFormat().withoutHeader()).replace ("&amp;n;", "&n;");

    EXPECT_EQ (readMessage ("<!DOCTYPE QUILLMAR_PRESET SYSTEM \"" + secret.getFullPathName() + "\">" + body), unsupported);
    EXPECT_EQ (readMessage ("<!DOCTYPE QUILLMAR_PRESET [<!ENTITY n \"x&n;\">]>" + body), unsupported);
    // Even a lower-case DOCTYPE with a harmless entity is refused, so any document type
    // declaration leads to refusal.
    EXPECT_EQ (readMessage ("<!doctype QUILLMAR_PRESET [<!ENTITY n \"Drone\">]>" + body), unsupported);

    // JUCE's parser reads past the end of a text that stops inside a "&#x" escape, takes a cut-off
    // document in part and recurses once per nesting level.
    EXPECT_EQ (readMessage (body.replace ("&n;", "&#x")), unsupported);
    EXPECT_EQ (readMessage (body + "<x>&#x"), unsupported);
    // With a complete character escape the read succeeds and the message is empty.
    EXPECT_EQ (readMessage (body.replace ("&n;", "&#x44;rone")), "");   // a whole escape is fine
    EXPECT_EQ (readMessage (body.upToLastOccurrenceOf ("/>", true, false)), unsupported);
    // 300000 nested open tags test deep nesting; the read must refuse rather than recurse that
    // deep.
    EXPECT_EQ (readMessage ("<QUILLMAR_PRESET version=\"1\">" + juce::String::repeatedString ("<a>", 300000)), unsupported);
    EXPECT_EQ (readMessage (body.replace ("<PARAMETERS", "<?x?>text<PARAMETERS")), unsupported);   // JUCE loops forever
    // An XML declaration followed by another processing instruction before the root is still
    // accepted.
    EXPECT_EQ (readMessage ("<?xml version=\"1.0\"?><?other?>" + body.replace ("&n;", "Drone")), "");
    EXPECT_EQ (readMessage (juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf")) + body.replace ("&n;", "Drone")), "");   // a byte-order mark is fine
}

TEST_F (PresetFile, TextSavedAgainWithAByteOrderMarkReads)
{
    // A text editor saving the file again as "Unicode" writes UTF-16 with a byte-order mark.
    const auto name = juce::String::fromUTF8 ("Dr\xc3\xb4ne \xf0\x9f\x8e\xb9");
    const auto text = makePresetXml (validId, name)->toString();
    // Encodes the text as UTF-16 in the chosen byte order, optionally after a byte-order mark.
    // Code points above 0xFFFF become a surrogate pair: 0x10000 gives 0xd800 then 0xdc00.
    const auto utf16 = [&text] (bool bigEndian, bool mark)
    {
        juce::MemoryOutputStream out;
        // Writes one 16-bit unit as two bytes, high byte first for big-endian and low byte first
        // otherwise.
        const auto unit = [&] (uint32_t u) { out.writeByte ((char) (bigEndian ? u >> 8 : u)); out.writeByte ((char) (bigEndian ? u : u >> 8)); };
        if (mark)
            unit (0xfeff);
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (uint32_t) p.getAndAdvance();
            if (c < 0x10000)
                unit (c);
            else
            {
                unit (0xd800 + ((c - 0x10000) >> 10));
                unit (0xdc00 + ((c - 0x10000) & 0x3ff));
            }
        }
        return out.getMemoryBlock();
    };
    // Every call writes over the same file name, so each row reads only its own bytes.
    const auto readBytes = [this] (const juce::MemoryBlock& bytes, PresetRecord& out)
    {
        const auto file = temporary.folder.getChildFile ("bytes.quillmarpreset");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return read (file, out);
    };

    // The three bytes are the UTF-8 byte-order mark, placed before the unchanged UTF-8 text.
    juce::MemoryBlock utf8WithMark ("\xef\xbb\xbf", 3);
    utf8WithMark.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const struct { const char* label; juce::MemoryBlock bytes; } readable[] {
        { "UTF-16 LE", utf16 (false, true) },
        { "UTF-16 BE", utf16 (true, true) },
        { "UTF-8 with a mark", utf8WithMark },
    };
    for (const auto& row : readable)
    {
        PresetRecord out;
        const auto result = readBytes (row.bytes, out);
        EXPECT_TRUE (result.wasOk()) << row.label << ": " << result.getErrorMessage();
        // The name, including characters outside the 16-bit range, must survive the round trip
        // through each encoding.
        EXPECT_EQ (out.name, name) << row.label;
        EXPECT_EQ (out.state.getNumChildren(), 70) << row.label;
    }

    auto cut = utf16 (false, true);
    // Dropping one byte leaves an odd length, so the final 16-bit unit is incomplete.
    cut.setSize (cut.getSize() - 1);
    auto loneSurrogate = utf16 (false, true);
    // In little-endian order the last byte is the high byte of the final unit, so setting it to
    // 0xd8 makes that unit a high surrogate with nothing after it.
    static_cast<uint8_t*> (loneSurrogate.getData())[loneSurrogate.getSize() - 1] = 0xd8;   // the last unit
    const struct { const char* label; juce::MemoryBlock bytes; } refused[] {
        { "UTF-16 without a mark", utf16 (false, false) },
        { "UTF-16 cut inside a unit", cut },
        { "UTF-16 ending in half a pair", loneSurrogate },
    };
    for (const auto& row : refused)
    {
        PresetRecord out;
        EXPECT_EQ (readBytes (row.bytes, out).getErrorMessage(), unsupported) << row.label;
        EXPECT_EQ (out.id, "sentinel") << row.label;
    }
}

//==================================================================================================
TEST_F (PresetFile, WrittenFileReadsBackAsTheRecord)
{
    // Builds a full parameter tree and then changes it in ways the writer must either keep or
    // drop.
    auto tree = makeParameterTree (&processor.parameters, 0.25f);
    tree.getChildWithProperty ("id", "midibase").setProperty ("value", 48, nullptr);
    tree.setProperty ("factoryProgram", 3, nullptr);
    // Only factoryProgram is kept on the patch; other properties of the state are not written.
    tree.setProperty ("tooltipsEnabled", false, nullptr);   // state extras never reach the file
    // With the two LFO-sync parameters removed the written file still has 70 parameters, so the
    // writer fills them in.
    tree.removeChild (tree.getChildWithProperty ("id", "lfosynca"), nullptr);
    tree.removeChild (tree.getChildWithProperty ("id", "lfosyncb"), nullptr);
    tree.getChild (0).setProperty ("comment", "dropped", nullptr);
    // The copy lets the test check afterwards that writing left the caller's tree as it was.
    const auto treeBefore = tree.createCopy();

    // The nested folders do not exist yet; writePresetFile must create them.
    const auto target = temporary.folder.getChildFile ("a/b/c.quillmarpreset");   // folders created
    ASSERT_TRUE (library.writePresetFile (target, { validId, "Drone", tree }).wasOk());
    EXPECT_TRUE (tree.isEquivalentTo (treeBefore)) << "the writer changed the caller's tree";

    PresetRecord back;
    ASSERT_TRUE (library.readPresetFile (target, back).wasOk());
    EXPECT_EQ (back.id, validId);
    EXPECT_EQ (back.name, "Drone");

    auto xml = juce::parseXML (target);
    auto* patch = xml->getChildElement (0);
    EXPECT_EQ (patch->getStringAttribute ("factoryProgram"), "3");
    EXPECT_EQ (patch->getNumAttributes(), 1);
    ASSERT_EQ (patch->getNumChildElements(), 70);
    for (int i = 0; i < 70; ++i)
    {
        const juce::String id (parameterIds[(size_t) i]);
        const auto* param = patch->getChildElement (i);
        EXPECT_EQ (param->getStringAttribute ("id"), id);
        // Each PARAM keeps only id and value, so the extra comment property set on the first child
        // is gone.
        EXPECT_EQ (param->getNumAttributes(), 2) << id;
        const bool isFloat = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (id)) != nullptr;
        // midibase reads back as the 48 set above, float parameters as the float 0.25 widened to
        // double, and the other kinds as 0.
        const double expected = id == "midibase" ? 48.0 : isFloat ? (double) 0.25f : 0.0;
        EXPECT_EQ (valueOf (back.state, id), expected) << id;
    }
}

TEST_F (PresetFile, WritesTheExactBytes)
{
    // String values, as read from a file, are written back unchanged.
    auto root = makePresetXml();
    // The value text "0.50" must be written as it stands, not normalised to another number format.
    findParam (*root, "tune1")->setAttribute ("value", "0.50");
    PresetRecord record { validId, "Drone & \"Co\"", juce::ValueTree::fromXml (*root->getChildElement (0)) };
    record.state.setProperty ("factoryProgram", 4, nullptr);

    const auto target = temporary.folder.getChildFile ("exact.quillmarpreset");
    ASSERT_TRUE (library.writePresetFile (target, record).wasOk());

    // The expected bytes use CRLF line ends, a blank line after the declaration, two-space
    // indentation and escaped ampersand and quotes.
    juce::String expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                            "<QUILLMAR_PRESET version=\"1\" id=\"0123456789abcdef0123456789abcdef\" name=\"Drone &amp; &quot;Co&quot;\">\r\n"
                            "  <PARAMETERS factoryProgram=\"4\">\r\n";
    // Parameters are written in the order of parameterIds, with every value except tune1's being
    // "0".
    for (const auto* id : parameterIds)
        expected << "    <PARAM id=\"" << id << "\" value=\"" << (juce::String (id) == "tune1" ? "0.50" : "0") << "\"/>\r\n";
    expected << "  </PARAMETERS>\r\n</QUILLMAR_PRESET>\r\n";

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), expected);
    // Comparing the size as well catches a byte-order mark or stray bytes that toString would
    // hide.
    EXPECT_EQ (bytes.getSize(), expected.getNumBytesAsUTF8()) << "byte-order mark or stray bytes";
}

TEST_F (PresetFile, AFailedCheckWritesNothing)
{
    const auto target = temporary.folder.getChildFile ("new/preset.quillmarpreset");
    auto partial = makeParameterTree();
    partial.removeChild (0, nullptr);

    // For writing, an incomplete tree is reported before a bad name, the reverse of the read order
    // shown in the refusal cases.
    const struct { const char* label; PresetRecord record; juce::String message; } cases[] {
        { "incomplete tree", { validId, "Drone", partial }, incomplete },
        { "bad tree and name", { validId, "", partial }, incomplete },
        { "empty name", { validId, "", makeParameterTree() }, badLength },
        { "control character", { validId, "a\rb", makeParameterTree() }, controlCharacter },
        { "bad id", { "../../x", "Drone", makeParameterTree() }, badIdentity },
    };
    for (const auto& row : cases)
        EXPECT_EQ (library.writePresetFile (target, row.record).getErrorMessage(), row.message) << row.label;

    // Since every write was refused, the new parent folder must never have been created.
    EXPECT_FALSE (target.getParentDirectory().exists());
}

//==================================================================================================
class PresetFileFailedWrite : public PresetFile
{
protected:
    // Writes an existing preset named Old and keeps its bytes, so each test can check that a
    // failed replacement left them untouched.
    void SetUp() override
    {
        ASSERT_TRUE (library.writePresetFile (target, { validId, "Old", makeParameterTree (&processor.parameters, 0.1f) }).wasOk());
        ASSERT_TRUE (target.loadFileAsData (before));
    }

    /** The existing file is byte-for-byte as it was and no temporary file is left behind. */
    void expectUnchanged()
    {
        juce::MemoryBlock after;
        ASSERT_TRUE (target.loadFileAsData (after));
        EXPECT_TRUE (after == before);
        // Exactly one entry in the folder means the old preset is still there and no temporary
        // file was left behind.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    const PresetRecord replacement { validId, "New", makeParameterTree (&processor.parameters, 0.9f) };
    juce::File target = folder.getChildFile (validId + ".quillmarpreset");
    juce::MemoryBlock before;
};

// The short write and the read-only folder are the shared writer's cases (ReplaceFileWriterTest).
TEST_F (PresetFileFailedWrite, FolderInPlaceOfTheTargetStaysAsItIs)
{
    // The temporary file is written but cannot be moved over a folder.
    const auto blocked = folder.getChildFile ("blocked.quillmarpreset");
    // Creating a file inside blocked turns blocked into a non-empty folder at the target path.
    ASSERT_TRUE (blocked.getChildFile ("inside").create().wasOk());

    EXPECT_EQ (library.writePresetFile (blocked, replacement).getErrorMessage(), cannotWrite);
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
    // The folder is removed so that expectUnchanged sees only the original preset.
    ASSERT_TRUE (blocked.deleteRecursively());
    expectUnchanged();
}

TEST_F (PresetFileFailedWrite, FileInPlaceOfTheFolderGivesTheFolderMessage)
{
    const auto notAFolder = folder.getChildFile ("sub");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));

    const auto result = library.writePresetFile (notAFolder.getChildFile ("p.quillmarpreset"), replacement);
    EXPECT_TRUE (result.failed());
    // The error must be the very message that creating the folder at that path gives.
    EXPECT_EQ (result.getErrorMessage(), notAFolder.createDirectory().getErrorMessage());
    // The file standing where the folder should be is left with its content unchanged.
    EXPECT_EQ (notAFolder.loadFileAsString(), "x");
}
