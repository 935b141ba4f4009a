// The editor's preset menu and dialogs, driven through their real code paths: the popup the box
// opens, its commands, the prompts' buttons and the choosers' callbacks, with a real processor
// whose preset library lives in a temporary folder.

#include "editor/panel/FakeDialogs.h"
#include "editor/panel/PresetEditorAccess.h"
#include "plugin/PresetTestSupport.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    using Access = PresetEditorAccess;

    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    /** One popup item as "id text", with "(off)" when greyed out and "(ticked)"; headings as
        "## text", separators as "--". */
    juce::StringArray describe (const juce::PopupMenu& menu)
    {
        juce::StringArray lines;
        for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
        {
            const auto& item = items.getItem();
            if (item.isSeparator)
                lines.add ("--");
            else if (item.isSectionHeader)
                lines.add ("## " + item.text);
            else
                lines.add (juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (off)")
                           + (item.isTicked ? " (ticked)" : ""));
        }
        return lines;
    }

    struct EditorPresets : ::testing::Test
    {
        FakeDialogs dialogs;
        PresetLibraryFixture presets;
        NimbraProcessor& processor = presets.processor;
        std::unique_ptr<NimbraEditor> editor = std::make_unique<NimbraEditor> (processor, NimbraEditor::Layout::desktop);
        PresetMenu& box = Access::menu (*editor);

        // The last popup keeps a reference to the editor's look-and-feel: drop it before the editor goes.
        ~EditorPresets() override
        {
            dialogs.menu.reset();
            dialogs.menuFinished = nullptr;
        }

        juce::StringArray openMenu()
        {
            box.showPopup();
            return dialogs.menu ? describe (*dialogs.menu) : juce::StringArray();
        }

        /** Opens the menu and chooses an item or a command. */
        void choose (int itemId)
        {
            openMenu();
            dialogs.choose (itemId);
        }

        void refresh() { Access::refresh (*editor); }

        void setParameter (const juce::String& id, float normalised)
        {
            processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
        }

        juce::String promptText() const { return dialogs.prompt() != nullptr ? dialogs.prompt()->getDescription() : juce::String(); }

        juce::TextEditor* nameField() const
        {
            return dialogs.prompt() != nullptr ? dialogs.prompt()->getTextEditor ("name") : nullptr;
        }

        /** Save As through the menu and its prompt, typing name. */
        void saveAs (const juce::String& name)
        {
            choose (1000001);
            ASSERT_NE (nameField(), nullptr);
            nameField()->setText (name);
            dialogs.click ("Save");
        }
    };
}

TEST_F (EditorPresets, MenuListsFactoryAndUserItemsAndGreysOutCommandsWithoutAListedUserPreset)
{
    presets.save ("beta");
    presets.save ("Alpha");
    editor = std::make_unique<NimbraEditor> (processor, NimbraEditor::Layout::desktop);   // built with both listed
    auto& menu = Access::menu (*editor);
    processor.setCurrentProgram (2);
    refresh();

    menu.showPopup();
    const juce::StringArray expected {
        "## Factory presets", "1 01 Organ", "2 02 FM Two Loops", "3 03 LFO (ticked)", "4 04 Delay Reverb", "5 05 Distortion",
        "--", "## User presets", "1000 Alpha", "1001 beta",
        "--", utf8 ("1000001 Save As\xe2\x80\xa6"), utf8 ("1000002 Update Selected User Preset\xe2\x80\xa6 (off)"),
        utf8 ("1000003 Rename Selected User Preset\xe2\x80\xa6 (off)"), utf8 ("1000004 Delete Selected User Preset\xe2\x80\xa6 (off)"),
        "--", utf8 ("1000005 Import Preset\xe2\x80\xa6"), utf8 ("1000006 Export Current Patch\xe2\x80\xa6"), "1000007 Show Preset Folder",
        "--", "1000008 Options...", "1000009 About Quillmar..."
    };
    ASSERT_TRUE (dialogs.menu.has_value());
    EXPECT_EQ (describe (*dialogs.menu).joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_EQ (menu.getNumItems(), 7) << "the commands live only in the popup's copy";

    // Choosing a user item loads it; the commands that need a listed user preset come alive.
    dialogs.choose (1001);
    EXPECT_EQ (processor.getUserPresetInfo().name, "beta");
    menu.showPopup();
    const auto lines = describe (*dialogs.menu);
    EXPECT_TRUE (lines.contains ("1001 beta (ticked)")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains (utf8 ("1000002 Update Selected User Preset\xe2\x80\xa6")));
    EXPECT_TRUE (lines.contains (utf8 ("1000004 Delete Selected User Preset\xe2\x80\xa6")));

    // Without a current user preset the three commands do nothing even when they arrive.
    dialogs.choose (3);
    for (int command : { 1000002, 1000003, 1000004 })
    {
        menu.showPopup();
        dialogs.choose (command);
        EXPECT_EQ (dialogs.prompt(), nullptr) << command;
    }
}

TEST_F (EditorPresets, SelectionFollowsProgramChangesAndEditsWithinOneRefresh)
{
    // A factory program: the box selects it, and its edits never add " *".
    processor.setCurrentProgram (3);
    refresh();
    EXPECT_EQ (box.getSelectedId(), 4);
    setParameter ("volume", 0.1f);
    refresh();
    EXPECT_EQ (box.getText(), "04 Delay Reverb");

    // Save As: the new preset is selected without " *"; a switch adds it and taking it back removes it.
    saveAs ("Night drone");
    EXPECT_EQ (box.getText(), "Night drone");
    EXPECT_GE (box.getSelectedId(), 1000);
    const float fm = processor.parameters.getParameter ("fmstruct")->getValue();
    setParameter ("fmstruct", 1.0f - fm);
    refresh();
    EXPECT_EQ (box.getText(), "Night drone *");
    setParameter ("fmstruct", fm);
    refresh();
    EXPECT_EQ (box.getText(), "Night drone");

    // Choosing the selected item again reloads the saved preset.
    setParameter ("fmstruct", 1.0f - fm);
    choose (box.getSelectedId());
    refresh();
    EXPECT_EQ (box.getText(), "Night drone");
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("fmstruct")->getValue(), fm);

    // A program change from the host shows on the next tick.
    processor.setCurrentProgram (1);
    refresh();
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (box.getText(), "02 FM Two Loops");
}

TEST_F (EditorPresets, SaveAsProposesMyPatchOrTheListedNameAndReportsRefusals)
{
    choose (1000001);
    ASSERT_NE (dialogs.prompt(), nullptr);
    EXPECT_EQ (dialogs.prompt()->getName(), "Save Preset");
    EXPECT_EQ (promptText(), "Save Preset. Save the current patch as a new user preset.");
    EXPECT_EQ (dialogs.buttons().joinIntoString ("|"), "Save|Cancel");
    ASSERT_NE (nameField(), nullptr);
    EXPECT_EQ (nameField()->getText(), "My patch");

    // The field takes 80 characters at most.
    nameField()->setText ({});
    nameField()->insertTextAtCaret (juce::String::repeatedString ("x", 90));
    EXPECT_EQ (nameField()->getText().length(), 80);

    // Cancel and Escape close the prompt and save nothing.
    dialogs.click ("Cancel");
    EXPECT_EQ (dialogs.prompt(), nullptr);
    choose (1000001);
    dialogs.press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (dialogs.prompt(), nullptr);
    EXPECT_TRUE (presets.listedNames().empty());

    saveAs ("Drone");
    ASSERT_EQ (presets.listedNames(), std::vector<juce::String> { "Drone" });

    // Renamed by another instance: the box and the prompt follow the folder's name for the same id
    // once the menu is opened again.
    processor.presetLibrary.renamePreset (processor.getUserPresetInfo().id, "Drone renamed elsewhere");
    openMenu();
    EXPECT_EQ (box.getText(), "Drone renamed elsewhere");
    dialogs.choose (1000001);
    EXPECT_EQ (nameField()->getText(), "Drone renamed elsewhere");

    // A name the library refuses is reported in the "Preset" window with only "OK"; nothing is saved.
    nameField()->setText ("drone RENAMED elsewhere");
    dialogs.click ("Save");
    ASSERT_NE (dialogs.prompt(), nullptr);
    EXPECT_EQ (dialogs.prompt()->getName(), "Preset");
    EXPECT_EQ (promptText(), "Preset. A preset with this name already exists. Choose another name or update that preset.");
    EXPECT_EQ (dialogs.buttons().joinIntoString ("|"), "OK");
    EXPECT_EQ (nameField(), nullptr);
    dialogs.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (dialogs.prompt(), nullptr);
    EXPECT_EQ (presets.listedNames().size(), 1u);
}

TEST_F (EditorPresets, UpdateRenameAndDeleteTheCurrentPreset)
{
    saveAs ("Pad A");
    const auto id = processor.getUserPresetInfo().id;
    const auto quote = [] (const juce::String& name) { return utf8 ("\xe2\x80\x9c") + name + utf8 ("\xe2\x80\x9d"); };

    // Update: the saved settings follow the patch, which is then unmodified.
    setParameter ("volume", 0.2f);
    choose (1000002);
    EXPECT_EQ (promptText(), "Update Preset. Replace the saved settings for " + quote ("Pad A") + " with the current patch?");
    EXPECT_EQ (dialogs.buttons().joinIntoString ("|"), "Update|Cancel");
    EXPECT_EQ (nameField(), nullptr);
    dialogs.click ("Update");
    EXPECT_FALSE (processor.getUserPresetInfo().modified);
    PresetRecord stored;
    ASSERT_TRUE (processor.presetLibrary.loadPreset (id, stored).wasOk());
    EXPECT_NEAR (valueOf (stored.state, "volume"), processor.parameters.getParameter ("volume")->convertFrom0to1 (0.2f), 1e-6);

    // Rename: same id, new name in the list and in the box.
    choose (1000003);
    EXPECT_EQ (promptText(), "Rename Preset. Rename " + quote ("Pad A") + " without changing its saved settings.");
    EXPECT_EQ (dialogs.buttons().joinIntoString ("|"), "Rename|Cancel");
    EXPECT_EQ (nameField()->getText(), "Pad A");
    nameField()->setText ("Pad B");
    dialogs.click ("Rename");
    EXPECT_EQ (presets.listedNames(), std::vector<juce::String> { "Pad B" });
    EXPECT_EQ (processor.getUserPresetInfo().id, id);
    EXPECT_EQ (box.getText(), "Pad B");

    // Delete: the file goes, the patch and its identity stay, shown as unlisted.
    choose (1000004);
    EXPECT_EQ (promptText(), "Delete Preset. Delete " + quote ("Pad B") + " from your preset library? The current patch will stay loaded.");
    EXPECT_EQ (dialogs.buttons().joinIntoString ("|"), "Delete|Cancel");
    dialogs.click ("Delete");
    EXPECT_TRUE (presets.listedNames().empty());
    EXPECT_FALSE (processor.presetLibrary.getFileForId (id).exists());
    EXPECT_EQ (processor.getUserPresetInfo().id, id);
    EXPECT_EQ (box.getText(), "Pad B (unlisted)");
    setParameter ("volume", 0.7f);
    refresh();
    EXPECT_EQ (box.getText(), "Pad B (unlisted) *");

    // An unlisted preset cannot be updated, renamed or deleted from the menu.
    const auto lines = openMenu();
    EXPECT_TRUE (lines.contains (utf8 ("1000003 Rename Selected User Preset\xe2\x80\xa6 (off)"))) << lines.joinIntoString ("\n");
    dialogs.choose (0);
}

TEST_F (EditorPresets, ExportAndImportThroughTheChoosers)
{
    const auto& folder = processor.presetLibrary.folder;

    // Export with the third factory program proposes its name in the preset folder.
    choose (3);
    choose (1000006);
    ASSERT_TRUE (dialogs.chooser.has_value());
    EXPECT_EQ (dialogs.chooser->title, "Export Current Patch");
    EXPECT_EQ (dialogs.chooser->patterns, "*.quillmarpreset");
    EXPECT_EQ (dialogs.chooser->flags, 134);
    EXPECT_EQ (dialogs.chooser->start, folder.getChildFile ("03 LFO.quillmarpreset"));

    // Another extension is refused before anything is written; the capital extension is fine.
    const auto outside = presets.temporary.folder.getChildFile ("out");
    dialogs.chooseFile (outside.getChildFile ("patch.txt"));
    EXPECT_EQ (promptText(), "Preset. Use the .quillmarpreset filename extension.");
    EXPECT_FALSE (outside.getChildFile ("patch.txt").exists());
    dialogs.click ("OK");

    choose (1000006);
    dialogs.chooseFile (outside.getChildFile ("Patch.QUILLMARPRESET"));
    EXPECT_EQ (dialogs.prompt(), nullptr) << promptText();
    EXPECT_TRUE (outside.getChildFile ("Patch.QUILLMARPRESET").existsAsFile());

    // Cancelling a chooser changes nothing.
    choose (1000005);
    EXPECT_EQ (dialogs.chooser->title, "Import Quillmar Preset");
    EXPECT_EQ (dialogs.chooser->patterns, "*.quillmarpreset;*.kestrunepreset;*.nimbrapreset");
    EXPECT_EQ (dialogs.chooser->flags, 5);
    EXPECT_EQ (dialogs.chooser->start, folder);
    dialogs.chooseFile ({});
    EXPECT_TRUE (presets.listedNames().empty());

    // Import: the exported file becomes a listed, selected user preset named after the program.
    choose (1000005);
    dialogs.chooseFile (outside.getChildFile ("Patch.QUILLMARPRESET"));
    EXPECT_EQ (presets.listedNames(), std::vector<juce::String> { "03 LFO" });
    EXPECT_EQ (box.getText(), "03 LFO");
    EXPECT_GE (box.getSelectedId(), 1000);

    // A file that is no preset is reported with the library's message.
    const auto junk = outside.getChildFile ("junk.quillmarpreset");
    junk.replaceWithText ("not a preset");
    choose (1000005);
    dialogs.chooseFile (junk);
    ASSERT_NE (dialogs.prompt(), nullptr);
    EXPECT_EQ (dialogs.prompt()->getName(), "Preset");
    EXPECT_EQ (presets.listedNames().size(), 1u);
}

TEST_F (EditorPresets, ExportProposesALegalFileName)
{
    struct Row { const char* presetName; const char* fileName; };
    const Row rows[] = {
        { "Night drone", "Night drone.quillmarpreset" },
        { "A/B: mix?", "AB mix.quillmarpreset" },
        { "???", "Quillmar patch.quillmarpreset" },
    };
    for (const auto& row : rows)
    {
        internals (processor).setUserPresetIdentity ({ juce::Uuid().toString(), row.presetName, internals (processor).getCurrentStateTree() });
        choose (1000006);
        ASSERT_TRUE (dialogs.chooser.has_value());
        EXPECT_EQ (dialogs.chooser->start.getFileName(), row.fileName) << row.presetName;
    }
}

TEST_F (EditorPresets, ShowPresetFolderReportsAFolderThatCannotBeCreated)
{
    // A file where the folder should be: the folder cannot be created.
    presets.folder.getParentDirectory().createDirectory();
    presets.folder.replaceWithText ("in the way");
    choose (1000007);
    ASSERT_NE (dialogs.prompt(), nullptr);
    EXPECT_EQ (dialogs.prompt()->getName(), "Preset");
    EXPECT_EQ (dialogs.buttons().joinIntoString ("|"), "OK");
}

// The proposed name is selected once, when the prompt opens, so the first keys replace it; a
// later focus gain (the prompt's window losing the focus to another window and getting it back)
// keeps what was typed and the caret.
TEST_F (EditorPresets, ANamePromptKeepsWhatWasTypedWhenItGetsTheFocusBack)
{
    struct Row { int command; const char* proposed; const char* button; };
    const Row rows[] = {
        { 1000001, "My patch", "Save" },
        { 1000003, "Low drone", "Rename" },   // the preset the first row saved
    };
    for (const auto& row : rows)
    {
        choose (row.command);
        dispatchPendingMessages();   // what the message loop runs before the first key arrives
        auto* field = nameField();
        ASSERT_NE (field, nullptr) << row.button;
        EXPECT_EQ (field->getText(), juce::String (row.proposed)) << row.button;
        EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, field->getTotalNumChars())) << row.button;

        field->insertTextAtCaret ("Low ");
        field->focusGained (juce::Component::focusChangedDirectly);   // as the window's regained focus gives it
        EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (4, 4)) << row.button;
        field->insertTextAtCaret ("drone");
        dialogs.click (row.button);
        EXPECT_EQ (presets.listedNames(), std::vector<juce::String> { "Low drone" }) << row.button;
    }
}

TEST_F (EditorPresets, AnOpenPromptIsReplacedAndClosingTheEditorLeavesNoCallbackBehind)
{
    choose (1000001);
    juce::Component::SafePointer<juce::Component> first (dialogs.prompt());
    choose (1000001);
    EXPECT_EQ (first.getComponent(), nullptr) << "the second prompt replaces the first";
    ASSERT_NE (dialogs.prompt(), nullptr);

    choose (1000005);
    editor.reset();
    EXPECT_EQ (dialogs.prompt(), nullptr);
    dialogs.chooseFile (presets.temporary.folder.getChildFile ("late.quillmarpreset"));   // finds no editor
    dispatchPendingMessages();
    EXPECT_TRUE (presets.listedNames().empty());
}

TEST_F (EditorPresets, TheMenuItsChoicesAndItsCommandsReleaseHeldPadKeys)
{
    const auto holdPad = [this] {
        static_cast<juce::Component&> (*editor).keyPressed (juce::KeyPress ('3'));
        ASSERT_TRUE (Access::anyPadKeyHeld (*editor));
    };

    holdPad();
    box.showPopup();
    EXPECT_FALSE (Access::anyPadKeyHeld (*editor)) << "opening the popup";

    // A key held while the popup is open is released by what the choice runs.
    for (int itemId : { 2, 1000005, 1000001 })
    {
        holdPad();
        dialogs.choose (itemId);
        EXPECT_FALSE (Access::anyPadKeyHeld (*editor)) << itemId;
        box.showPopup();
    }
}
