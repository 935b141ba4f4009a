// Renders every widget offscreen, in the states a player sees, into PNG files under
// <build>/snapshots/ plus one contact sheet (contact-sheet.png) for looking at them together.

#include "editor/widgets/AboutPanel.h"
#include "editor/widgets/BoundBoxes.h"
#include "editor/widgets/DrawingHelpers.h"
#include "editor/widgets/NimbraKnob.h"
#include "editor/widgets/NimbraLookAndFeel.h"
#include "editor/widgets/NimbraSwitch2.h"
#include "editor/widgets/NimbraSwitch3.h"
#include "editor/widgets/SectionFrame.h"
#include "editor/widgets/SensorPad.h"
#include "editor/widgets/SignalDisplay.h"
#include "editor/EditorTestSupport.h"
#include "editor/SnapshotGallery.h"
#include "editor/panel/PanelSnapshots.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editortest;

// Each widget is built on one processor's parameters inside a single host component, and its
// states are added to the gallery in the order shown. Then every tile and the contact sheet are
// written, and a failed write names its tile.
TEST (WidgetSnapshots, RenderEveryWidgetToPng)
{
    auto processor = makeProcessor();
    auto& pr = *processor;
    // The look and feel is set on host only. Every widget added through hosted() is a child of
    // host, and JUCE components with none of their own take their parent's.
    NimbraLookAndFeel laf;
    juce::Component host;
    host.setLookAndFeel (&laf);
    Gallery gallery;

    // Sizes a widget, makes it a visible child of host and returns it. host does not own it, so
    // each widget lives only as long as its local variable.
    auto hosted = [&] (juce::Component& c, int w, int h) -> juce::Component& {
        c.setSize (w, h);
        host.addAndMakeVisible (c);
        return c;
    };

    // Knobs at the panel's diameters, tune and plain faces, the accent colours and the halos.
    struct KnobSpec { const char* id; const char* label; int diameter; float value; };
    // Each row gives one tile, named from id, diameter and value in hundredths, so repeated ids
    // stay apart. dlymix at 0.378125 becomes knob-dlymix-30-38, and the two VOLUME rows become
    // knob-volume-48-75 and knob-volume-48-0.
    const KnobSpec knobs[] = {
        { "tune1", "TUNE 1", 70, 0.5f }, { "tune2", "TUNE 2", 68, 0.1f }, { "lfofreqa", "FREQ A", 58, 0.7f },
        { "volume", "VOLUME", 48, 0.75f }, { "distdrive", "DRIVE", 46, 0.3f }, { "dlyfb", "FEEDBACK", 38, 0.5f },
        { "distmix", "MIX", 36, 1.0f }, { "dlymix", "MIX", 30, 0.378125f }, { "volume", "VOLUME", 48, 0.0f },
        { "sharp12", "SHARP", 30, 0.0f }, { "dlyfb", "FEEDBACK", 70, 1.0f }, { "tune3", "TUNE 3", 36, 1.0f },
    };
    for (const auto& k : knobs)
    {
        auto& p = param (pr, k.id);
        p.setValueNotifyingHost (k.value);
        NimbraKnob knob (p, k.label, k.diameter);
        // Width is the diameter plus 26 but never under 84, and height is the diameter plus 50. A
        // 70 px knob gets 96 by 120, and a 30 px knob gets 84 by 80.
        hosted (knob, juce::jmax (k.diameter + 26, 84), k.diameter + 36 + 14);
        gallery.add (juce::String ("knob-") + k.id + "-" + juce::String (k.diameter) + "-"
                         + juce::String (juce::roundToInt (k.value * 100)), knob);
    }
    {
        NimbraKnob shortKnob (param (pr, "hold1234"), "HOLD", 20);   // shorter than the caption band
        hosted (shortKnob, 70, 30);
        gallery.add ("knob-short-30px", shortKnob);

        NimbraKnob synced (param (pr, "lfofreqb"), "FREQ B", 36);
        synced.setTempoSync (param (pr, "lfosyncb"), pr.hostBpm);
        hosted (synced, 84, 86);
        // Sync is switched on only after the knob is hosted, and the first tile is taken before
        // any tempo is stored.
        param (pr, "lfosyncb").setValueNotifyingHost (1.0f);
        gallery.add ("knob-synced-no-bpm", synced);
        pr.hostBpm.store (120.0);
        // hostBpm is written directly, so updateTempoSync is called to have the knob take up 120
        // bpm before the second tile.
        synced.updateTempoSync();
        gallery.add ("knob-synced-120bpm", synced);
        param (pr, "lfosyncb").setValueNotifyingHost (0.0f);
        pr.hostBpm.store (0.0);
    }

    // Two-position levers: full, compact and FM-structure forms, up and down.
    for (const bool on : { false, true })
    {
        const juce::String state = on ? "on" : "off";
        // Each parameter is set before its switch is built, so in each pass all four levers and
        // the sync switch start in the same position.
        param (pr, "lfoandor").setValueNotifyingHost (on ? 1.0f : 0.0f);
        NimbraSwitch2 full (param (pr, "lfoandor"), "AND", "OR", true);
        hosted (full, 70, 90);
        gallery.add ("switch-full-" + state, full);

        param (pr, "fast12").setValueNotifyingHost (on ? 1.0f : 0.0f);
        NimbraSwitch2 compact (param (pr, "fast12"), "SLOW", "FAST", false);
        hosted (compact, 80, 40);
        gallery.add ("switch-compact-upstate-false-" + state, compact);

        param (pr, "vibrato").setValueNotifyingHost (on ? 1.0f : 0.0f);
        NimbraSwitch2 compactUp (param (pr, "vibrato"), "VIB", "OFF", true);
        hosted (compactUp, 80, 40);
        gallery.add ("switch-compact-" + state, compactUp);

        param (pr, "fmstruct").setValueNotifyingHost (on ? 1.0f : 0.0f);
        NimbraSwitch2 fm (param (pr, "fmstruct"), "", "", true);
        hosted (fm, 110, 100);
        gallery.add ("switch-fmstruct-" + state, fm);

        param (pr, "lfosynca").setValueNotifyingHost (on ? 1.0f : 0.0f);
        TempoSyncSwitch sync (param (pr, "lfosynca"), "SYNC A");
        hosted (sync, 90, 40);
        gallery.add ("switch-sync-" + state, sync);
    }
    for (int position = 2; position >= 0; --position)
    {
        auto& p = param (pr, "modsrc12");
        // modsrc12 is driven by plain position 2, 1, then 0, each converted to the normalised
        // value that setValueNotifyingHost takes.
        p.setValueNotifyingHost (p.convertTo0to1 ((float) position));
        NimbraSwitch3 sw (p);
        hosted (sw, 90, 60);
        gallery.add ("switch3-position-" + juce::String (position), sw);
    }

    // The bound boxes.
    {
        BoundChoice choice (param (pr, "cvvoices"), "CV VOICES", {});
        hosted (choice, 130, 52);
        gallery.add ("box-choice", choice);
        BoundInteger base (param (pr, "midibase"));
        hosted (base, 130, 52);
        gallery.add ("box-midibase", base);
    }

    // Section frames: background as the backdrop paints it, then the section's own paint.
    auto addSection = [&] (SectionFrame& section, const juce::String& name) {
        // The image is a cleared ARGB image the size of the frame. The dark fill goes in first,
        // then paintBackground, then the component's own snapshot with its children, so whatever
        // the snapshot leaves transparent shows the layers beneath.
        juce::Image image (juce::Image::ARGB, section.getWidth(), section.getHeight(), true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff101114));
            section.paintBackground (g);
            g.drawImageAt (section.createComponentSnapshot (section.getLocalBounds(), true, 1.0f), 0, 0);
        }
        gallery.addImage (name, image);
    };
    {
        SectionFrame voices ("VOICES 1 - 2");
        hosted (voices, 300, 420);
        addSection (voices, "section-voices");

        SectionFrame distortion ("DISTORTION");
        hosted (distortion, 240, 130);
        // The same frame gives three tiles, and only its outputPeak property changes before each
        // one is drawn.
        for (const auto& [peak, name] : { std::pair<double, const char*> { 0.0, "dim" }, { 0.5, "green" }, { 1.0, "red" } })
        {
            distortion.getProperties().set ("outputPeak", peak);
            addSection (distortion, juce::String ("section-distortion-lamp-") + name);
        }
    }

    // The signal display, flat at -1 and with a trace.
    {
        SignalDisplay display;
        hosted (display, 180, 90);
        gallery.add ("display-flat", display);
        // Fills the whole history with a sine whose amplitude starts at 0.4 and grows by 0.02 per
        // sample, reaching 1.0 at sample 30.
        for (size_t i = 0; i < SignalDisplay::historySize; ++i)
            display.push (std::sin ((float) i * 0.45f) * (0.4f + 0.6f * (float) i / 30.0f));
        gallery.add ("display-trace", display);
    }

    // Sensor pads: idle, touched, latched, sounding.
    {
        // The pad is given level, and the sounding and latched tiles come from storing into level
        // rather than from calls on the pad.
        std::atomic<float> level { 0.0f };
        SensorPad pad (param (pr, "sensor3"), param (pr, "latch3"), level, 3);
        hosted (pad, 120, 300);
        gallery.add ("pad-idle", pad);

        // Pointer 0 is pressed and dragged to y = 110 for the touched tile. releaseAll clears it
        // so the touch does not carry into the sounding tile.
        pad.pressPointer (0, false);
        pad.dragPointer (0, 110.0f);
        gallery.add ("pad-touched", pad);
        pad.releaseAll();

        level.store (0.6f);
        gallery.add ("pad-sounding", pad);

        // The latched tile is drawn with level still at 0.6. Both are put back afterwards so the
        // tablet pad starts idle.
        param (pr, "latch3").setValueNotifyingHost (1.0f);
        gallery.add ("pad-latched", pad);
        level.store (0.0f);
        param (pr, "latch3").setValueNotifyingHost (0.0f);

        SensorPad tablet (param (pr, "sensor4"), param (pr, "latch4"), level, 4);
        tablet.tabletMode = true;
        hosted (tablet, 140, 320);
        gallery.add ("pad-tablet-idle", tablet);
    }

    // A tooltip panel as the tooltip window draws it.
    {
        const juce::String tip = "Delay FB: 12:00\nDrag to adjust. Shift-drag for fine control.";
        // The image takes the size the look and feel gives the tooltip when shown at the origin of
        // a 1000 by 800 area, and the tooltip is drawn into exactly that size.
        const auto bounds = laf.getTooltipBounds (tip, { 0, 0 }, { 0, 0, 1000, 800 });
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        juce::Graphics g (image);
        laf.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
        gallery.addImage ("tooltip", image);
    }

    // The about panel at the editor's size and shrunk; drawn over a stand-in for the panel.
    for (const auto& size : { juce::Point<int> (1000, 898), juce::Point<int> (600, 300) })
    {
        AboutPanel about;
        hosted (about, size.x, size.y);
        juce::Image image (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (image);
            // The checkerboard lies under the panel's snapshot, so any part of the panel that is
            // not opaque shows it.
            g.fillCheckerBoard (image.getBounds().toFloat(), 40.0f, 40.0f, juce::Colour (0xff30343a), juce::Colour (0xff5a4a36));
            g.drawImageAt (about.createComponentSnapshot (about.getLocalBounds(), true, 1.0f), 0, 0);
        }
        gallery.addImage ("about-" + juce::String (size.x) + "x" + juce::String (size.y), image);
        host.removeChildComponent (&about);
    }

    // The options overlay and the tablet layout of the whole editor.
    panelsnapshots::addOptionsPanels ([&] (auto& name, auto& image) { gallery.addImage (name, image); });
    panelsnapshots::addTabletLayouts ([&] (auto& name, auto& image) { gallery.addImage (name, image); });

    const auto folder = snapshotFolder();
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& [name, image] : gallery.tiles)
    {
        // Each tile is checked and written on its own, and its name is streamed so a failure says
        // which tile.
        EXPECT_TRUE (image.isValid()) << name;
        EXPECT_TRUE (Gallery::write (image, folder.getChildFile (name + ".png"))) << name;
    }

    EXPECT_TRUE (Gallery::write (gallery.contactSheet(), folder.getChildFile ("contact-sheet.png")));

    // Children are removed and host is detached from laf before the locals are destroyed, so no
    // component still refers to laf when it goes.
    host.removeAllChildren();
    host.setLookAndFeel (nullptr);
}
