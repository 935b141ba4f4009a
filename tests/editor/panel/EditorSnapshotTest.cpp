// Renders the whole editor offscreen at its smallest, default and largest sizes, in a played state
// (a latched pad, a tempo-synced LFO knob without host tempo, some output), plus the LFO chart and
// the about panel, into <build>/snapshots/ and editor-contact-sheet.png.

#include "editor/panel/NimbraEditor.h"
#include "editor/EditorTestSupport.h"
#include "editor/SnapshotGallery.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace { struct SnapshotTests {}; }

template <>
struct NimbraEditorTestAccess<SnapshotTests>
{
    static void refresh (NimbraEditor& e) { e.refreshFromProcessor(); }
    static void showAbout (NimbraEditor& e) { e.showAbout(); }
};

TEST (EditorSnapshots, RenderTheWholeEditorToPng)
{
    using Access = NimbraEditorTestAccess<SnapshotTests>;
    auto processor = makeProcessor();
    auto& p = *processor;
    param (p, "latch3").setValueNotifyingHost (1.0f);
    param (p, "lfosynca").setValueNotifyingHost (1.0f);   // no host tempo: the knob reads NO BPM
    p.outputPeak = 0.6f;
    internals (p).engine.voiceLevels[2] = 0.8f;
    internals (p).engine.voiceLevels[5] = 0.3f;

    NimbraEditor editor (p, NimbraEditor::Layout::desktop);
    editor.setVisible (true);
    Gallery gallery;

    auto shoot = [&] (const juce::String& name, int w, int h)
    {
        editor.setSize (w, h);
        Access::refresh (editor);
        gallery.addImage (name, editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f));
    };

    shoot ("editor-1000x898", 1000, 898);
    shoot ("editor-600x539", 600, 539);
    shoot ("editor-1600x1436", 1600, 1436);

    p.lfoChartVisible = true;
    for (int i = 0; i < 30; ++i)
    {
        internals (p).engine.lfoDisplayValue = std::sin ((float) i * 0.45f);
        Access::refresh (editor);
    }
    shoot ("editor-lfo-chart-1000x898", 1000, 898);

    Access::showAbout (editor);
    shoot ("editor-about-1000x898", 1000, 898);

    const auto folder = snapshotFolder();
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& [name, image] : gallery.tiles)
    {
        EXPECT_TRUE (image.isValid()) << name;
        EXPECT_TRUE (Gallery::write (image, folder.getChildFile (name + ".png"))) << name;
    }
    EXPECT_TRUE (Gallery::write (gallery.contactSheet(), folder.getChildFile ("editor-contact-sheet.png")));
}
