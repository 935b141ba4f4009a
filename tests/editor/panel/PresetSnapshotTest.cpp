// Pictures of the preset menu and dialogs as a player meets them: the whole editor with a
// modified user preset, the same editor with the preset menu open, and with a preset prompt, into
// <build>/snapshots/ and editor-presets-contact-sheet.png.
// Desktop windows cannot open here, so the popup is painted with the look-and-feel's own popup
// drawing and the prompt with its own snapshot, both over the editor's snapshot.

#include "editor/panel/FakeDialogs.h"
#include "editor/panel/PresetEditorAccess.h"
#include "editor/SnapshotGallery.h"
#include "plugin/PresetTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
    using Access = PresetEditorAccess;

    /** A popup menu drawn the way JUCE's menu window lays it out: the look-and-feel's background,
        section headers half again as tall as an item, separators and items at their ideal
        heights, at least minWidth wide. */
    juce::Image paintPopupMenu (const juce::PopupMenu& menu, juce::LookAndFeel& lf, int minWidth, float scale)
    {
        struct Row { const juce::PopupMenu::Item* item; int height; };
        std::vector<Row> rows;
        int width = minWidth, height = 0;
        const int border = lf.getPopupMenuBorderSize();

        for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
        {
            const auto& item = items.getItem();
            int w = 0, h = 0;
            lf.getIdealPopupMenuItemSize (item.text, item.isSeparator, -1, w, h);
            if (item.isSectionHeader)
            {
                h += h / 2;
                w += w / 4;
            }
            rows.push_back ({ &item, h });
            width = juce::jmax (width, w + 2 * border);
            height += h;
        }
        height += 2 * border;

        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        lf.drawPopupMenuBackground (g, width, height);

        int y = border;
        for (const auto& row : rows)
        {
            const juce::Rectangle<int> area (border, y, width - 2 * border, row.height);
            const auto& item = *row.item;
            if (item.isSectionHeader)
                lf.drawPopupMenuSectionHeader (g, area, item.text);
            else
                lf.drawPopupMenuItem (g, area, item.isSeparator, item.isEnabled, false, item.isTicked, false,
                                      item.text, {}, nullptr, nullptr);
            y += row.height;
        }
        return image;
    }

    /** The editor's picture with overlay drawn at position (editor coordinates). */
    juce::Image overlaid (const juce::Image& editorImage, const juce::Image& overlay, juce::Point<int> position)
    {
        auto image = editorImage.createCopy();
        juce::Graphics g (image);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawRect (juce::Rectangle<int> (position.x - 1, position.y - 1, overlay.getWidth() + 2, overlay.getHeight() + 2));
        g.setOpacity (1.0f);   // images are drawn at the context's opacity
        g.drawImageAt (overlay, position.x, position.y);
        return image;
    }
}

TEST (PresetSnapshots, ModifiedPresetOpenMenuAndPrompt)
{
    FakeDialogs dialogs;
    PresetLibraryFixture presets;
    auto& processor = presets.processor;
    presets.save ("Glass pads");
    presets.save ("Slow tide");

    NimbraEditor editor (processor, NimbraEditor::Layout::desktop);
    auto& box = Access::menu (editor);

    // Save the patch as a user preset, then move a knob: the box shows " *".
    box.showPopup();
    dialogs.choose (1000001);
    dialogs.prompt()->getTextEditor ("name")->setText ("Night drone");
    dialogs.click ("Save");
    processor.parameters.getParameter ("volume")->setValueNotifyingHost (0.35f);
    Access::refresh (editor);
    ASSERT_EQ (box.getText(), "Night drone *");

    Gallery gallery;
    const auto editorImage = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    gallery.addImage ("editor-preset-modified", editorImage);

    // The popup opens under the box at the editor's scale.
    box.showPopup();
    ASSERT_TRUE (dialogs.menu.has_value());
    const auto boxArea = editor.getLocalArea (&box, box.getLocalBounds());
    const float scale = (float) boxArea.getWidth() / (float) box.getWidth();
    const auto menuImage = paintPopupMenu (*dialogs.menu, box.getLookAndFeel(), box.getWidth(), scale);
    gallery.addImage ("editor-preset-menu-open", overlaid (editorImage, menuImage, boxArea.getBottomLeft()));
    dialogs.choose (0);

    // The rename prompt, centred over the editor.
    box.showPopup();
    dialogs.choose (1000003);
    auto* prompt = dialogs.prompt();
    ASSERT_NE (prompt, nullptr);
    const auto promptImage = prompt->createComponentSnapshot (prompt->getLocalBounds(), true, 1.0f);
    const auto promptCorner = editor.getLocalBounds().getCentre() - juce::Point<int> (promptImage.getWidth() / 2, promptImage.getHeight() / 2);
    gallery.addImage ("editor-preset-prompt", overlaid (editorImage, promptImage, promptCorner));

    const auto folder = snapshotFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (const auto& [name, image] : gallery.tiles)
        EXPECT_TRUE (Gallery::write (image, folder.getChildFile (name + ".png"))) << name;
    EXPECT_TRUE (Gallery::write (gallery.contactSheet(), folder.getChildFile ("editor-presets-contact-sheet.png")));
}
