// The whole editor at its default 1000 x 898: one full paint from warm caches (the cost of a
// window expose), the same with every cache dropped (first paint, backdrop and control images
// rendered anew), and the idle 100 ms refresh. The baseline fills the same window with one colour.

#include "editor/panel/NimbraEditor.h"

#include <benchmark/benchmark.h>

namespace { struct BenchTag {}; }

template <>
struct NimbraEditorTestAccess<BenchTag>
{
    static void refresh (NimbraEditor& e) { e.refreshFromProcessor(); }
    static void dropCaches (NimbraEditor& e)
    {
        e.backdropImage = {};
        for (auto& c : e.panelControls)
            if (auto* cache = c->getCachedComponentImage())
                cache->invalidateAll();
    }
};

namespace
{
    using Access = NimbraEditorTestAccess<BenchTag>;

    struct EditorBench
    {
        juce::ScopedJuceInitialiser_GUI juce;
        NimbraProcessor processor { juce::PluginHostType::UnknownHost, {} };
        NimbraEditor editor { processor, NimbraEditor::Layout::desktop };
        juce::Image image { juce::Image::ARGB, 1000, 898, true };

        EditorBench()
        {
            editor.setVisible (true);
            Access::refresh (editor);
            paint();
        }

        void paint()
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
        }
    };

    void windowFillBaseline (benchmark::State& state)
    {
        juce::Image image (juce::Image::ARGB, 1000, 898, true);
        juce::Graphics g (image);
        for (auto _ : state)
        {
            g.fillAll (juce::Colour (0xff0a0a0c));
            benchmark::DoNotOptimize (image.getPixelData());
        }
    }

    void fullPaintWarm (benchmark::State& state)
    {
        EditorBench b;
        for (auto _ : state)
        {
            b.paint();
            benchmark::DoNotOptimize (b.image.getPixelData());
        }
    }

    void fullPaintCold (benchmark::State& state)
    {
        EditorBench b;
        for (auto _ : state)
        {
            Access::dropCaches (b.editor);
            b.paint();
            benchmark::DoNotOptimize (b.image.getPixelData());
        }
    }

    void idleRefresh (benchmark::State& state)
    {
        EditorBench b;
        for (auto _ : state)
            Access::refresh (b.editor);
    }
}

BENCHMARK (windowFillBaseline)->Unit (benchmark::kMicrosecond);
BENCHMARK (fullPaintWarm)->Unit (benchmark::kMicrosecond);
BENCHMARK (fullPaintCold)->Unit (benchmark::kMillisecond);
BENCHMARK (idleRefresh)->Unit (benchmark::kMicrosecond);
