/*
 * Exercises the preset library's folder layout, listing, save, update, rename, delete, import and
 * export through gtest cases that share one fixture. Each case drives the fixture's library, or a
 * second NimbraProcessor pointed at a folder, then checks the files left on disk or the exact
 * error text of the returned result. The message constants are compared verbatim, so any change to
 * the library's wording must be mirrored here. The helpers let a case snapshot a preset's raw
 * bytes before a failing call, or read only the error text of a load.
 */
#include "plugin/PresetTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // Matched exactly against getErrorMessage(), so these strings must stay identical to the
    // library's own text.
    const juce::String noPresetSelected = "Select a saved user preset first.";
    const juce::String identityMismatch = "Preset identity does not match its file.";
    const juce::String nameTaken = "A preset with this name already exists. Choose another name or update that preset.";
    const juce::String cannotRead = "Cannot read this preset file (missing, empty or too large).";

    // Mixes the gtest base with PresetLibraryFixture, which supplies library, folder, processor,
    // temporary and the save and tree helpers used below.
    class PresetLibraryTest : public ::testing::Test, protected PresetLibraryFixture
    {
    protected:
        // Reads the file at the record's id path, so a test can compare bytes before and after a
        // call that should fail and prove nothing was rewritten.
        juce::MemoryBlock bytesOf (const PresetRecord& record) const
        {
            juce::MemoryBlock bytes;
            library.getFileForId (record.id).loadFileAsData (bytes);
            return bytes;
        }

        // Discards the loaded record and returns only the message, which is empty when the load
        // succeeds.
        juce::String loadMessage (const juce::String& id) const
        {
            PresetRecord out;
            return library.loadPreset (id, out).getErrorMessage();
        }
    };
}

TEST_F (PresetLibraryTest, FolderAndFileNames)
{
    EXPECT_EQ (library.folder, folder);
    // The default location sits under the user application data directory, in Quillmar/Presets.
    EXPECT_EQ (PresetLibrary::getDefaultFolder(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quillmar/Presets"));

    const juce::String id = "0123456789abcdef0123456789abcdef";
    // A valid 32-character lowercase id maps to that id plus the .quillmarpreset extension inside
    // the library folder.
    EXPECT_EQ (library.getFileForId (id), folder.getChildFile (id + ".quillmarpreset"));

    // Only valid ids become paths.
    for (const auto& bad : { juce::String(), id.toUpperCase(), id.substring (1), "../" + id.substring (3),
                             "/" + id.substring (1), id.substring (0, 31) + "/" })
        EXPECT_EQ (library.getFileForId (bad), juce::File()) << bad;
}

// Each spelling of the same folder, with doubled slashes or dot segments, must still let a saved
// preset be listed and deleted.
TEST_F (PresetLibraryTest, FolderPathsWrittenOddlyStillList)
{
    for (const auto* spelling : { "/odd/", "//odd//", "/./odd/." })
    {
        NimbraProcessor other { juce::PluginHostType::UnknownHost, temporary.folder.getFullPathName() + spelling };
        PresetRecord saved;
        // The spelling is also used as the preset name, so names containing slashes are accepted
        // because files are named by id.
        ASSERT_TRUE (other.presetLibrary.savePreset (spelling, makeParameterTree(), saved, {}).wasOk()) << spelling;
        EXPECT_EQ (other.presetLibrary.getUserPresets().size(), 1u) << spelling;
        // All three spellings resolve to the same folder, so without this delete the next
        // iteration would list two presets.
        EXPECT_TRUE (other.presetLibrary.deletePreset (saved.id).wasOk()) << spelling;
    }
}

TEST_F (PresetLibraryTest, FirstSaveCreatesTheFolder)
{
    EXPECT_TRUE (library.getUserPresets().empty());
    // Neither construction nor listing may create the folder; only a write does.
    EXPECT_FALSE (folder.exists()) << "the library must not create its folder before a write";

    // Surrounding spaces are trimmed, so "  Drone  " is stored as "Drone".
    const auto saved = save ("  Drone  ");
    EXPECT_TRUE (isValidPresetId (saved.id));
    EXPECT_EQ (saved.name, "Drone");
    EXPECT_TRUE (library.getFileForId (saved.id).existsAsFile());

    const auto listed = library.getUserPresets();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].id, saved.id);
    EXPECT_EQ (listed[0].name, "Drone");

    PresetRecord loaded;
    ASSERT_TRUE (library.loadPreset (saved.id, loaded).wasOk());
    EXPECT_EQ (valueOf (loaded.state, "volume"), 0.5);
}

TEST_F (PresetLibraryTest, ListingIgnoresFilesNotNamedByTheirOwnId)
{
    const auto kept = save ("Kept");
    const auto keptFile = library.getFileForId (kept.id);

    // A copy under another name, a file named by a valid id that holds another id, a broken file,
    // a preset in a subfolder and one with another extension.
    const juce::String otherId = "ffffffffffffffffffffffffffffffff";
    // Not named by an id, so it is skipped.
    ASSERT_TRUE (keptFile.copyFileTo (folder.getChildFile ("copy.quillmarpreset")));
    // Named by a valid id but holding kept.id, so the name and the contents disagree.
    ASSERT_TRUE (keptFile.copyFileTo (folder.getChildFile (otherId + ".quillmarpreset")));
    // Valid id name but unparsable contents.
    ASSERT_TRUE (folder.getChildFile ("abababababababababababababababab.quillmarpreset").replaceWithText ("<broken"));
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory().wasOk());
    // Listing does not descend into subfolders.
    ASSERT_TRUE (keptFile.copyFileTo (folder.getChildFile ("sub").getChildFile (kept.id + ".quillmarpreset")));
    // Right id, wrong extension.
    ASSERT_TRUE (keptFile.copyFileTo (folder.getChildFile (kept.id + ".xml")));

    const auto listed = library.getUserPresets();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].id, kept.id);

    // Loading by otherId finds the file, but the id stored inside is kept.id, so the identity
    // check fails.
    EXPECT_EQ (loadMessage (otherId), identityMismatch);
    // No file exists for this id, which gives the read message.
    EXPECT_EQ (loadMessage ("cccccccccccccccccccccccccccccccc"), cannotRead);
}

TEST_F (PresetLibraryTest, SortsByNameIgnoringCaseThenById)
{
    // Two names equal ignoring case cannot be saved through the library, but files may hold them.
    const struct { const char* id; const char* name; } files[] {
        { "11111111111111111111111111111111", "b" },
        { "ffffffffffffffffffffffffffffffff", "A" },
        { "00000000000000000000000000000000", "a" },
    };
    for (const auto& f : files)
        ASSERT_TRUE (library.writePresetFile (library.getFileForId (f.id), { f.id, f.name, makeParameterTree() }).wasOk());

    // "a" and "A" tie when case is ignored; the id breaks the tie, and 000… sorts before fff…, so
    // "a" comes first, then "A", then "b".
    EXPECT_EQ (listedNames(), (std::vector<juce::String> { "a", "A", "b" }));
}

TEST_F (PresetLibraryTest, NameClashesOnSaveUpdateAndRename)
{
    const auto drone = save ("Drone", 0.2f);
    const auto pad = save ("Pad", 0.3f);

    PresetRecord saved;
    // Clashes are found ignoring case and after trimming, so both "dRONE" and " Drone " collide
    // with "Drone".
    EXPECT_EQ (library.savePreset ("dRONE", makeParameterTree(), saved, {}).getErrorMessage(), nameTaken);
    EXPECT_EQ (library.savePreset (" Drone ", makeParameterTree(), saved, {}).getErrorMessage(), nameTaken);
    // A failed save leaves the output record untouched, with an empty id.
    EXPECT_TRUE (saved.id.isEmpty());

    // Updating under its own name, also in other letters, keeps the id and replaces the values.
    ASSERT_TRUE (library.savePreset ("DRONE", makeParameterTree (&processor.parameters, 0.9f), saved, drone.id).wasOk());
    // Passing drone.id as the last argument updates that preset in place, so its own name in other
    // letters is no clash.
    EXPECT_EQ (saved.id, drone.id);
    PresetRecord reloaded;
    ASSERT_TRUE (library.loadPreset (drone.id, reloaded).wasOk());
    EXPECT_EQ (reloaded.name, "DRONE");
    // The stored value comes from a float, so it is compared with 0.9f widened to double.
    EXPECT_EQ (valueOf (reloaded.state, "volume"), (double) 0.9f);

    // Updating or renaming to another preset's name fails and leaves both files as they were.
    const auto droneBytes = bytesOf (drone), padBytes = bytesOf (pad);
    EXPECT_EQ (library.savePreset ("pad", makeParameterTree(), saved, drone.id).getErrorMessage(), nameTaken);
    EXPECT_EQ (library.renamePreset (drone.id, "PAD").getErrorMessage(), nameTaken);
    EXPECT_TRUE (bytesOf (drone) == droneBytes);
    EXPECT_TRUE (bytesOf (pad) == padBytes);

    // Updating a preset that is gone gives the read message and writes nothing.
    const juce::String goneId = "dddddddddddddddddddddddddddddddd";
    // An update aimed at a missing id fails as unreadable and must not create a file for that id.
    EXPECT_EQ (library.savePreset ("Gone", makeParameterTree(), saved, goneId).getErrorMessage(), cannotRead);
    EXPECT_FALSE (library.getFileForId (goneId).exists());
}

TEST_F (PresetLibraryTest, RenameChangesOnlyTheName)
{
    // A 68-parameter file from before the LFO-sync switches comes back with 70.
    auto tree = makeParameterTree (&processor.parameters, 0.4f);
    tree.removeChild (tree.getChildWithProperty ("id", "lfosynca"), nullptr);
    tree.removeChild (tree.getChildWithProperty ("id", "lfosyncb"), nullptr);
    const PresetRecord old { "0123456789abcdef0123456789abcdef", "Old", tree };
    auto xml = makePresetXml (old.id, "Old");
    xml->getChildElement (0)->removeChildElement (findParam (*xml, "lfosynca"), true);
    xml->getChildElement (0)->removeChildElement (findParam (*xml, "lfosyncb"), true);
    // A distinctive value that must survive the rename unchanged.
    findParam (*xml, "tune1")->setAttribute ("value", "0.125");
    // The test writes the file directly, so it creates the folder that a library save would
    // otherwise have made.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (library.getFileForId (old.id).replaceWithText (xml->toString()));

    ASSERT_TRUE (library.renamePreset (old.id, "  New ").wasOk());

    PresetRecord renamed;
    ASSERT_TRUE (library.loadPreset (old.id, renamed).wasOk());
    EXPECT_EQ (renamed.name, "New");
    EXPECT_EQ (valueOf (renamed.state, "tune1"), 0.125);
    // Rename rewrites the file with the full current parameter set, so the 68 children become 70
    // while the values stay.
    EXPECT_EQ (juce::parseXML (library.getFileForId (old.id))->getChildElement (0)->getNumChildElements(), 70);
}

TEST_F (PresetLibraryTest, InvalidIdsSelectNothing)
{
    const auto drone = save ("Drone");
    for (const auto& id : { juce::String(), drone.id.toUpperCase() })
    {
        // Empty and uppercase ids are rejected before any file is touched, by load, rename, delete
        // and update alike.
        EXPECT_EQ (loadMessage (id), noPresetSelected);
        EXPECT_EQ (library.renamePreset (id, "x").getErrorMessage(), noPresetSelected);
        EXPECT_EQ (library.deletePreset (id).getErrorMessage(), noPresetSelected);
        PresetRecord saved;
        // An empty id means "save as new", so the empty case passes "zz" to test an update with a
        // non-empty invalid id.
        EXPECT_EQ (library.savePreset ("x", makeParameterTree(), saved, id.isEmpty() ? "zz" : id).getErrorMessage(),
                   noPresetSelected);
    }
    // None of the rejected calls added a preset.
    EXPECT_EQ (library.getUserPresets().size(), 1u);
}

TEST_F (PresetLibraryTest, DeleteRemovesOnlyValidPresets)
{
    const auto drone = save ("Drone");
    ASSERT_TRUE (library.deletePreset (drone.id).wasOk());
    EXPECT_FALSE (library.getFileForId (drone.id).exists());
    // Deleting again finds no file, which gives the read message.
    EXPECT_EQ (library.deletePreset (drone.id).getErrorMessage(), cannotRead);

    // A file that no longer passes the checks stays, and its message says why.
    const auto broken = save ("Broken");
    auto file = library.getFileForId (broken.id);
    // Replaces midibase's 0.0 with 200, an out-of-range value, so the file no longer passes
    // validation.
    ASSERT_TRUE (file.replaceWithText (file.loadFileAsString().replace ("\"midibase\" value=\"0.0\"", "\"midibase\" value=\"200\"")));
    // Delete validates first and refuses, naming the offending parameter.
    EXPECT_EQ (library.deletePreset (broken.id).getErrorMessage(), "This preset contains an invalid value for midibase.");
    EXPECT_TRUE (file.existsAsFile());

    // So does a file that holds another preset's id.
    const juce::String otherId = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    const auto pad = save ("Pad");
    ASSERT_TRUE (library.getFileForId (pad.id).copyFileTo (library.getFileForId (otherId)));
    // A copy stored under another id fails the identity check, so delete leaves it in place.
    EXPECT_EQ (library.deletePreset (otherId).getErrorMessage(), identityMismatch);
    EXPECT_TRUE (library.getFileForId (otherId).existsAsFile());
}

TEST_F (PresetLibraryTest, ImportTakesANewIdAndAFreeName)
{
    save ("Drone");
    save ("drone (2)");

    // Import accepts a file from outside the folder, with another extension and a NIMBRA_PRESET
    // root tag.
    const auto source = temporary.folder.getChildFile ("elsewhere/any name.nimbrapreset");
    ASSERT_TRUE (source.getParentDirectory().createDirectory().wasOk());
    auto xml = makePresetXml ("0123456789abcdef0123456789abcdef", "Drone");
    xml->setTagName ("NIMBRA_PRESET");
    findParam (*xml, "volume")->setAttribute ("value", "0.75");
    ASSERT_TRUE (source.replaceWithText (xml->toString()));

    PresetRecord first, second;
    ASSERT_TRUE (library.importPreset (source, first).wasOk());
    // "Drone" and "drone (2)" are both taken, the second ignoring case, so numbering moves on to
    // "Drone (3)".
    EXPECT_EQ (first.name, "Drone (3)");
    // Import always assigns a fresh id instead of the one inside the file.
    EXPECT_NE (first.id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ (valueOf (first.state, "volume"), 0.75);

    ASSERT_TRUE (library.importPreset (source, second).wasOk());
    EXPECT_EQ (second.name, "Drone (4)");
    EXPECT_NE (second.id, first.id);
    // Drone, drone (2), Drone (3) and Drone (4).
    EXPECT_EQ (library.getUserPresets().size(), 4u);

    // A file of the wrong kind adds nothing.
    PresetRecord none;
    // A missing source gives the read message and leaves the output record empty.
    EXPECT_EQ (library.importPreset (temporary.folder.getChildFile ("missing"), none).getErrorMessage(), cannotRead);
    EXPECT_TRUE (none.id.isEmpty());
}

TEST_F (PresetLibraryTest, ImportCutsLongNamesBeforeNumbering)
{
    // 79 x's plus "y" makes an 80-character name.
    const auto longName = juce::String::repeatedString ("x", 79) + "y";
    save (longName);

    const auto source = temporary.folder.getChildFile ("long.quillmarpreset");
    ASSERT_TRUE (source.replaceWithText (makePresetXml ("0123456789abcdef0123456789abcdef", longName)->toString()));

    PresetRecord imported;
    ASSERT_TRUE (library.importPreset (source, imported).wasOk());
    // The clashing name is cut to its first 68 characters, dropping the "y", before " (2)" is
    // added, giving 72 characters.
    EXPECT_EQ (imported.name, juce::String::repeatedString ("x", 68) + " (2)");
    EXPECT_EQ (imported.name.length(), 72);

    // Each candidate is built from the imported name, not from the previous candidate.
    PresetRecord again;
    ASSERT_TRUE (library.importPreset (source, again).wasOk());
    // Each new candidate starts again from the cut base name, so the result is " (3)" rather than
    // a suffix added to "(2)".
    EXPECT_EQ (again.name, juce::String::repeatedString ("x", 68) + " (3)");
}

TEST_F (PresetLibraryTest, ExportWritesAFileTheListIgnores)
{
    save ("Drone");
    auto state = makeParameterTree (&processor.parameters, 0.6f);
    state.setProperty ("factoryProgram", 2, nullptr);

    // Exports skip the name check against the library and get a new id each time.
    const auto target = folder.getChildFile ("My Export.quillmarpreset");
    ASSERT_TRUE (library.exportPreset (target, " Drone ", state).wasOk());
    PresetRecord exported;
    ASSERT_TRUE (library.readPresetFile (target, exported).wasOk());
    // The name is trimmed on export just as on save, and the clash with the saved "Drone" is not
    // checked.
    EXPECT_EQ (exported.name, "Drone");
    // Extra state properties such as factoryProgram are written through unchanged.
    EXPECT_EQ (exported.state.getProperty ("factoryProgram").toString(), "2");

    ASSERT_TRUE (library.exportPreset (target, "Drone", state).wasOk());
    PresetRecord again;
    ASSERT_TRUE (library.readPresetFile (target, again).wasOk());
    // Each export of the same target writes a fresh id.
    EXPECT_NE (again.id, exported.id);

    EXPECT_EQ (library.getUserPresets().size(), 1u);
    // An empty name is rejected; the range in the message uses a UTF-8 en dash.
    EXPECT_EQ (library.exportPreset (target, "", state).getErrorMessage(),
               juce::String (juce::CharPointer_UTF8 ("Use a preset name of 1\xe2\x80\x93" "80 characters without line breaks.")));
}

TEST_F (PresetLibraryTest, TwoInstancesShareTheFolder)
{
    // A second processor on the same folder, so both instances read and write the same files.
    NimbraProcessor other { juce::PluginHostType::UnknownHost, folder.getFullPathName() };

    const auto mine = save ("Mine");
    PresetRecord theirs;
    ASSERT_TRUE (other.presetLibrary.savePreset ("Theirs", makeParameterTree(), theirs, {}).wasOk());

    // Listing reads the disk on each call, so this library sees the other instance's preset.
    EXPECT_EQ (listedNames(), (std::vector<juce::String> { "Mine", "Theirs" }));
    ASSERT_EQ (other.presetLibrary.getUserPresets().size(), 2u);

    // A clash with the other instance's preset is seen too.
    PresetRecord saved;
    // The clash check also reads the disk, so it catches a name written by the other instance.
    EXPECT_EQ (library.savePreset ("theirs", makeParameterTree(), saved, {}).getErrorMessage(), nameTaken);

    // One instance can delete a preset the other one saved.
    ASSERT_TRUE (other.presetLibrary.deletePreset (mine.id).wasOk());
    EXPECT_EQ (listedNames(), (std::vector<juce::String> { "Theirs" }));
}
