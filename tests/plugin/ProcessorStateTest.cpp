/*
 * Tests the processor's saved-state round trip: the framed XML blob it writes, how it reads each
 * root attribute back, and how strictly it checks what it reads. It also covers the user preset
 * identity with its baseline and the modified flag, the migration of 68-parameter states, and
 * pending latch toggles during a save or restore. Most cases build a tree from a fresh instance,
 * change one attribute or child, and restore it into another fresh instance. The last test checks
 * that a program change or restore tells the host only from the message loop.
 */
#include "plugin/StateTestSupport.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"

#include <cmath>
#include <random>
#include <thread>

using namespace ProcessorTest;

namespace
{
    // A 32-character lowercase hexadecimal id that passes the id rule the identity cases check; 31
    // or 33 characters, upper case or a dash each fail it.
    const juce::String presetId ("0123456789abcdef0123456789abcdef");

    /** Program, parameters, preferences, mapping and identity all away from a fresh instance's. */
    void makeEverythingNonDefault (NimbraProcessor& p, const char* nameUtf8 = "Drone \xc3\xbcnder glass")
    {
        // Program 3 is used because a fresh instance starts elsewhere, so the round trip can prove
        // the program travelled.
        p.setCurrentProgram (3);
        moveEveryParameter (p);
        p.setUiPreferences (false, true);
        p.midiMapping.loadFromText (oneBindingMappingDocument());
        // The identity's baseline is the state after the parameter moves above, so the preset
        // reads as unmodified right after this call.
        internals (p).setUserPresetIdentity ({ presetId, juce::String::fromUTF8 (nameUtf8), p.parameters.copyState() });
    }

    // Returns the tree that a save would write, without going through the binary framing.
    juce::ValueTree savedTree (NimbraProcessor& p)
    {
        return internals (p).getCurrentStateTree();
    }

    /** The state a fresh instance saves, with the given root attributes set ("" removes one). */
    juce::MemoryBlock freshStateWith (std::initializer_list<std::pair<const char*, juce::String>> attributes)
    {
        // Starts from what a fresh instance saves, so every attribute not named here keeps its
        // default and one case tests one attribute.
        auto tree = savedTree (*makeProcessor());
        for (const auto& [name, value] : attributes)
        {
            // An empty value removes the attribute, which lets a case test the "missing" path, not
            // a present but empty string.
            if (value.isEmpty())
                tree.removeProperty (name, nullptr);
            else
                tree.setProperty (name, value, nullptr);
        }
        return blobOf (tree);
    }

    // Builds a baseline string in the saved format: count numbers with nine decimals, joined by
    // single spaces. Positions past the end of values are written as 0, so baselineOf (defaults,
    // 70) on a 68-entry vector ends with two "0.000000000" tokens.
    juce::String baselineOf (const std::vector<float>& values, int count)
    {
        juce::StringArray numbers;
        for (int i = 0; i < count; ++i)
            numbers.add (juce::String (i < (int) values.size() ? values[(size_t) i] : 0.0f, 9));
        return numbers.joinIntoString (" ");
    }
}

//==================================================================================================
TEST (ProcessorState, BlobIsFramedSingleLineUtf8Xml)
{
    // A non-default state is used so each attribute checked below differs from what a fresh
    // instance would write.
    auto p = makeProcessor();
    makeEverythingNonDefault (*p, "Gl\xc3\xa4sern \xe2\x80\x93 drone");
    const auto block = saveState (*p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();

    // Eight header bytes plus the terminating zero byte make nine, so a blob of nine bytes or
    // fewer cannot hold any XML text.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length is stored little-endian in bytes 4 to 7, lowest byte first.
    const uint32_t length = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The blob is the 8-byte header, then length bytes of text, then one zero byte: for 500 bytes
    // of text the blob holds 509 bytes, so length equals size minus 9.
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const char* xmlText = (const char*) bytes + 8;
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (xmlText, (int) length));
    const auto text = juce::String::fromUTF8 (xmlText, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.substring (0, 60);
    // The XML is written on a single line, so neither a carriage return nor a line feed may appear
    // anywhere in the text.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Together with the UTF-8 check above, this shows the stored length counts bytes, not
    // characters.
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), (size_t) length);
    EXPECT_TRUE (text.contains ("Gl&#228;sern")) << "JUCE writes characters beyond ASCII as references";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getStringAttribute ("factoryProgram"), "3");
    EXPECT_EQ (xml->getStringAttribute ("tooltipsEnabled"), "0");
    EXPECT_EQ (xml->getStringAttribute ("lfoChartVisible"), "1");
    EXPECT_EQ (xml->getStringAttribute ("midiControlMappings"), p->midiMapping.saveToText());
    EXPECT_EQ (xml->getStringAttribute ("userPresetId"), presetId);
    EXPECT_EQ (xml->getStringAttribute ("userPresetName"), juce::String::fromUTF8 ("Gl\xc3\xa4sern \xe2\x80\x93 drone"));

    // One PARAM child for each parameter and nothing else; preferences, mapping and identity are
    // attributes on the root.
    EXPECT_EQ (xml->getNumChildElements(), ParamIndex::numParameters);
    for (const auto* id : parameterIds)
    {
        const auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        // Each child's value is the plain value, not the 0-to-1 normalised one.
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), rawValue (*p, id)) << id;
    }
}

TEST (ProcessorState, BaselineIsSeventyFixedNineDecimalNumbers)
{
    auto p = makeProcessor(); // dlytime1 0.45 and midibase 60 by default
    // The baseline is taken from the default parameters, so its tokens show the defaults in the
    // saved number format.
    internals (*p).setUserPresetIdentity ({ presetId, "Plain", p->parameters.copyState() });

    juce::StringArray tokens;
    tokens.addTokens (savedTree (*p)["userPresetBaseline"].toString(), " ", "");
    ASSERT_EQ (tokens.size(), ParamIndex::numParameters);
    // 0.45 has no exact float; the nearest float printed with nine decimals is 0.449999988, which
    // shows the float is written as it is and not rounded to its decimal source.
    EXPECT_EQ (tokens[ParamIndex::dlytime1], "0.449999988");
    EXPECT_EQ (tokens[ParamIndex::midibase], "60.000000000");
    EXPECT_EQ (tokens[ParamIndex::latch (0)], "0.000000000");
    // Every token, including integers such as 60, carries exactly nine digits after the point.
    for (const auto& token : tokens)
        EXPECT_EQ (token.fromFirstOccurrenceOf (".", false, false).length(), 9) << token;
}

TEST (ProcessorState, RoundTripCarriesEveryParameterPreferenceMappingProgramAndIdentity)
{
    auto source = makeProcessor();
    makeEverythingNonDefault (*source);
    // The baseline is kept so the restored instance can be checked to save the identical string,
    // not a recomputed one.
    const auto savedBaseline = savedTree (*source)["userPresetBaseline"].toString();
    ASSERT_TRUE (savedBaseline.isNotEmpty());

    auto target = makeProcessor();
    // The recorder is attached before the restore so the notices the restore causes are counted.
    NotificationRecorder notifications (*target);
    restoreState (*target, saveState (*source));

    EXPECT_EQ (rawValues (*target), rawValues (*source));
    for (const auto* id : parameterIds)
        EXPECT_EQ (param (*target, id).getValue(), param (*source, id).getValue()) << id;
    EXPECT_FALSE (target->tooltipsEnabled.load());
    EXPECT_TRUE (target->lfoChartVisible.load());
    EXPECT_EQ (target->getCurrentProgram(), 3);
    EXPECT_EQ (target->midiMapping.saveToText(), source->midiMapping.saveToText());

    const auto info = target->getUserPresetInfo();
    EXPECT_EQ (info.id, presetId);
    EXPECT_EQ (info.name, source->getUserPresetInfo().name);
    // Freshly restored, the parameters equal the restored baseline, so the preset is not modified.
    EXPECT_FALSE (info.modified);
    EXPECT_EQ (savedTree (*target)["userPresetBaseline"].toString(), savedBaseline);
    testloop::dispatchPendingMessages();
    // Exactly one program change notice arrives, and only after pending messages are dispatched.
    EXPECT_EQ (notifications.programChanges, 1);

    // Saving the restored instance gives the same blob again.
    EXPECT_EQ (saveState (*target), saveState (*source));
}

// The modified flag compares each parameter with its baseline using a tolerance of one millionth.
TEST (ProcessorState, ModifiedOnlyBeyondOneMillionth)
{
    auto p = makeProcessor();
    setPlainValue (*p, "sensor3", 0.5f);
    internals (*p).setUserPresetIdentity ({ presetId, "Half", p->parameters.copyState() });
    EXPECT_FALSE (p->getUserPresetInfo().modified);

    setPlainValue (*p, "sensor3", 0.5f + 5.0e-7f);
    // A difference of 5e-7 is under the tolerance, so the preset still counts as unmodified.
    EXPECT_FALSE (p->getUserPresetInfo().modified);
    setPlainValue (*p, "sensor3", 0.5f + 2.0e-6f);
    // A difference of 2e-6 exceeds it.
    EXPECT_TRUE (p->getUserPresetInfo().modified);
    setPlainValue (*p, "sensor3", 0.5f);
    // The flag is computed from the current values each time, not latched: returning to the
    // baseline clears it.
    EXPECT_FALSE (p->getUserPresetInfo().modified);
    setPlainValue (*p, "midibase", 61.0f);
    EXPECT_TRUE (p->getUserPresetInfo().modified);
}

TEST (ProcessorState, NoUserPresetIsNeverModified)
{
    auto p = makeProcessor();
    setPlainValue (*p, "volume", 0.1f);
    setPlainValue (*p, "fmstruct", 1.0f);
    const auto info = p->getUserPresetInfo();
    // Without an identity, parameter changes never mark anything as modified, and none of the
    // three identity attributes is saved.
    EXPECT_TRUE (info.id.isEmpty());
    EXPECT_TRUE (info.name.isEmpty());
    EXPECT_FALSE (info.modified);

    const auto tree = savedTree (*p);
    EXPECT_FALSE (tree.hasProperty ("userPresetId"));
    EXPECT_FALSE (tree.hasProperty ("userPresetName"));
    EXPECT_FALSE (tree.hasProperty ("userPresetBaseline"));
}

TEST (ProcessorState, SetUserPresetIdentityReadsTheRecordByIdAndNotifies)
{
    auto p = makeProcessor();
    juce::ValueTree presetTree ("PARAMETERS");
    // A sparse record: only two parameters have values, and tune1 has a child but no value.
    presetTree.appendChild (juce::ValueTree ("PARAM", { { "id", "volume" }, { "value", 0.25 } }), nullptr);
    presetTree.appendChild (juce::ValueTree ("PARAM", { { "id", "midibase" }, { "value", 48 } }), nullptr);
    presetTree.appendChild (juce::ValueTree ("PARAM", { { "id", "tune1" } }), nullptr);

    NotificationRecorder notifications (*p);
    internals (*p).setUserPresetIdentity ({ presetId, "Sparse", presetTree });
    // Setting an identity sends one non-parameter change notice and no program notice.
    EXPECT_EQ (notifications.nonParameterChanges, 1);
    EXPECT_EQ (notifications.programChanges, 0);

    juce::StringArray tokens;
    tokens.addTokens (savedTree (*p)["userPresetBaseline"].toString(), " ", "");
    ASSERT_EQ (tokens.size(), ParamIndex::numParameters);
    for (int i = 0; i < ParamIndex::numParameters; ++i)
    {
        // Parameters missing from the record, and tune1 with no value, enter the baseline as 0;
        // only volume and midibase take the record's numbers.
        const float expected = i == ParamIndex::volume ? 0.25f : (i == ParamIndex::midibase ? 48.0f : 0.0f);
        EXPECT_EQ (tokens[i].getFloatValue(), expected) << parameterIds[(size_t) i];
    }
    EXPECT_TRUE (p->getUserPresetInfo().modified); // the parameters are at their defaults, not at the sparse baseline

    internals (*p).clearUserPresetIdentity();
    // The total stays at the one notice from setting the identity.
    EXPECT_EQ (notifications.total, 1) << "clearing notifies nobody";
    EXPECT_TRUE (p->getUserPresetInfo().id.isEmpty());
}

TEST (ProcessorState, CurrentStateTreeIsAFreeCopyOfWhatWouldBeSaved)
{
    auto p = makeProcessor();
    makeEverythingNonDefault (*p);
    auto tree = internals (*p).getCurrentStateTree();
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "PARAMETERS");
    EXPECT_EQ (tree.getNumChildren(), ParamIndex::numParameters);
    // The tree must match what a save would write, once unpacked from the binary blob.
    EXPECT_TRUE (tree.isEquivalentTo (juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (
        saveState (*p).getData(), (int) saveState (*p).getSize()))));

    const float before = rawValue (*p, "volume");
    // Edits to the returned tree must not reach the processor, so the tree is a separate copy.
    tree.getChildWithProperty ("id", "volume").setProperty ("value", 0.0, nullptr);
    EXPECT_EQ (rawValue (*p, "volume"), before);
}

//==================================================================================================
TEST (ProcessorState, SixtyEightParameterStateAndBaselineAreMigrated)
{
    auto source = makeProcessor();
    setPlainValue (*source, "volume", 0.2f);
    auto tree = savedTree (*source);
    // Removing both sync switches yields the 68-child shape of a state saved before they existed.
    tree.removeChild (tree.getChildWithProperty ("id", "lfosynca"), nullptr);
    tree.removeChild (tree.getChildWithProperty ("id", "lfosyncb"), nullptr);
    ASSERT_EQ (tree.getNumChildren(), 68);
    tree.setProperty ("userPresetId", presetId, nullptr);
    tree.setProperty ("userPresetName", "Old", nullptr);
    // The baseline also has 68 tokens, to check that it is migrated along with the parameters.
    tree.setProperty ("userPresetBaseline", baselineOf (rawValues (*source), 68), nullptr);

    auto p = makeProcessor();
    setPlainValue (*p, "lfosynca", 1.0f); // the old state predates the switch: it must come back off
    setPlainValue (*p, "lfosyncb", 1.0f);
    restoreState (*p, blobOf (tree));

    // Missing switches are added with value 0 and do not keep the values set on the instance
    // before the restore.
    EXPECT_EQ (rawValue (*p, "lfosynca"), 0.0f);
    EXPECT_EQ (rawValue (*p, "lfosyncb"), 0.0f);
    EXPECT_EQ (rawValue (*p, "volume"), 0.2f);
    for (const auto* id : { "lfosynca", "lfosyncb" })
    {
        // The migrated switches are also written into the parameter tree itself, not only into the
        // values.
        const auto child = p->parameters.state.getChildWithProperty ("id", id);
        ASSERT_TRUE (child.isValid()) << id;
        EXPECT_EQ ((float) child["value"], 0.0f);
    }

    const auto info = p->getUserPresetInfo();
    EXPECT_EQ (info.id, presetId);
    // The migrated baseline matches the restored values, so the preset reads as unmodified.
    EXPECT_FALSE (info.modified);
    juce::StringArray tokens;
    tokens.addTokens (savedTree (*p)["userPresetBaseline"].toString(), " ", "");
    // The baseline grows from 68 to 70 tokens, with the two switches appended as zeros at
    // positions 68 and 69.
    ASSERT_EQ (tokens.size(), 70);
    EXPECT_EQ (tokens[68], "0.000000000");
    EXPECT_EQ (tokens[69], "0.000000000");
}

TEST (ProcessorState, MigrateAddsOnlyMissingSyncSwitches)
{
    juce::ValueTree complete ("PARAMETERS");
    for (const auto* id : parameterIds)
        complete.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", 1.0 } }), nullptr);
    const auto before = complete.createCopy();
    // A tree that already holds both switches is left exactly as it was.
    migrateParameterTree (complete);
    EXPECT_TRUE (complete.isEquivalentTo (before));

    juce::ValueTree partial ("PARAMETERS");
    partial.appendChild (juce::ValueTree ("PARAM", { { "id", "lfosyncb" }, { "value", 1.0 } }), nullptr);
    migrateParameterTree (partial);
    ASSERT_EQ (partial.getNumChildren(), 2);
    // The existing lfosyncb child keeps its value of 1; only the missing lfosynca is appended,
    // after it.
    EXPECT_EQ ((double) partial.getChild (0)["value"], 1.0);
    EXPECT_EQ (partial.getChild (1)["id"].toString(), "lfosynca");
    // Added values are stored as doubles, the same type as the other children's values.
    EXPECT_TRUE (partial.getChild (1)["value"].isDouble());
    EXPECT_EQ ((double) partial.getChild (1)["value"], 0.0);

    juce::ValueTree empty ("PARAMETERS");
    migrateParameterTree (empty);
    ASSERT_EQ (empty.getNumChildren(), 2);
    // When both are missing they are appended in order: lfosynca first, then lfosyncb.
    EXPECT_EQ (empty.getChild (0)["id"].toString(), "lfosynca");
    EXPECT_EQ (empty.getChild (1)["id"].toString(), "lfosyncb");
}

TEST (ProcessorState, BaselineTokensDecideWhetherTheBaselineHolds)
{
    const auto defaults = rawValues (*makeProcessor());
    // Tokens are taken from the defaults, so a valid baseline equals the current values and yields
    // modified false.
    const auto seventy = baselineOf (defaults, 70);

    struct Case { const char* what; juce::String baseline; bool valid; };
    const Case cases[] {
        { "70 numbers", seventy, true },
        { "68 numbers", baselineOf (defaults, 68), true }, // the defaults of both sync switches are 0
        { "69 numbers", baselineOf (defaults, 69), false },
        { "71 numbers", seventy + " 0.000000000", false },
        { "a doubled space", seventy.replaceFirstOccurrenceOf (" ", "  "), false },
        { "a leading space", " " + seventy, false },
        { "inf", seventy.replaceFirstOccurrenceOf ("0.000000000", "inf"), false },
        { "nan", seventy.replaceFirstOccurrenceOf ("0.000000000", "nan"), false },
        { "-inf", seventy.replaceFirstOccurrenceOf ("0.000000000", "-inf"), false },
        { "beyond float range", seventy.replaceFirstOccurrenceOf ("0.000000000", "1e39"), false },
        { "empty", "", false },
        // Each token is read whole by the strict number reader, as stored parameter values are.
        { "trailing junk", seventy.replaceFirstOccurrenceOf ("0.000000000", "0.000000000x"), false },
        { "decimal comma", seventy.replaceFirstOccurrenceOf ("0.000000000", "0,000000000"), false },
        { "hexadecimal", seventy.replaceFirstOccurrenceOf ("0.000000000", "0x0"), false },
        { "a tab before a number", seventy.replaceFirstOccurrenceOf ("0.000000000", "\t0.000000000"), false },
        { "exponent cut off", seventy.replaceFirstOccurrenceOf ("0.000000000", "0e"), false },
        { "beyond double range", seventy.replaceFirstOccurrenceOf ("0.000000000", "1e400"), false },
        { "exponent and sign", seventy.replaceFirstOccurrenceOf ("0.000000000", "+0e5"), true },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        restoreState (*p, freshStateWith ({ { "userPresetId", presetId }, { "userPresetName", "Case" },
                                            { "userPresetBaseline", c.baseline } }));
        const auto info = p->getUserPresetInfo();
        EXPECT_EQ (info.id, presetId) << c.what;
        EXPECT_EQ (info.name, "Case") << c.what;
        // A rejected baseline drops only the baseline: the id and name survive, and with nothing
        // to compare against the preset counts as modified.
        EXPECT_EQ (info.modified, ! c.valid) << c.what;
        // A rejected baseline is not written on the next save either.
        EXPECT_EQ (savedTree (*p).hasProperty ("userPresetBaseline"), c.valid) << c.what;
    }
}

TEST (ProcessorState, IdentityFailingTheIdOrNameRuleIsDropped)
{
    struct Case { const char* what; juce::String id, name; bool kept; };
    const Case cases[] {
        { "valid", presetId, "Name", true },
        { "upper-case id", presetId.toUpperCase(), "Name", false },
        { "31-character id", presetId.dropLastCharacters (1), "Name", false },
        { "33-character id", presetId + "0", "Name", false },
        { "id with a dash", presetId.replaceSection (8, 1, "-"), "Name", false },
        { "missing name", presetId, "", false },
        { "blank name", presetId, "   ", false },
        { "name of 80 characters", presetId, juce::String::repeatedString ("x", 80), true },
        { "name of 81 characters", presetId, juce::String::repeatedString ("x", 81), false },
        { "name with a line break", presetId, "two\nlines", false },
        { "missing id", "", "Name", false },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        // An identity is set first, so a rejected one must also clear the identity held before the
        // restore.
        internals (*p).setUserPresetIdentity ({ presetId, "Before", p->parameters.copyState() });
        restoreState (*p, freshStateWith ({ { "userPresetId", c.id }, { "userPresetName", c.name },
                                            { "userPresetBaseline", baselineOf (rawValues (*p), 70) } }));
        const auto info = p->getUserPresetInfo();
        EXPECT_EQ (info.id, c.kept ? c.id : juce::String()) << c.what;
        EXPECT_EQ (info.name, c.kept ? c.name : juce::String()) << c.what;
        // Either the baseline matches the defaults or the identity is dropped, so modified is
        // false in every case.
        EXPECT_FALSE (info.modified) << c.what;
        EXPECT_EQ (savedTree (*p).hasProperty ("userPresetId"), c.kept) << c.what;
    }
}

TEST (ProcessorState, FactoryProgramAttributeOutsideTheProgramsGivesZero)
{
    struct Case { juce::String text; int program; };
    const Case cases[] {
        { "4", 4 }, { "2", 2 }, { "+2", 2 }, { "002", 2 }, { "7", 0 }, { "-1", 0 }, { "5", 0 }, { "abc", 0 }, { "", 0 },
        // read whole as a decimal integer or not at all: no wrapping, no leading digits, no blanks
        { "4294967297", 0 }, { "3.9", 0 }, { "3.0", 0 }, { "3e0", 0 }, { "3x", 0 }, { " 2", 0 }, { "2 ", 0 }, { "0x3", 0 },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        // The instance is moved to program 1 first, so a result of 0 shows a reset, not a kept
        // value.
        p->setCurrentProgram (1);
        restoreState (*p, freshStateWith ({ { "factoryProgram", c.text } }));
        EXPECT_EQ (p->getCurrentProgram(), c.program) << "\"" << c.text << "\"";
    }
}

TEST (ProcessorState, MissingPreferencesTakeTheirDefaults)
{
    struct Case { juce::String tooltips, chart; bool expectTooltips, expectChart; };
    const Case cases[] {
        { "", "", true, false },
        { "0", "1", false, true },
        { "yes", "TRUE", true, true },
        { "no", "0", false, false },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        // Each preference starts opposite to what the case expects, so a pass cannot come from a
        // kept value.
        p->setUiPreferences (! c.expectTooltips, ! c.expectChart);
        restoreState (*p, freshStateWith ({ { "tooltipsEnabled", c.tooltips }, { "lfoChartVisible", c.chart } }));
        EXPECT_EQ (p->tooltipsEnabled.load(), c.expectTooltips) << c.tooltips;
        EXPECT_EQ (p->lfoChartVisible.load(), c.expectChart) << c.chart;
    }
}

TEST (ProcessorState, MappingsAreLoadedOrClearedNeverKept)
{
    const auto empty = makeProcessor()->midiMapping.saveToText();
    struct Case { const char* what; juce::String document; bool loaded; };
    const Case cases[] {
        { "missing", "", false },
        { "not a mapping document", "<QUILLMAR_PRESET version=\"1\"/>", false },
        { "unreadable", "<<<", false },
        { "valid", oneBindingMappingDocument(), true },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        // A distmix binding is held before each restore, so any mapping kept through the restore
        // would show in the saved text.
        ASSERT_TRUE (p->midiMapping.loadFromText (oneBindingMappingDocument().replace ("volume", "distmix")).wasOk());
        restoreState (*p, freshStateWith ({ { "midiControlMappings", c.document } }));
        const auto text = p->midiMapping.saveToText();
        EXPECT_FALSE (text.contains ("distmix")) << c.what;
        EXPECT_EQ (text.contains ("volume"), c.loaded) << c.what;
        if (! c.loaded)
        {
            // A missing or unreadable document clears the mappings to the state a fresh instance
            // has.
            EXPECT_EQ (text, empty) << c.what;
        }
    }
}

// A host told that the state changed marks its session or preset as edited, so a restore tells it
// (on the next round of the timer work) only when the mappings it brings differ from those held.
TEST (ProcessorState, RestoreTellsTheHostOfMappingsOnlyWhenTheyChange)
{
    const auto none = makeProcessor()->midiMapping.saveToText();
    const auto one = oneBindingMappingDocument();
    struct Case { const char* what; juce::String held, restored; bool told; };   // "" restored: no document
    const Case cases[] {
        { "none over none", none, none, false },
        { "no document over none", none, "", false },
        { "the binding held", one, one, false },
        { "a binding over none", none, one, true },
        { "another binding", one, one.replace ("volume", "distmix"), true },
        { "none over a binding", one, none, true },
        { "no document over a binding", one, "", true },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        ASSERT_TRUE (p->midiMapping.loadFromText (c.held).wasOk()) << c.what;
        p->runTimerWork();   // the held mappings' own notice goes before the host listens
        NotificationRecorder host (*p);
        restoreState (*p, freshStateWith ({ { "midiControlMappings", c.restored } }));
        // The notice goes out from the timer work, so it is run once before the count is read.
        p->runTimerWork();
        EXPECT_EQ (host.nonParameterChanges, c.told ? 1 : 0) << c.what;
    }
}

TEST (ProcessorState, RootTagIsComparedIgnoringCaseAndForeignRootsAreIgnored)
{
    auto tree = savedTree (*makeProcessor());
    tree.getChildWithProperty ("id", "volume").setProperty ("value", 0.125, nullptr);
    auto xml = tree.createXml();

    // A lower-case root tag is still accepted as the parameter state.
    xml->setTagName ("parameters");
    auto p = makeProcessor();
    restoreState (*p, blobOf (*xml));
    EXPECT_EQ (rawValue (*p, "volume"), 0.125f);

    for (const auto* foreign : { "QUILLMAR_PRESET", "NIMBRA_PRESET", "QUILLMAR_MIDI", "PARAM", "PARAMETERS2" })
    {
        xml->setTagName (foreign);
        auto q = makeProcessor();
        const auto before = saveState (*q);
        restoreState (*q, blobOf (*xml));
        // A foreign root leaves volume at its default of 0.75 and the saved blob unchanged.
        EXPECT_EQ (rawValue (*q, "volume"), 0.75f) << foreign;
        EXPECT_EQ (saveState (*q), before) << foreign;
    }
}

TEST (ProcessorState, StoredValuesAreSnappedAndNonNumbersFallBackToDefaults)
{
    struct Case { const char* id; const char* stored; float expected; };
    const Case cases[] {
        { "fmstruct", "0.7", 1.0f },      // a switch between its two positions is snapped
        { "vibrato", "0.2", 0.0f },
        { "modsrc12", "1.6", 2.0f },      // a choice between items
        { "midibase", "200", 115.0f },    // an integer beyond its range
        { "volume", "nan", 0.75f },       // not a number: the default
        { "latch3", "nan", 0.0f },
        { "tune1", "inf", 0.0f },         // infinite: the default, checked below
        { "distmix", "-inf", 0.0f },
        { "dlyfb", "3", 1.0f },           // a float beyond its range is clamped
    };

    auto p = makeProcessor();
    // The tree comes from a separate fresh instance, so the stored values are the only difference
    // from p.
    auto tree = savedTree (*makeProcessor());
    for (const auto& c : cases)
        tree.getChildWithProperty ("id", c.id).setProperty ("value", c.stored, nullptr);
    restoreState (*p, blobOf (tree));

    for (const auto& c : cases)
    {
        auto& parameter = param (*p, c.id);
        // tune1's default is read from the parameter itself and converted to its plain value, not
        // written as a number here.
        const float expected = juce::String (c.id) == "tune1" ? parameter.convertFrom0to1 (parameter.getDefaultValue()) : c.expected;
        EXPECT_EQ (rawValue (*p, c.id), expected) << c.id << " = " << c.stored;
        // The normalised value must agree with the snapped plain value, so host and processor see
        // the same position.
        EXPECT_EQ (parameter.getValue(), parameter.convertTo0to1 (expected)) << c.id;
    }
    // No stored nan or infinity survives into any parameter.
    for (const auto value : rawValues (*p))
        EXPECT_TRUE (std::isfinite (value));
}

TEST (ProcessorState, PendingLatchFlipsAreSavedFromEveryThreadAndAppliedOnlyOnTheMessageThread)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    playNote (*p, 48); // the latch key of voice 1 with base note 60
    // The pending toggles form a bit mask: latch 1 is bit 0, so the mask is 1.
    ASSERT_EQ (internals (*p).pendingLatchToggles.load(), 1u);

    juce::MemoryBlock offThread;
    const int counter = internals (*p).programChangeCounter.load();
    // The save runs on a thread other than the message thread.
    std::thread ([&] { p->getStateInformation (offThread); }).join();
    EXPECT_EQ (internals (*p).pendingLatchToggles.load(), 1u) << "a host thread's save applies nothing";
    EXPECT_EQ (rawValue (*p, "latch1"), 0.0f);
    // A save off the message thread applies no toggle and leaves the sequence counter unchanged.
    EXPECT_EQ (internals (*p).programChangeCounter.load(), counter);
    auto q = makeProcessor();
    restoreState (*q, offThread);
    // The blob still holds latch 1 as on, with the pending flip folded into what is written.
    EXPECT_EQ (rawValue (*q, "latch1"), 1.0f) << "but it saves the latch that sounds";

    const auto onThread = saveState (*p);
    EXPECT_EQ (internals (*p).pendingLatchToggles.load(), 0u);
    EXPECT_EQ (rawValue (*p, "latch1"), 1.0f);
    // On the message thread the save applies the toggle itself, moving the counter by two.
    EXPECT_EQ (internals (*p).programChangeCounter.load(), counter + 2);
    auto r = makeProcessor();
    restoreState (*r, onThread);
    EXPECT_EQ (rawValue (*r, "latch1"), 1.0f);
}

// A host that saves from inside a latch writer's first parameter notification, on the writer's
// own thread: the writer cannot finish before the save returns, so the save does not wait, and it
// stores the latches that sound. Inside the latch apply it leaves the rest of the flips to it.
TEST (ProcessorState, SaveInsideALatchWriterOnItsThreadStoresTheSoundingLatchesAtOnce)
{
    for (const auto& c : latchWriterCases)
    {
        auto p = makeProcessor();
        // prepareLatches returns the latches that should sound once the writer has run.
        const auto sounding = prepareLatches (*p, c);
        // A save that waited for its own writer would now take seconds, whatever the machine's load.
        internals (*p).latchWriterWaitMs = 4000;

        TimedSave save;
        {
            InsideFirstNotification inside (*p, [&] { save = timedSave (*p); });
            runLatchWriter (*p, c);
            ASSERT_TRUE (inside.fired.load()) << c.name;
        }

        EXPECT_EQ (savedLatches (save.block), sounding) << c.name;
        // A save that finished quickly did not wait for the writer running on its own thread.
        EXPECT_LT (save.milliseconds, 1000.0) << c.name << ": the save waited for its own writer";
        // An even counter is expected once the writer has returned and no apply is still running.
        EXPECT_EQ (internals (*p).programChangeCounter.load() % 2, 0) << c.name;
        if (! c.programChange)
        {
            // Without a program change, the writer applies the remaining flips after the save,
            // leaving no toggle pending and each parameter matching what sounds.
            EXPECT_EQ (internals (*p).pendingLatchToggles.load(), 0u) << c.name;
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ (rawValue (*p, "latch" + juce::String (k + 1)) >= 0.5f, sounding[(size_t) k]) << c.name << ", latch " << k + 1;
        }
    }
}

TEST (ProcessorState, RestoreDropsPendingTogglesOutsideTheSequenceCounter)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 64);
    const auto state = saveState (*p);
    playNote (*p, 50); // latch 3
    // Latch 3 is bit 2, so the mask reads 4.
    ASSERT_EQ (internals (*p).pendingLatchToggles.load(), 4u);
    const int counter = internals (*p).programChangeCounter.load();

    restoreState (*p, state);
    // The restore discards the pending toggle without moving the counter, and latch 3 stays off as
    // in the saved state.
    EXPECT_EQ (internals (*p).pendingLatchToggles.load(), 0u);
    EXPECT_EQ (internals (*p).programChangeCounter.load(), counter);
    EXPECT_EQ (rawValue (*p, "latch3"), 0.0f);

    playNote (*p, 70); // an ordinary block: the snapshot follows the restored parameter
    // Index 2 is latch 3; the snapshot takes the restored off state, not the discarded flip.
    EXPECT_FALSE (internals (*p).controlSnapshot.latchStates[2]);
}

// A host's program choice or state restore on the message thread (where JUCE's Linux wrapper runs
// it once the host has attached an editor through its run loop): the host hears of the program
// only after its call has returned, from the message loop, never inside the call, where a host
// may hold a lock its restart handler waits for. The values themselves reach the processor's
// listeners during the call: for a program change JUCE's wrapper passes them on to the host's
// side at once; for a state restore it drops them (it ignores value changes inside
// IComponent::setState), and the controller learns them from the host's setComponentState.
TEST (ProcessorHostNotice, ProgramChangeOrRestoreTellsTheHostOnlyFromTheMessageLoop)
{
    struct DuringCall : juce::AudioProcessorListener
    {
        bool inCall = false;
        int noticesInCall = 0, valuesInCall = 0, programNoticesAfter = 0, otherNoticesAfter = 0;

        // Value changes are counted only inside the call; outside it they are not counted.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { valuesInCall += inCall ? 1 : 0; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (inCall)
                ++noticesInCall;
            else if (details.programChanged)
                ++programNoticesAfter;
            else
                ++otherNoticesAfter;
        }
    };

    const auto source = makeProcessor();
    source->setCurrentProgram (4);
    // Program 4 saved as a blob lets the restore reach the same program, and the same distmix of
    // 0.7, as the direct program change.
    const auto distortion = saveState (*source);

    struct Call
    {
        const char* name;
        std::function<void (NimbraProcessor&)> run;
    };
    const Call calls[] = { { "program change", [] (NimbraProcessor& p) { p.setCurrentProgram (4); } },
                           { "state restore", [&] (NimbraProcessor& p) { restoreState (p, distortion); } } };

    for (const auto& c : calls)
    {
        auto p = makeProcessor();
        // Messages left over from construction are dispatched before listening, so only this
        // call's notices are counted.
        testloop::dispatchPendingMessages();
        DuringCall listener;
        p->addListener (&listener);

        listener.inCall = true;
        c.run (*p);
        listener.inCall = false;

        EXPECT_EQ (listener.noticesInCall, 0) << c.name << ": the host was told inside its own call";
        EXPECT_GT (listener.valuesInCall, 0) << c.name << ": the values reach the processor's listeners during the call";
        EXPECT_EQ (listener.programNoticesAfter, 0) << c.name;
        EXPECT_EQ (p->getCurrentProgram(), 4) << c.name;
        EXPECT_FLOAT_EQ (rawValue (*p, "distmix"), 0.7f) << c.name;

        testloop::dispatchPendingMessages();
        // Dispatching the loop delivers exactly one program notice and no other kind.
        EXPECT_EQ (listener.programNoticesAfter, 1) << c.name << ": the host never heard of the program";
        EXPECT_EQ (listener.otherNoticesAfter, 0) << c.name;
        p->removeListener (&listener);
    }

    // A processor deleted before the message loop ran leaves the loop nothing to deliver. Deleted
    // on the message thread, JUCE's AsyncUpdater drops the posted message as it goes, whatever the
    // processor does. A host may also delete it on a thread of its own without the message
    // manager's lock (JUCE's VST3 wrapper does when its edit controller lets go of it last); the
    // message thread could then deliver the notice into the half-destroyed processor, so the
    // processor takes it back first, which JUCE's debug checks hold it to here.
    for (const bool onHostThread : { false, true })
    {
        auto p = makeProcessor();
        p->setCurrentProgram (2);
        // With onHostThread false, the processor is destroyed at the end of the loop body on this
        // thread; otherwise a separate thread resets it first.
        if (onHostThread)
            std::thread ([&p] { p.reset(); }).join();
    }
    // Dispatching after both deletions must deliver nothing into either destroyed processor.
    testloop::dispatchPendingMessages();
}
