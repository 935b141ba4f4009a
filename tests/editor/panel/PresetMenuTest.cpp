// The preset box on its own: what its popup holds and what a choice in it does.

#include "editor/panel/PresetMenu.h"
#include "editor/panel/FakeDialogs.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    struct PresetMenuFixture : ::testing::Test
    {
        FakeDialogs dialogs;
        PresetMenu box;
        std::vector<int> commands;
        int changes = 0;

        PresetMenuFixture()
        {
            box.addSectionHeading ("Factory presets");
            box.addItem ("One", 1);
            box.addItem ("Two", 2);
            box.setSelectedId (1, juce::dontSendNotification);
            box.onCommand = [this] (int id) { commands.push_back (id); };
            box.onChange = [this] { ++changes; };
        }
    };
}

TEST_F (PresetMenuFixture, PopupIsAPrivateCopyBuiltAfterBeforeShowAndExtended)
{
    // beforeShow may refill the box: the popup copies the items after it.
    box.beforeShow = [this] { box.addItem ("Three", 3); };
    box.extendMenu = [] (juce::PopupMenu& menu) { menu.addItem (1000001, "Command"); };
    box.setSelectedId (2, juce::dontSendNotification);
    box.showPopup();

    ASSERT_TRUE (dialogs.menu.has_value());
    juce::StringArray seen;
    for (juce::PopupMenu::MenuItemIterator items (*dialogs.menu); items.next();)
        seen.add (juce::String (items.getItem().itemID) + (items.getItem().isTicked ? "+" : ""));
    EXPECT_EQ (seen.joinIntoString (" "), "0 1 2+ 3 1000001");
    EXPECT_EQ (box.getNumItems(), 3) << "the command stays out of the box";

    // A disabled box opens nothing.
    dialogs.menu.reset();
    box.setEnabled (false);
    box.showPopup();
    EXPECT_FALSE (dialogs.menu.has_value());
}

TEST_F (PresetMenuFixture, ChoicesReachOnCommandOrSelectAndRunOnChange)
{
    struct Row { int result; std::vector<int> commands; int changes; int selected; };
    const Row rows[] = {
        { 1000001, { 1000001 }, 0, 1 },   // first command: selection untouched
        { 1000009, { 1000009 }, 0, 1 },   // last command
        { 0, {}, 0, 1 },                  // dismissed
        { 2, {}, 1, 2 },                  // another item
        { 1, {}, 1, 1 },                  // the selected item again runs onChange again
        { 77, {}, 0, 1 },                 // no such item
        { 1000010, {}, 0, 1 },            // past the commands, no such item
    };
    for (const auto& row : rows)
    {
        commands.clear();
        changes = 0;
        box.setSelectedId (1, juce::dontSendNotification);
        box.showPopup();
        dialogs.choose (row.result);
        EXPECT_EQ (commands, row.commands) << row.result;
        EXPECT_EQ (changes, row.changes) << row.result;
        EXPECT_EQ (box.getSelectedId(), row.selected) << row.result;
        EXPECT_FALSE (box.isPopupActive()) << row.result;
    }
}
