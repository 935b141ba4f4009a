// Painting each widget kind once into an image at its panel size, and the one-off knob-face
// render per diameter. The baseline fills the same image with one colour.

#include "editor/widgets/AboutPanel.h"
#include "editor/widgets/BoundBoxes.h"
#include "editor/widgets/NimbraKnob.h"
#include "editor/widgets/NimbraLookAndFeel.h"
#include "editor/widgets/NimbraSwitch2.h"
#include "editor/widgets/NimbraSwitch3.h"
#include "editor/widgets/SectionFrame.h"
#include "editor/widgets/SensorPad.h"
#include "editor/widgets/SignalDisplay.h"
#include "plugin/NimbraProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    // Fixture for one widget case. It brings up JUCE's GUI support for the case's lifetime and
    // owns a processor whose parameters the widgets bind to. It also owns a host component that
    // carries the panel's look-and-feel, so each widget placed in it inherits that look. The
    // initialiser is the first member, so it is built before the processor and torn down after it.
    struct Bench
    {
        juce::ScopedJuceInitialiser_GUI juce;
        NimbraProcessor processor { juce::PluginHostType::UnknownHost, {} };
        NimbraLookAndFeel laf;
        juce::Component host;

        Bench() { host.setLookAndFeel (&laf); }
        // Detaches the children and clears the look-and-feel pointer on host before the members
        // go; laf is declared before host, so it is destroyed after it.
        ~Bench() { host.removeAllChildren(); host.setLookAndFeel (nullptr); }

        // The id must name a parameter in the processor's tree, since the result of getParameter
        // is dereferenced without a check.
        juce::RangedAudioParameter& param (const char* id) { return *processor.parameters.getParameter (id); }

        // Gives the widget its panel size and a parent, so it paints at that size and finds the
        // look-and-feel through the host.
        void place (juce::Component& c, int w, int h)
        {
            c.setSize (w, h);
            host.addAndMakeVisible (c);
        }
    };

    // One image and one Graphics serve the whole run, and the image is cleared only once, so each
    // iteration paints over the last. ScopedSaveState restores the context's state after every
    // paint, so one iteration's clip or transform cannot reach the next. DoNotOptimize keeps the
    // pixel writes from being dropped.
    template <typename Paint>
    void paintLoop (benchmark::State& state, int w, int h, Paint&& paint)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        for (auto _ : state)
        {
            juce::Graphics::ScopedSaveState save (g);
            paint (g);
            benchmark::DoNotOptimize (image.getPixelData());
        }
    }

    void fillBaseline (benchmark::State& state)
    {
        // A flat fill at 84 x 100, close to paintKnob's image for diameter 48 (84 x 98), gives the
        // floor cost of touching that many pixels.
        paintLoop (state, 84, 100, [] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff18191d)); });
    }

    // Argument 0 is the diameter and argument 1 the tune flag. The face is rendered at four times
    // the diameter (48 gives 192 px), and renderKnobFace is called afresh on every iteration.
    void knobFaceRender (benchmark::State& state)
    {
        const int diameter = (int) state.range (0);
        const bool isTune = state.range (1) != 0;
        for (auto _ : state)
            benchmark::DoNotOptimize (NimbraLookAndFeel::renderKnobFace (4 * diameter, isTune).getPixelData());
    }

    void paintKnob (benchmark::State& state)
    {
        Bench b;
        // The knob is 84 wide and diameter + 50 high (30 gives 84 x 80), and the image is taken
        // from the knob's own size. Only its paint() is timed, not its children.
        NimbraKnob knob (b.param ("dlyfb"), "FEEDBACK", (int) state.range (0));
        b.place (knob, 84, (int) state.range (0) + 50);
        paintLoop (state, knob.getWidth(), knob.getHeight(), [&] (juce::Graphics& g) { knob.paint (g); });
    }

    void paintSwitch2 (benchmark::State& state)
    {
        Bench b;
        NimbraSwitch2 sw (b.param ("lfoandor"), "AND", "OR", true);
        b.place (sw, 70, 90);
        // Painted neither highlighted nor pressed: the resting look.
        paintLoop (state, 70, 90, [&] (juce::Graphics& g) { sw.paintButton (g, false, false); });
    }

    void paintSwitch3 (benchmark::State& state)
    {
        Bench b;
        NimbraSwitch3 sw (b.param ("modsrc12"));
        b.place (sw, 90, 60);
        paintLoop (state, 90, 60, [&] (juce::Graphics& g) { sw.paint (g); });
    }

    void paintChoiceBox (benchmark::State& state)
    {
        Bench b;
        BoundChoice box (b.param ("cvvoices"), "CV VOICES", {});
        b.place (box, 130, 52);
        // paintEntireComponent includes the box's child components, unlike the cases that call
        // paint() directly.
        paintLoop (state, 130, 52, [&] (juce::Graphics& g) { box.paintEntireComponent (g, false); });
    }

    void paintSectionBackground (benchmark::State& state)
    {
        Bench b;
        SectionFrame section ("VOICES 1 - 2");
        b.place (section, 300, 420);
        // Only the frame's background, while paintPeakLamp times paint() with the lamp lit.
        paintLoop (state, 300, 420, [&] (juce::Graphics& g) { section.paintBackground (g); });
    }

    void paintPeakLamp (benchmark::State& state)
    {
        Bench b;
        SectionFrame section ("DISTORTION");
        b.place (section, 240, 130);
        // The same property the editor's refresh sets on its distortion section, so the lamp is
        // drawn at a mid level.
        section.getProperties().set ("outputPeak", 0.5);
        paintLoop (state, 240, 130, [&] (juce::Graphics& g) { section.paint (g); });
    }

    void paintSignalDisplay (benchmark::State& state)
    {
        Bench b;
        SignalDisplay display;
        b.place (display, 180, 90);
        // Fills the whole history with a sine stepped 0.45 rad per sample, so every frame draws a
        // trace of full length.
        for (size_t i = 0; i < SignalDisplay::historySize; ++i)
            display.push (std::sin ((float) i * 0.45f));
        paintLoop (state, 180, 90, [&] (juce::Graphics& g) { display.paint (g); });
    }

    void paintSensorPad (benchmark::State& state)
    {
        Bench b;
        // Declared before the pad, so the level the pad reads outlives it. Here 0.4 shows a lit
        // pad, while renderPadTexture uses 0.0.
        std::atomic<float> level { 0.4f };
        SensorPad pad (b.param ("sensor1"), b.param ("latch1"), level, 1);
        b.place (pad, 120, 300);
        paintLoop (state, 120, 300, [&] (juce::Graphics& g) { pad.paint (g); });
    }

    void renderPadTexture (benchmark::State& state)
    {
        Bench b;
        std::atomic<float> level { 0.0f };
        SensorPad pad (b.param ("sensor1"), b.param ("latch1"), level, 1);
        b.place (pad, 120, 300);
        // Times resized() alone, called again and again at the unchanged 120 x 300 size.
        for (auto _ : state)
            pad.resized();
    }

    void paintAboutPanel (benchmark::State& state)
    {
        Bench b;
        AboutPanel about;
        // The about panel covers the whole editor at its default 1000 x 898.
        b.place (about, 1000, 898);
        paintLoop (state, 1000, 898, [&] (juce::Graphics& g) { about.paintEntireComponent (g, false); });
    }
}

BENCHMARK (fillBaseline)->Unit (benchmark::kMicrosecond);
// Eight diameters by two tune flags: sixteen cases.
BENCHMARK (knobFaceRender)
    ->ArgsProduct ({ { 30, 36, 38, 46, 48, 58, 68, 70 }, { 0, 1 } })
    ->ArgNames ({ "diameter", "tune" })
    ->Unit (benchmark::kMicrosecond);
// The smallest, a middle and the largest of the diameters that knobFaceRender covers.
BENCHMARK (paintKnob)->Arg (30)->Arg (48)->Arg (70)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintSwitch2)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintSwitch3)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintChoiceBox)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintSectionBackground)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintPeakLamp)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintSignalDisplay)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintSensorPad)->Unit (benchmark::kMicrosecond);
BENCHMARK (renderPadTexture)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintAboutPanel)->Unit (benchmark::kMicrosecond);
