/*
 * Drives the processor's user preset operations (save, update, load, import, export, rename and
 * delete) against a library kept in a temporary folder. After each operation it checks the
 * instance's identity, its parameter values, its factory program and the notifications it sent.
 * The fixture adds a writer that puts a preset file straight into the library folder, as another
 * instance would. It also takes a snapshot of values, program, identity and mappings, which a
 * failed operation must leave exactly equal.
 */
#include "plugin/PresetTestSupport.h"
#include "plugin/StateTestSupport.h"
#include "support/MessageLoop.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

using namespace ProcessorTest;

namespace
{
    // Each test gets its own processor and its own library folder, because the preset fixture is
    // built anew for every gtest fixture instance.
    class ProcessorPresets : public ::testing::Test, protected PresetLibraryFixture
    {
    protected:
        /** Writes a preset file into the library's folder, as another instance would have saved it. */
        juce::String writePresetWithProgram (const juce::var& program, float volume, const juce::String& name = "Stored")
        {
            // A fresh id for each call, so every call writes its own file even when two calls use
            // the same name.
            const juce::String id = juce::Uuid().toString();
            auto xml = makePresetXml (id, name);
            // Child 0 is the patch element. The program comes as a var, so tests can pass a number
            // or raw text such as "+3" or "".
            xml->getChildElement (0)->setAttribute ("factoryProgram", program.toString());
            findParam (*xml, "volume")->setAttribute ("value", volume);
            // 48 rather than the writer's 0, so a load that took the patch can be told apart from
            // one that left the default.
            findParam (*xml, "midibase")->setAttribute ("value", "48");
            // The fixture does not create the library folder on disk, so it must exist before the
            // file is written into it.
            folder.createDirectory();
            // The file goes where the library itself looks for this id, so loading by id finds it.
            EXPECT_TRUE (library.getFileForId (id).replaceWithText (xml->toString()));
            return id;
        }

        /** Everything about the instance that a failed operation must leave alone. */
        struct Snapshot
        {
            // Compared element by element with exact equality, so even a rounding change in any
            // parameter fails the test.
            std::vector<float> values;
            int program;
            juce::String id, name;
            bool modified;
            juce::String mappings;
        };

        Snapshot snapshot()
        {
            const auto info = processor.getUserPresetInfo();
            // The mapping text stands in for the whole MIDI mapping state, since two mappings that
            // save to the same text are treated as equal.
            return { rawValues (processor), processor.currentProgram.load(), info.id, info.name, info.modified,
                     processor.midiMapping.saveToText() };
        }

        void expectSame (const Snapshot& a, const Snapshot& b)
        {
            EXPECT_EQ (a.values, b.values);
            EXPECT_EQ (a.program, b.program);
            EXPECT_EQ (a.id, b.id);
            EXPECT_EQ (a.name, b.name);
            EXPECT_EQ (a.modified, b.modified);
            EXPECT_EQ (a.mappings, b.mappings);
        }
    };
}

TEST_F (ProcessorPresets, SaveMakesThePresetCurrentAndUnmodified)
{
    // Every parameter moves off its default, so the saved file cannot match merely by chance.
    moveEveryParameter (processor);
    const auto before = rawValues (processor);
    NotificationRecorder recorder (processor);

    // The surrounding spaces must be trimmed away, as the name check below shows.
    ASSERT_TRUE (processor.saveUserPreset (" Drone ", {}).wasOk());

    const auto info = processor.getUserPresetInfo();
    EXPECT_TRUE (isValidPresetId (info.id));
    EXPECT_EQ (info.name, "Drone");
    EXPECT_FALSE (info.modified);
    // Saving only records the values and must not change any of them.
    EXPECT_EQ (rawValues (processor), before);
    // At least one, because the check only needs the identity change to have been announced.
    EXPECT_GE (recorder.nonParameterChanges, 1);

    // The file holds the instance's values.
    PresetRecord stored;
    // The file stores values as text, so each value is read back through valueOf and narrowed to
    // float before the comparison.
    ASSERT_TRUE (library.loadPreset (info.id, stored).wasOk());
    for (size_t i = 0; i < parameterIds.size(); ++i)
        EXPECT_FLOAT_EQ ((float) valueOf (stored.state, parameterIds[i]), before[i]) << parameterIds[i];
}

TEST_F (ProcessorPresets, UpdateMakesTheNewValuesTheBaseline)
{
    ASSERT_TRUE (processor.saveUserPreset ("Drone", {}).wasOk());
    const auto id = processor.getUserPresetInfo().id;

    // 0.125 is exact in binary, so its text survives the round trip and compares equal as a double
    // below.
    setPlainValue (processor, "volume", 0.125f);
    EXPECT_TRUE (processor.getUserPresetInfo().modified);

    // Passing the current id updates that preset in place instead of creating a second one.
    ASSERT_TRUE (processor.saveUserPreset ("Drone", id).wasOk());
    const auto info = processor.getUserPresetInfo();
    EXPECT_EQ (info.id, id);
    EXPECT_FALSE (info.modified);

    PresetRecord stored;
    ASSERT_TRUE (library.loadPreset (id, stored).wasOk());
    EXPECT_EQ (valueOf (stored.state, "volume"), 0.125);
    // One file after the update proves no copy was made.
    EXPECT_EQ (library.getUserPresets().size(), 1u);
}

TEST_F (ProcessorPresets, FailedSaveKeepsTheIdentity)
{
    ASSERT_TRUE (processor.saveUserPreset ("Drone", {}).wasOk());
    ASSERT_TRUE (processor.saveUserPreset ("Pad", {}).wasOk());
    const auto before = snapshot();

    // "drone" differs from the saved "Drone" only in case and is still refused as a duplicate.
    EXPECT_EQ (processor.saveUserPreset ("drone", {}).getErrorMessage(),
               "A preset with this name already exists. Choose another name or update that preset.");
    // An id that is not a preset id is refused before any write happens.
    EXPECT_EQ (processor.saveUserPreset ("Pad", "not an id").getErrorMessage(), "Select a saved user preset first.");
    expectSame (snapshot(), before);
}

TEST_F (ProcessorPresets, LoadAppliesThePatchAndProgramButNotPreferencesOrMappings)
{
    // The stored preset selects factory program 3 with volume 0.25.
    const auto id = writePresetWithProgram (3, 0.25f);
    // Preferences set before the load must come out of it unchanged.
    processor.setUiPreferences (false, true);
    const auto mappings = processor.midiMapping.saveToText();
    // Every parameter moves, so the zeros the preset holds must really be written back.
    moveEveryParameter (processor);
    NotificationRecorder recorder (processor);

    ASSERT_TRUE (processor.loadUserPreset (id).wasOk());

    EXPECT_EQ (processor.currentProgram.load(), 3);
    EXPECT_EQ (rawValue (processor, "volume"), 0.25f);
    EXPECT_EQ (rawValue (processor, "midibase"), 48.0f);
    // tune1 and latch1 keep the writer's "0", so a value the preset does not single out is still
    // applied.
    EXPECT_EQ (rawValue (processor, "tune1"), 0.0f);
    EXPECT_EQ (rawValue (processor, "latch1"), 0.0f);
    EXPECT_FALSE (processor.tooltipsEnabled.load());
    EXPECT_TRUE (processor.lfoChartVisible.load());
    EXPECT_EQ (processor.midiMapping.saveToText(), mappings);

    const auto info = processor.getUserPresetInfo();
    EXPECT_EQ (info.id, id);
    EXPECT_EQ (info.name, "Stored");
    EXPECT_FALSE (info.modified);
    // Pending messages are dispatched first, so notifications posted to the message loop are
    // counted too.
    testloop::dispatchPendingMessages();
    EXPECT_GE (recorder.programChanges, 1);
    EXPECT_GE (recorder.nonParameterChanges, 1);
}

TEST_F (ProcessorPresets, PresetAndStateApplyTheNumberTheCheckRead)
{
    // Forms whose digits and exponent JUCE's own number reader takes apart differently: an
    // exponent beyond 32 bits, and zeros after the point that it counts as significant.
    const struct { const char* id; const char* text; float expected; } values[] {
        { "midibase", "200e-4294967296", 0.0f },
        { "tune1", "0.0000000000000000000000000005e27", 0.5f },
    };

    const juce::String id = juce::Uuid().toString();
    auto xml = makePresetXml (id, "Forms");
    for (const auto& v : values)
        findParam (*xml, v.id)->setAttribute ("value", v.text);
    folder.createDirectory();
    ASSERT_TRUE (library.getFileForId (id).replaceWithText (xml->toString()));

    // Both parameters are set away from the expected results, so the load has to write them.
    setPlainValue (processor, "midibase", 48.0f);
    setPlainValue (processor, "tune1", 0.2f);
    ASSERT_TRUE (processor.loadUserPreset (id).wasOk());
    for (const auto& v : values)
        EXPECT_EQ (rawValue (processor, v.id), v.expected) << "preset " << v.id << " = " << v.text;
    // If the baseline had read the text differently from the apply, the preset would show as
    // modified right after loading.
    EXPECT_FALSE (processor.getUserPresetInfo().modified) << "the baseline must hold the same numbers";

    // The state reader reads stored values the same way.
    auto other = makeProcessor();
    auto tree = internals (*other).getCurrentStateTree();
    for (const auto& v : values)
        tree.getChildWithProperty ("id", v.id).setProperty ("value", v.text, nullptr);
    setPlainValue (*other, "midibase", 48.0f);
    // The edited tree goes through the same blob framing a host would hand over.
    restoreState (*other, blobOf (tree));
    for (const auto& v : values)
        EXPECT_EQ (rawValue (*other, v.id), v.expected) << "state " << v.id << " = " << v.text;
}

TEST_F (ProcessorPresets, FactoryProgramOfAPresetIsReadWhollyOrGivesZero)
{
    // The file's "factoryProgram" is not checked by the preset reader; loading reads it as a state does.
    const struct { const char* text; int program; } rows[] {
        { "3", 3 }, { "+3", 3 }, { "4294967299", 0 }, { "3.5", 0 }, { "3 ", 0 }, { "0x3", 0 }, { "3e0", 0 }, { "", 0 },
    };
    for (const auto& row : rows)
    {
        // The program is reset to 1 each round, so an expected 0 shows that the value was read as
        // zero, not left over from an earlier round.
        processor.setCurrentProgram (1);
        const auto id = writePresetWithProgram (juce::String (row.text), 0.25f, juce::String ("Program ") + row.text);
        ASSERT_TRUE (processor.loadUserPreset (id).wasOk()) << row.text;
        EXPECT_EQ (processor.currentProgram.load(), row.program) << "\"" << row.text << "\"";
        EXPECT_EQ (rawValue (processor, "volume"), 0.25f) << row.text;
    }
}

TEST_F (ProcessorPresets, LoadKeepsTheMidiMappings)
{
    const auto id = writePresetWithProgram (0, 0.25f);
    // The loaded mapping binds volume, which the preset then changes, so the test can see whether
    // the load disturbs the mapping.
    ASSERT_TRUE (processor.midiMapping.loadFromText (oneBindingMappingDocument()).wasOk());
    const auto mappings = processor.midiMapping.saveToText();

    ASSERT_TRUE (processor.loadUserPreset (id).wasOk());
    EXPECT_EQ (processor.midiMapping.saveToText(), mappings);
    // This confirms that the mapping text compared above is not empty and really names a parameter
    // the preset sets.
    EXPECT_TRUE (mappings.contains ("volume"));
}

TEST_F (ProcessorPresets, StateExtrasInsideAPresetFileAreIgnored)
{
    // A hand-made file may carry the state blob's extra attributes on its patch; the reader keeps
    // them in the tree, and loading must still take only the patch from it.
    const juce::String id = juce::Uuid().toString();
    auto xml = makePresetXml (id, "Plain");
    auto* patch = xml->getChildElement (0);
    // These values are the opposite of the checks below, so any attribute taken from the file
    // would show up.
    patch->setAttribute ("tooltipsEnabled", "0");
    patch->setAttribute ("lfoChartVisible", "1");
    patch->setAttribute ("midiControlMappings", "<QUILLMAR_MIDI version=\"2\"/>");
    // A foreign identity on the patch must lose to the id and name on the file's root.
    patch->setAttribute ("userPresetId", "ffffffffffffffffffffffffffffffff");
    patch->setAttribute ("userPresetName", "Someone else");
    patch->setAttribute ("userPresetBaseline", "1 2 3");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (library.getFileForId (id).replaceWithText (xml->toString()));
    const auto mappings = processor.midiMapping.saveToText();

    ASSERT_TRUE (processor.loadUserPreset (id).wasOk());

    EXPECT_TRUE (processor.tooltipsEnabled.load());
    EXPECT_FALSE (processor.lfoChartVisible.load());
    EXPECT_EQ (processor.midiMapping.saveToText(), mappings);
    const auto info = processor.getUserPresetInfo();
    EXPECT_EQ (info.id, id);
    EXPECT_EQ (info.name, "Plain");
    EXPECT_FALSE (info.modified);
}

TEST_F (ProcessorPresets, FailedLoadOrImportChangesNothing)
{
    ASSERT_TRUE (processor.saveUserPreset ("Drone", {}).wasOk());
    // The instance is left current on "Current" with program 2 and a changed volume, so the
    // snapshot holds a modified state.
    processor.setCurrentProgram (2);
    ASSERT_TRUE (processor.saveUserPreset ("Current", {}).wasOk());
    setPlainValue (processor, "volume", 0.3f);
    const auto before = snapshot();
    NotificationRecorder recorder (processor);

    const auto wrongKind = temporary.folder.getChildFile ("song.quillmarmidi");
    // A well-formed MIDI mapping document, which the preset reader must refuse by its kind.
    ASSERT_TRUE (wrongKind.replaceWithText ("<QUILLMAR_MIDI version=\"2\"/>"));
    EXPECT_EQ (processor.importPreset (wrongKind).getErrorMessage(), "This is not a supported Quillmar preset file.");
    EXPECT_EQ (processor.loadUserPreset ({}).getErrorMessage(), "Select a saved user preset first.");
    // A well-formed id with no file behind it reaches the file read and fails there.
    EXPECT_EQ (processor.loadUserPreset ("abababababababababababababababab").getErrorMessage(),
               "Cannot read this preset file (missing, empty or too large).");

    expectSame (snapshot(), before);
    // No notification at all, so a failure cannot even produce a spurious change message.
    EXPECT_EQ (recorder.total, 0);
    EXPECT_EQ (library.getUserPresets().size(), 2u);
}

TEST_F (ProcessorPresets, ImportStoresAndLoadsUnderAFreeName)
{
    ASSERT_TRUE (processor.saveUserPreset ("Stored", {}).wasOk());
    const auto source = temporary.folder.getChildFile ("shared.kestrunepreset");
    // The file is written inside the library and then moved out, so the library holds only the
    // saved "Stored" when the import begins.
    ASSERT_TRUE (library.getFileForId (writePresetWithProgram (4, 0.5f)).moveFileTo (source));

    ASSERT_TRUE (processor.importPreset (source).wasOk());

    const auto info = processor.getUserPresetInfo();
    // The imported file is also named "Stored", so it takes the first free suffix, " (2)".
    EXPECT_EQ (info.name, "Stored (2)");
    EXPECT_FALSE (info.modified);
    EXPECT_EQ (processor.currentProgram.load(), 4);
    EXPECT_EQ (rawValue (processor, "volume"), 0.5f);
    // The import stores a new library file under the new id, not just a loaded state.
    EXPECT_TRUE (library.getFileForId (info.id).existsAsFile());
}

TEST_F (ProcessorPresets, ExportIsNamedAfterThePresetOrTheProgram)
{
    // The "out" folder does not exist yet, so the export has to create it.
    const auto target = temporary.folder.getChildFile ("out/export.quillmarpreset");
    PresetRecord exported;

    processor.setCurrentProgram (3);
    setPlainValue (processor, "volume", 0.2f);
    ASSERT_TRUE (processor.exportPreset (target).wasOk());
    ASSERT_TRUE (library.readPresetFile (target, exported).wasOk());
    // With no user preset current, the export takes the name of factory program 3.
    EXPECT_EQ (exported.name, "04 Delay Reverb");
    EXPECT_EQ (exported.state.getProperty ("factoryProgram").toString(), "3");
    EXPECT_EQ ((float) valueOf (exported.state, "volume"), 0.2f);
    // Exporting gives the instance no user preset identity.
    EXPECT_TRUE (processor.getUserPresetInfo().id.isEmpty());

    ASSERT_TRUE (processor.saveUserPreset ("Drone", {}).wasOk());
    const auto info = processor.getUserPresetInfo();
    ASSERT_TRUE (processor.exportPreset (target).wasOk());
    ASSERT_TRUE (library.readPresetFile (target, exported).wasOk());
    EXPECT_EQ (exported.name, "Drone");
    // The exported file carries an id of its own, separate from the current preset's.
    EXPECT_NE (exported.id, info.id);
    EXPECT_EQ (processor.getUserPresetInfo().id, info.id);
    // Export writes only the target file and adds nothing to the library.
    EXPECT_EQ (library.getUserPresets().size(), 1u);
}

TEST_F (ProcessorPresets, RenameFollowsOnlyTheCurrentPreset)
{
    ASSERT_TRUE (processor.saveUserPreset ("Other", {}).wasOk());
    const auto otherId = processor.getUserPresetInfo().id;
    ASSERT_TRUE (processor.saveUserPreset ("Drone", {}).wasOk());
    const auto currentId = processor.getUserPresetInfo().id;
    // The change made here must survive the rename, so the preset still shows as modified
    // afterwards.
    setPlainValue (processor, "volume", 0.9f);   // the baseline must survive a rename

    NotificationRecorder recorder (processor);
    // Renaming a preset that is not current leaves the shown name alone, yet still sends one
    // notification.
    ASSERT_TRUE (processor.renameUserPreset (otherId, "Elsewhere").wasOk());
    EXPECT_EQ (processor.getUserPresetInfo().name, "Drone");
    EXPECT_EQ (recorder.nonParameterChanges, 1);

    // The surrounding spaces are trimmed, as with save.
    ASSERT_TRUE (processor.renameUserPreset (currentId, "  Drone Two  ").wasOk());
    const auto info = processor.getUserPresetInfo();
    EXPECT_EQ (info.id, currentId);
    EXPECT_EQ (info.name, "Drone Two");
    EXPECT_TRUE (info.modified);
    EXPECT_EQ (recorder.nonParameterChanges, 2);

    // "elsewhere" differs from "Elsewhere" only in case, so the rename is refused.
    EXPECT_EQ (processor.renameUserPreset (currentId, "elsewhere").getErrorMessage(),
               "A preset with this name already exists. Choose another name or update that preset.");
    EXPECT_EQ (processor.getUserPresetInfo().name, "Drone Two");
    // A refused rename sends no notification.
    EXPECT_EQ (recorder.nonParameterChanges, 2);
}

TEST_F (ProcessorPresets, DeleteKeepsTheIdentity)
{
    ASSERT_TRUE (processor.saveUserPreset ("Drone", {}).wasOk());
    const auto info = processor.getUserPresetInfo();

    ASSERT_TRUE (processor.deleteUserPreset (info.id).wasOk());
    EXPECT_FALSE (library.getFileForId (info.id).exists());
    // The identity survives the file's removal, so the instance keeps showing the deleted preset.
    EXPECT_EQ (processor.getUserPresetInfo().id, info.id);
    EXPECT_EQ (processor.getUserPresetInfo().name, "Drone");
}

TEST_F (ProcessorPresets, TwoProcessorsSeeEachOthersPresets)
{
    // Both processors share one library folder.
    NimbraProcessor other { juce::PluginHostType::UnknownHost, folder.getFullPathName() };
    ASSERT_TRUE (processor.saveUserPreset ("From A", {}).wasOk());
    setPlainValue (processor, "volume", 0.2f);
    ASSERT_TRUE (processor.saveUserPreset ("From A", processor.getUserPresetInfo().id).wasOk());

    // The second instance sees the first one's file on disk as a single preset, even after the
    // first one updated it.
    ASSERT_EQ (other.presetLibrary.getUserPresets().size(), 1u);
    ASSERT_TRUE (other.loadUserPreset (other.presetLibrary.getUserPresets()[0].id).wasOk());
    EXPECT_EQ (rawValue (other, "volume"), 0.2f);
    EXPECT_EQ (other.getUserPresetInfo().name, "From A");
}
