/*
 * Exercises the desktop editor against a real processor. EditorRig builds a processor and a
 * visible, windowless desktop editor, and the access specialisation reaches the editor's controls,
 * sections, canvas, overlays and refresh routine. RepaintRecorder, installed as a cached component
 * image, logs every area a repaint invalidates. The tests cover the control table against the
 * parameters and how canvas, options overlay and backdrop follow the window. They also cover what
 * each refresh tick changes and repaints, latch-all, pad keys and their release, and the temporary
 * document folder. A last test opens and closes the editor twenty times while another thread
 * renders audio.
 */
#include "editor/panel/NimbraEditor.h"
#include "editor/panel/PanelTable.h"
#include "editor/EditorTestSupport.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

using namespace editortest;

namespace { struct FrameTests {}; }

// Gives tests under the FrameTests tag direct reach to the editor's members and to its refresh,
// about-panel and latch-all methods.
template <>
struct NimbraEditorTestAccess<FrameTests>
{
    static auto& controls (NimbraEditor& e) { return e.panelControls; }
    static SectionFrame& section (NimbraEditor& e, int i) { return *e.sections[i]; }
    static PanelCanvas& canvas (NimbraEditor& e) { return e.canvas; }
    static SensorPad& pad (NimbraEditor& e, int i) { return *e.pads[i]; }
    static SignalDisplay& chart (NimbraEditor& e) { return *e.signalDisplay; }
    static NimbraKnob& rateKnob (NimbraEditor& e, int i) { return *e.lfoRateKnobs[i]; }
    static juce::TextButton& latchAll (NimbraEditor& e) { return *e.latchAllButton; }
    static juce::Label& tempoLabel (NimbraEditor& e) { return *e.hostBpmLabel; }
    static juce::Image& backdrop (NimbraEditor& e) { return e.backdropImage; }
    static int lastPeakStep (NimbraEditor& e) { return e.lastPeakStep; }
    static bool hasTooltipWindow (NimbraEditor& e) { return e.tooltipWindow != nullptr; }
    static OptionsPanel* options (NimbraEditor& e) { return e.optionsPanel.get(); }
    static AboutPanel* about (NimbraEditor& e) { return e.aboutPanel.get(); }
    static void refresh (NimbraEditor& e) { e.refreshFromProcessor(); }
    static void showAbout (NimbraEditor& e) { e.showAbout(); }
    static void toggleLatchAll (NimbraEditor& e) { e.toggleLatchAll(); }
};

namespace
{
    using Access = NimbraEditorTestAccess<FrameTests>;

    /** A real processor and its desktop editor, visible but offscreen (no window). */
    struct EditorRig
    {
        // The chart flag is set before the editor is built, so the editor starts from that chart
        // state.
        explicit EditorRig (bool chartShown = false) : processor (makeProcessor())
        {
            processor->lfoChartVisible = chartShown;
            editor = std::make_unique<NimbraEditor> (*processor, NimbraEditor::Layout::desktop);
            editor->setVisible (true);
        }

        // The editor is destroyed before the processor it was built on.
        ~EditorRig() { editor.reset(); }

        // Looks only in the editor's panel control list, not in labels such as the tempo readout;
        // returns nullptr when no control carries the ID.
        juce::Component* find (const juce::String& componentID)
        {
            for (auto& c : Access::controls (*editor))
                if (c->getComponentID() == componentID)
                    return c.get();
            return nullptr;
        }

        // Goes through setValueNotifyingHost, so the change reaches parameter listeners as a
        // host-visible edit; value reads the normalised value back.
        void setRaw (const juce::String& id, float normalised) { param (*processor, id).setValueNotifyingHost (normalised); }
        float value (const juce::String& id) { return param (*processor, id).getValue(); }

        std::unique_ptr<NimbraProcessor> processor;
        std::unique_ptr<NimbraEditor> editor;
    };

    /** Records every repaint that reaches the component it is installed on; paints nothing. */
    struct RepaintRecorder : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        // A whole-image invalidation is logged as a marker rectangle of negative size, so it
        // appears as its own entry.
        bool invalidateAll() override { areas.push_back ({ 0, 0, -1, -1 }); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}

        std::vector<juce::Rectangle<int>> areas;
    };

    // Turns a panel-absolute rectangle from the table into the section-relative text designBounds
    // holds: a control at panel (x, y) in a section starting at (sx, sy) becomes "x−sx y−sy w h".
    juce::String designText (juce::Rectangle<int> absolute, int section)
    {
        return (absolute - panel::sections[section].bounds.getPosition()).toString();
    }
}

//==================================================================================================
TEST (EditorPanel, BuildsSeventyTwoControlsCoveringEveryParameterOnce)
{
    EditorRig rig (true);   // with the chart in place, as the panel is built
    auto& controls = Access::controls (*rig.editor);
    // panelControls lines up with the rows of panel::controls, index by index, as the loop below
    // checks.
    ASSERT_EQ (controls.size(), 72u);

    std::map<juce::String, int> uses;
    // Tallies every parameter ID a control names through either binding key.
    for (auto& c : controls)
        for (auto key : { "parameterID", "latchParameterID" })
            if (c->getProperties().contains (key))
                ++uses[c->getProperties()[key].toString()];

    std::set<juce::String> all;
    for (auto* p : rig.processor->getParameters())
        all.insert (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID());
    // Seventy parameters, each of which must be named exactly once.
    ASSERT_EQ (all.size(), 70u);
    for (auto& id : all)
        EXPECT_EQ (uses[id], 1) << id;
    // Exactly 70 distinct keys means no control names an ID the processor lacks.
    EXPECT_EQ (uses.size(), 70u) << "no control is bound to anything else";

    // Each control sits in its section at the table's rectangle, recorded as its design bounds.
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto& row = panel::controls[i];
        auto& c = *controls[i];
        EXPECT_EQ (c.getParentComponent(), &Access::section (*rig.editor, row.section)) << i;
        // In the desktop layout a control's bounds are its table rectangle minus its section's
        // origin.
        EXPECT_EQ (c.getBounds().toString(), designText (row.bounds, row.section)) << i;
        EXPECT_EQ (c.getProperties()["designBounds"].toString(), c.getBounds().toString()) << i;
        // Only the SignalDisplay chart draws without a cached image.
        EXPECT_EQ (c.getCachedComponentImage() != nullptr, dynamic_cast<SignalDisplay*> (&c) == nullptr)
            << i << ": everything but the chart repaints from a cached image";

        const bool isKnob = dynamic_cast<NimbraKnob*> (&c) != nullptr;
        // Only knobs carry a designDiameter, and it equals the table row's size.
        EXPECT_EQ (c.getProperties().contains ("designDiameter"), isKnob) << i;
        if (isKnob)
        {
            EXPECT_EQ ((int) c.getProperties()["designDiameter"], row.size) << i;
        }
    }

    // Section-relative design texts for a spread of controls, read with the chart shown;
    // "lfofreqa" has these bounds in that state.
    struct { const char* id; const char* designBounds; } examples[] = {
        { "tune1", "19 173 106 112" },  { "sensor1", "16 47 130 146" },  { "modsrc12", "182 13 92 58" },
        { "mod12", "29 82 92 88" },     { "fast12", "94 291 96 32" },    { "tune8", "159 173 106 112" },
        { "lfofreqa", "130 66 90 74" }, { "volume", "122 63 136 112" },  { "presets", "566 12 350 32" },
    };
    for (auto& e : examples)
    {
        auto* c = rig.find (e.id);
        ASSERT_NE (c, nullptr) << e.id;
        EXPECT_EQ (c->getProperties()["designBounds"].toString(), e.designBounds) << e.id;
    }
    // The tempo label is not in panelControls but still carries designBounds.
    EXPECT_EQ (Access::tempoLabel (*rig.editor).getProperties()["designBounds"].toString(), "978 14 226 28");
    // Before any refresh the label shows no tempo.
    EXPECT_EQ (Access::tempoLabel (*rig.editor).getText(), "HOST: -- BPM");
    EXPECT_TRUE ((bool) Access::section (*rig.editor, 10).getProperties()["transparent"]);
    EXPECT_EQ (Access::section (*rig.editor, 3).getTitle(), "CROSS-MODULATION & DRONE HOLDS");
}

TEST (EditorFrame, ScalesTheCanvasAndTheOptionsOverlayToTheWindow)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    // The window starts at 1000 x 898: 1000 × 1113 / 1240 = 897.6, rounded.
    EXPECT_EQ (editor.getWidth(), 1000);
    EXPECT_EQ (editor.getHeight(), 898);
    EXPECT_TRUE (editor.isResizable());

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 600);
    EXPECT_EQ (constrainer->getMinimumHeight(), 539);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1600);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1436);
    // The constrainer keeps the 1240:1113 design aspect between 600 and 1600 wide.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1240.0 / 1113.0);

    editor.showOptions();
    auto* options = Access::options (editor);
    ASSERT_NE (options, nullptr);
    EXPECT_TRUE (options->isVisible());

    // The overlay scale fits min(1, (w − 40) / 680, (h − 40) / 550). At 600 x 539 that is
    // min(0.824, 0.907) = 0.824; at 1000 x 898 both ratios exceed 1, so it stays 1.
    struct { int w, h; float optionsScale; } sizes[] = {
        { 600, 539, juce::jmin (560.0f / 680.0f, 499.0f / 550.0f) },
        { 1000, 898, 1.0f },
        { 1600, 1436, 1.0f },
    };
    for (auto& s : sizes)
    {
        editor.setSize (s.w, s.h);
        auto& canvas = Access::canvas (editor);
        // The canvas always keeps the design size; only its transform scales it, by width / 1240
        // on both axes, with no offset.
        EXPECT_EQ (canvas.getBounds(), juce::Rectangle<int> (0, 0, 1240, 1113)) << s.w;
        const auto t = canvas.getTransform();
        EXPECT_FLOAT_EQ (t.mat00, (float) s.w / 1240.0f) << s.w;
        EXPECT_FLOAT_EQ (t.mat11, (float) s.w / 1240.0f) << s.w;
        EXPECT_EQ (t.mat02, 0.0f);
        EXPECT_EQ (t.mat12, 0.0f);

        const auto o = options->getTransform();
        EXPECT_EQ (options->getBounds(), juce::Rectangle<int> (0, 0, 680, 550));
        EXPECT_FLOAT_EQ (o.mat00, s.optionsScale) << s.w;
        // The overlay is centred: each translation is half the room its scaled size leaves, e.g.
        // (600 − 680 × 0.824) / 2 = 20.
        EXPECT_FLOAT_EQ (o.mat02, ((float) s.w - 680.0f * s.optionsScale) / 2.0f) << s.w;
        EXPECT_FLOAT_EQ (o.mat12, ((float) s.h - 550.0f * s.optionsScale) / 2.0f) << s.w;
    }

    // Only one overlay at a time; both survive being hidden.
    Access::showAbout (editor);
    // Showing the about panel hides options; the about panel covers the whole editor unscaled.
    EXPECT_FALSE (options->isVisible());
    ASSERT_NE (Access::about (editor), nullptr);
    EXPECT_EQ (Access::about (editor)->getBounds(), editor.getLocalBounds());
    editor.showOptions();
    // Showing options again reuses the same panel object and hides the about panel.
    EXPECT_EQ (Access::options (editor), options);
    EXPECT_FALSE (Access::about (editor)->isVisible());
}

TEST (EditorFrame, BackdropRendersOncePerSizeAndScale)
{
    EditorRig rig;
    auto& editor = *rig.editor;

    auto paintAt = [&] (float scale)
    {
        // The snapshot only drives a paint at the given display scale; the backdrop is read back
        // from the editor afterwards.
        editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
        return Access::backdrop (editor);
    };

    const auto first = paintAt (1.0f);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 1000);
    // The backdrop is the scaled canvas size in physical pixels: 1113 × 1000 / 1240 = 897.6,
    // rounded to 898.
    EXPECT_EQ (first.getHeight(), juce::roundToInt (1113.0f * 1000.0f / 1240.0f));
    EXPECT_EQ (first.getFormat(), juce::Image::RGB);
    // juce::Image equality compares the shared pixel data, so equal means the cached image was
    // reused, not merely redrawn alike.
    EXPECT_TRUE (paintAt (1.0f) == first) << "a second paint reuses the cached pixels";

    const auto doubled = paintAt (2.0f);
    EXPECT_FALSE (doubled == first) << "a new display scale renders again";
    EXPECT_EQ (doubled.getWidth(), 2000);
    EXPECT_TRUE (paintAt (2.0f) == doubled);

    editor.setSize (600, 539);
    // A resize drops the cache; the next paint renders again at the new 600 width.
    EXPECT_TRUE (Access::backdrop (editor).isNull()) << "a resize drops the backdrop";
    EXPECT_EQ (paintAt (1.0f).getWidth(), 600);
}

//==================================================================================================
TEST (EditorRefresh, TempoLabelAndPeakLampChangeOnlyOnANewStep)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& lampSection = Access::section (editor, 0);
    auto tick = [&] { Access::refresh (editor); };

    tick();
    EXPECT_EQ (Access::tempoLabel (editor).getText(), "HOST: -- BPM");
    EXPECT_EQ (Access::lastPeakStep (editor), 19) << "the first tick always publishes the lamp";
    EXPECT_EQ ((double) lampSection.getProperties()["outputPeak"], 0.0);

    rig.processor->hostBpm = 120.0;
    tick();
    EXPECT_EQ (Access::tempoLabel (editor).getText(), "HOST: 120.0 BPM");
    rig.processor->hostBpm = 87.26;
    tick();
    // The tempo shows one decimal: 87.26 reads 87.3.
    EXPECT_EQ (Access::tempoLabel (editor).getText(), "HOST: 87.3 BPM");

    struct { float peak; int step; bool written; } steps[] = {
        { 0.001f, 19, false },   // below the floor: same step, property untouched
        { 0.99f, 127, true },
        { 0.991f, 128, true },
        { 2.0f, 128, false },
        { 0.2f, 76, true },
        { 0.0f, 19, true },
    };
    for (auto& s : steps)
    {
        // −1 marks the property as unwritten, so a changed value proves this tick wrote it.
        lampSection.getProperties().set ("outputPeak", -1.0);
        rig.processor->outputPeak = s.peak;
        tick();
        EXPECT_EQ (Access::lastPeakStep (editor), s.step) << s.peak;
        EXPECT_EQ ((double) lampSection.getProperties()["outputPeak"], s.written ? (double) s.peak : -1.0) << s.peak;
    }
}

TEST (EditorRefresh, IdleTicksRepaintNothingAndChangesRepaintOnlyTheirArea)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    Access::refresh (editor);

    // Once installed, the editor owns the recorder; installing nullptr at the end releases it.
    auto* recorder = new RepaintRecorder();
    editor.setCachedComponentImage (recorder);   // every repaint inside the editor reaches it
    recorder->areas.clear();

    // Fifty ticks with nothing changed must invalidate nothing.
    for (int i = 0; i < 50; ++i)
        Access::refresh (editor);
    EXPECT_TRUE (recorder->areas.empty()) << recorder->areas.size() << " repaints, first "
                                          << (recorder->areas.empty() ? "" : recorder->areas[0].toString());

    // A louder output repaints the lamp corner only, in window coordinates.
    rig.processor->outputPeak = 0.5f;
    Access::refresh (editor);
    ASSERT_EQ (recorder->areas.size(), 1u);
    auto& lampSection = Access::section (editor, 0);
    // The lamp is the 10 x 10 square 28 in from the section's right edge and 16 down, mapped into
    // editor coordinates; the single repaint must contain it and be at most 2 pixels wider.
    const auto lamp = editor.getLocalArea (&lampSection, juce::Rectangle<int> (lampSection.getWidth() - 28, 16, 10, 10));
    EXPECT_TRUE (recorder->areas[0].contains (lamp));
    EXPECT_LE (recorder->areas[0].getWidth(), lamp.getWidth() + 2);

    // A voice level repaints its pad; a tempo its label and the two rate knobs, whose texts
    // follow it; nothing else moves.
    recorder->areas.clear();
    // A level on voice index 2 and a new tempo; every invalidated area must fit inside the pad,
    // the tempo label or a rate knob, each widened by 2 pixels.
    internals (*rig.processor).engine.voiceLevels[2] = 0.5f;
    rig.processor->hostBpm = 100.0;
    Access::refresh (editor);
    auto areaOf = [&] (juce::Component& c) { return editor.getLocalArea (&c, c.getLocalBounds()).expanded (2); };
    const juce::Rectangle<int> allowed[] = { areaOf (Access::pad (editor, 2)), areaOf (Access::tempoLabel (editor)),
                                             areaOf (Access::rateKnob (editor, 0)), areaOf (Access::rateKnob (editor, 1)) };
    ASSERT_FALSE (recorder->areas.empty());
    for (auto& area : recorder->areas)
        EXPECT_TRUE (std::any_of (std::begin (allowed), std::end (allowed), [&] (auto& a) { return a.contains (area); }))
            << area.toString();

    recorder->areas.clear();
    // Once published, unchanged values cause no further repaints.
    for (int i = 0; i < 50; ++i)
        Access::refresh (editor);
    EXPECT_TRUE (recorder->areas.empty());
    editor.setCachedComponentImage (nullptr);
}

// Showing the chart turns the engine's LFO feed on and fills the whole history with the current
// value. The chart then repaints once per tick until 30 ticks pass without a change of 0.001 or
// more, and goes quiet. A larger change restarts that count, so even a later small change repaints
// until the count runs out again.
TEST (EditorRefresh, LfoChartStopsRepaintingAfterThirtyIdleTicks)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& chart = Access::chart (editor);
    EXPECT_FALSE (chart.isVisible()) << "a new processor hides the chart";

    internals (*rig.processor).engine.lfoDisplayValue = 0.4f;
    rig.processor->lfoChartVisible = true;
    auto* recorder = new RepaintRecorder();
    chart.setCachedComponentImage (recorder);
    recorder->areas.clear();

    std::vector<int> repaintsPerTick;
    for (int i = 0; i < 34; ++i)
    {
        recorder->areas.clear();
        Access::refresh (editor);
        repaintsPerTick.push_back ((int) recorder->areas.size());
    }
    EXPECT_TRUE (chart.isVisible());
    EXPECT_TRUE (internals (*rig.processor).engine.lfoDisplayEnabled.load());
    EXPECT_GE (repaintsPerTick[0], 2) << "shown with the trace refilled, then the tick's own repaint";
    for (int i = 1; i < 30; ++i)
        EXPECT_EQ (repaintsPerTick[(size_t) i], 1) << "tick " << i + 1;
    for (int i = 30; i < 34; ++i)
        EXPECT_EQ (repaintsPerTick[(size_t) i], 0) << "tick " << i + 1;
    for (auto v : chart.getHistory())
        EXPECT_FLOAT_EQ (v, 0.4f);

    auto repaintsAfter = [&] (float value)
    {
        recorder->areas.clear();
        internals (*rig.processor).engine.lfoDisplayValue = value;
        Access::refresh (editor);
        return recorder->areas.size();
    };
    EXPECT_EQ (repaintsAfter (0.4005f), 0u) << "a change below 0.001 keeps it idle";
    EXPECT_EQ (repaintsAfter (0.45f), 1u);
    EXPECT_EQ (repaintsAfter (0.4502f), 1u) << "idle count starts again";
    EXPECT_EQ (repaintsAfter (3.0f), 1u);
    // A value of 3.0 is stored clamped to 1.
    EXPECT_FLOAT_EQ (chart.getLastValue(), 1.0f) << "clamped";

    // Hidden, the chart is left alone and the rate knobs take its room; shown again, the whole
    // trace holds the current value.
    rig.processor->lfoChartVisible = false;
    // Hiding turns the feed off and gives rate knob B a taller design rectangle and a 58 diameter;
    // showing again returns it to 252 66 90 74 with a 36 diameter.
    Access::refresh (editor);
    EXPECT_FALSE (chart.isVisible());
    EXPECT_FALSE (internals (*rig.processor).engine.lfoDisplayEnabled.load());
    auto& freqB = Access::rateKnob (editor, 1);
    EXPECT_EQ (freqB.getProperties()["designBounds"].toString(), "252 73 90 102");
    EXPECT_EQ ((int) freqB.getProperties()["diameter"], 58);
    EXPECT_EQ ((int) freqB.getProperties()["designDiameter"], 58);

    internals (*rig.processor).engine.lfoDisplayValue = -0.25f;
    rig.processor->lfoChartVisible = true;
    Access::refresh (editor);
    // In the desktop layout the bounds equal the design rectangle, so the knob lands straight back
    // in its chart-shown place.
    EXPECT_EQ (freqB.getBounds().toString(), "252 66 90 74");
    EXPECT_EQ ((int) freqB.getProperties()["diameter"], 36);
    for (auto v : chart.getHistory())
        EXPECT_FLOAT_EQ (v, -0.25f);
    chart.setCachedComponentImage (nullptr);
}

TEST (EditorRefresh, TooltipWindowFollowsThePreference)
{
    EditorRig rig;
    EXPECT_TRUE (Access::hasTooltipWindow (*rig.editor));
    rig.processor->tooltipsEnabled = false;
    // Each refresh creates or drops the tooltip window to match tooltipsEnabled.
    Access::refresh (*rig.editor);
    EXPECT_FALSE (Access::hasTooltipWindow (*rig.editor));
    rig.processor->tooltipsEnabled = true;
    Access::refresh (*rig.editor);
    EXPECT_TRUE (Access::hasTooltipWindow (*rig.editor));
}

//==================================================================================================
TEST (EditorLatchAll, LatchesEveryVoiceUnlessAllEightAreLatched)
{
    // The button releases all eight voices only when all eight are latched; any fewer, even 7,
    // latches them all.
    struct { int latchedBefore; float expected; const char* captionBefore; } cases[] = {
        { 7, 1.0f, "LATCH ALL VOICES" },
        { 8, 0.0f, "RELEASE ALL VOICES" },
        { 0, 1.0f, "LATCH ALL VOICES" },
    };
    for (auto& c : cases)
    {
        EditorRig rig;
        for (int n = 1; n <= 8; ++n)
            rig.setRaw ("latch" + juce::String (n), n <= c.latchedBefore ? 1.0f : 0.0f);
        Access::refresh (*rig.editor);
        EXPECT_EQ (Access::latchAll (*rig.editor).getButtonText(), c.captionBefore) << c.latchedBefore;

        std::vector<std::unique_ptr<GestureLog>> logs;
        // One gesture log per latch parameter, made before the click, counts the begin and end
        // gestures it sends.
        for (int n = 1; n <= 8; ++n)
            logs.push_back (std::make_unique<GestureLog> (param (*rig.processor, "latch" + juce::String (n))));

        Access::latchAll (*rig.editor).onClick();

        for (int n = 1; n <= 8; ++n)
        {
            EXPECT_EQ (rig.value ("latch" + juce::String (n)), c.expected) << c.latchedBefore << " voice " << n;
            EXPECT_EQ (logs[(size_t) n - 1]->count ("begin"), 1) << "each voice is its own gesture";
            EXPECT_EQ (logs[(size_t) n - 1]->count ("end"), 1);
        }
        logs.clear();
        Access::refresh (*rig.editor);
        // After a refresh the caption follows the new latch state.
        EXPECT_EQ (Access::latchAll (*rig.editor).getButtonText(),
                   c.expected > 0.5f ? "RELEASE ALL VOICES" : "LATCH ALL VOICES");
    }
}

//==================================================================================================
TEST (EditorKeyboard, PadKeysPlayAtFullOrLightPressure)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    // Keys 1 to 8 press pads 1 to 8 at 0.75. With the shift modifier the pad plays at 0.35,
    // whether the key carries the shifted symbol ('@' for 2, '*' for 8) or the digit. '%' without
    // the shift flag plays pad 5 at full 0.75, so pressure follows the modifier, not the
    // character.
    struct { juce::KeyPress key; int pad; float pressure; } cases[] = {
        { juce::KeyPress ('1'), 1, 0.75f },
        { juce::KeyPress ('@', shift, '@'), 2, 0.35f },
        { juce::KeyPress ('2', shift, '2'), 2, 0.35f },
        { juce::KeyPress ('8'), 8, 0.75f },
        { juce::KeyPress ('*', shift, '*'), 8, 0.35f },
        { juce::KeyPress ('%'), 5, 0.75f },
    };
    for (auto& c : cases)
    {
        EditorRig rig;
        const auto sensor = "sensor" + juce::String (c.pad);
        EXPECT_TRUE (rig.editor->keyPressed (c.key)) << c.key.getTextDescription();
        EXPECT_FLOAT_EQ (rig.value (sensor), c.pressure) << c.key.getTextDescription();
        // Offscreen no key is really held, so keyStateChanged releases the pad and reports true; a
        // second call finds nothing held and returns false.
        EXPECT_TRUE (rig.editor->keyStateChanged (false)) << "a held key was set";
        EXPECT_EQ (rig.value (sensor), 0.0f) << "no key is down any more: released";
        EXPECT_FALSE (rig.editor->keyStateChanged (false));
    }

    EditorRig rig;
    // Ctrl or Alt, digits outside 1 to 8, and letters are left unhandled and play nothing.
    for (auto key : { juce::KeyPress ('2', juce::ModifierKeys::ctrlModifier, '2'),
                      juce::KeyPress ('2', juce::ModifierKeys::altModifier, '2'), juce::KeyPress ('9'),
                      juce::KeyPress ('a') })
        EXPECT_FALSE (rig.editor->keyPressed (key)) << key.getTextDescription();
    EXPECT_EQ (rig.value ("sensor2"), 0.0f);
}

TEST (EditorKeyboard, OverlaysFocusLossAndClosingReleaseHeldPads)
{
    // A held pad is released on focus loss, on hiding, when either overlay opens, and when the
    // editor is destroyed.
    EditorRig rig;
    auto& editor = *rig.editor;

    editor.keyPressed (juce::KeyPress ('3'));
    ASSERT_FLOAT_EQ (rig.value ("sensor3"), 0.75f);
    editor.focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (rig.value ("sensor3"), 0.0f) << "focus loss";

    editor.keyPressed (juce::KeyPress ('3'));
    editor.setVisible (false);
    EXPECT_EQ (rig.value ("sensor3"), 0.0f) << "hidden";
    editor.setVisible (true);

    editor.keyPressed (juce::KeyPress ('3'));
    Access::showAbout (editor);
    EXPECT_EQ (rig.value ("sensor3"), 0.0f) << "about panel";
    int closed = 0;
    auto previousClose = Access::about (editor)->onClose;
    // onClose is swapped for a counter and restored afterwards, so the panel's own close handling
    // stays in place.
    Access::about (editor)->onClose = [&] { ++closed; };
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('3'))) << "keys pass through the about panel";
    EXPECT_EQ (rig.value ("sensor3"), 0.0f);
    // Escape closes the about panel and calls onClose exactly once.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (Access::about (editor)->isVisible());
    EXPECT_EQ (closed, 1);
    Access::about (editor)->onClose = previousClose;

    editor.keyPressed (juce::KeyPress ('4'));
    editor.showOptions();
    EXPECT_EQ (rig.value ("sensor4"), 0.0f) << "options panel";
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('4'))) << "keys go to the options panel";
    Access::options (editor)->setVisible (false);

    editor.keyPressed (juce::KeyPress ('6'));
    // The log attaches before the editor is destroyed, so it sees the release the destruction
    // sends: value 0, then end.
    GestureLog log (param (*rig.processor, "sensor6"));
    rig.editor.reset();
    EXPECT_EQ (log.joined(), "0.0000 end") << "closing ends the held pad's gesture";
}

//==================================================================================================
TEST (TempDocumentFolder, NamesAFreshFolderAndRemovesIt)
{
    // Each TempDocumentFolder names a distinct folder in the system temp directory. The name is an
    // 18-character prefix plus 32 lowercase hex digits. Nothing is created on disk by the object
    // itself, but at destruction the folder is removed with everything put in it.
    juce::File folder;
    {
        TempDocumentFolder a, b;
        folder = a.folder;
        EXPECT_EQ (folder.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
        EXPECT_TRUE (folder.getFileName().startsWith ("quillmar-document-"));
        EXPECT_EQ (folder.getFileName().length(), 18 + 32);
        EXPECT_TRUE (folder.getFileName().substring (18).containsOnly ("0123456789abcdef"));
        EXPECT_NE (a.folder, b.folder);
        EXPECT_FALSE (folder.exists()) << "nothing is created";
        ASSERT_TRUE (folder.getChildFile ("inner").createDirectory());
        ASSERT_TRUE (folder.getChildFile ("inner/file.txt").replaceWithText ("x"));
    }
    EXPECT_FALSE (folder.exists());
}

//==================================================================================================
// The editor comes and goes on the message thread while the audio thread renders with pad and
// latch notes and publishes levels, the peak and the LFO value. Run under ThreadSanitizer in CI.
TEST (EditorConcurrency, OpenAndCloseTwentyTimesWhileAudioRenders)
{
    auto processor = makeProcessor();
    processor->lfoChartVisible = true;
    processor->hostBpm = 0.0;
    processor->prepareToPlay (48000.0, 128);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Each block presses one pad note, 60 + block % 8, and releases the note four pads on at
    // sample 64. Every fifth block also adds the latch key 48 + block % 8 at sample 9.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop.load(); ++block)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 8, (juce::uint8) 90), 0);
            if (block % 5 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 8, (juce::uint8) 90), 9);   // latch key
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 4) % 8), 64);
            buffer.clear();
            processor->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // Twenty rounds each open an editor through the processor, tick and press keys while blocks
    // render, then close it the way a host wrapper does.
    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<NimbraEditor*> (editor.get()), nullptr);
        auto& nimbra = static_cast<NimbraEditor&> (*editor);
        nimbra.setVisible (true);
        const int start = blocks.load();
        // At least four ticks, and more until the audio thread finishes two further blocks, so
        // every editor lives through real rendering.
        for (int tick = 0; tick < 4 || blocks.load() < start + 2; ++tick)
        {
            Access::refresh (nimbra);
            // '1' + round % 8 cycles through pads 1 to 8 across the rounds.
            nimbra.keyPressed (juce::KeyPress ('1' + round % 8));
            // Pending latch toggles are applied from this thread between ticks.
            processor->applyPendingLatchToggles();
            std::this_thread::yield();
        }
        Access::toggleLatchAll (nimbra);
        // The processor is told before the editor goes, so no active editor remains at the end.
        processor->editorBeingDeleted (editor.get());   // as every wrapper does before deleting it
        editor.reset();
        EXPECT_FALSE (internals (*processor).engine.lfoDisplayEnabled.load()) << "a closed editor stops the LFO feed";
    }

    stop.store (true);
    audio.join();
    EXPECT_GT (blocks.load(), 20);
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
    EXPECT_EQ (internals (*processor).programChangeCounter.load() % 2, 0);
}
