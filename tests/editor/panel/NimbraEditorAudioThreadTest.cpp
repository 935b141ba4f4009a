// The editor and the audio thread: whatever a block tells the parameters' listeners (a host's
// automation, every value again after a program change or restore made off the message thread),
// an open editor adds no allocation and no message to it, and its controls follow on its ticks.
// The suite runs under ThreadSanitizer in CI; there the counters are off and it looks for races.

#include "editor/panel/NimbraEditor.h"
#include "editor/widgets/BoundBoxes.h"
#include "editor/widgets/NimbraSwitch2.h"
#include "editor/widgets/NimbraSwitch3.h"
#include "editor/EditorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/TestScreen.h"
#include "support/WriteCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <thread>
#include <vector>

using namespace editortest;

namespace { struct AudioThreadTests {}; }

template <>
struct NimbraEditorTestAccess<AudioThreadTests>
{
    static auto& controls (NimbraEditor& e) { return e.panelControls; }
    static void timerTick (NimbraEditor& e) { e.timerCallback(); }
    static void frameTick (NimbraEditor& e) { e.frameTick(); }
};

namespace
{
    using Access = NimbraEditorTestAccess<AudioThreadTests>;

    /** A prepared processor and the editor a host makes for it, in a window on the test's display
        (shown), or in one the host has hidden as it does on closing the plug-in window. */
    struct OpenEditor
    {
        explicit OpenEditor (bool shown) : processor (makeProcessor())
        {
            processor->prepareToPlay (48000.0, 256);
            editor.reset (dynamic_cast<NimbraEditor*> (processor->createEditorIfNeeded()));
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            editor->setVisible (shown);
        }

        ~OpenEditor()
        {
            processor->editorBeingDeleted (editor.get());   // as every wrapper does before deleting it
            editor.reset();
        }

        /** The control showing this parameter: its knob, switch or box, or the pad of a sensor or latch. */
        juce::Component& control (const juce::String& id)
        {
            for (auto& c : Access::controls (*editor))
                if (c->getComponentID() == id || c->getProperties()["latchParameterID"].toString() == id)
                    return *c;
            ADD_FAILURE() << "no control for " << id;
            return *editor;
        }

        /** The plain value the control shows (an index for a choice, 0 or 1 for a switch). */
        float shown (const juce::String& id)
        {
            auto& c = control (id);
            if (auto* pad = dynamic_cast<SensorPad*> (&c))
                return id.startsWith ("latch") ? (pad->isLatched() ? 1.0f : 0.0f) : pad->getSensorValue();
            if (auto* slider = dynamic_cast<juce::Slider*> (&c))
                return (float) slider->getValue();
            if (auto* button = dynamic_cast<juce::Button*> (&c))
                return button->getToggleState() ? 1.0f : 0.0f;
            if (auto* lever = dynamic_cast<NimbraSwitch3*> (&c))
                return (float) lever->getPosition();
            if (auto* choice = dynamic_cast<BoundChoice*> (&c))
                return (float) choice->getComboBox().getSelectedItemIndex();
            if (auto* integer = dynamic_cast<BoundInteger*> (&c))
                return (float) integer->getSlider().getValue();
            ADD_FAILURE() << "unknown control for " << id;
            return -1.0f;
        }

        std::unique_ptr<NimbraProcessor> processor;
        std::unique_ptr<NimbraEditor> editor;
    };

    /** Runs what the message thread has waiting (what the other threads posted meanwhile), so
        that the queue's socket has room to show a new message. One round runs every message
        queued; a window on screen always has another frame waiting, so the rounds are few.
        Only where writes are counted: it paints the editor, which a sanitizer build makes slow. */
    void drainMessages()
    {
        if (! WriteCounter::isAvailable())
            return;
        for (int i = 0; i < 20 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
    }

    struct BlockCounts { size_t allocations = 0, writes = 0; };

    /** One block on an audio thread of its own, after `beforeBlock` on that thread (a host's
        parameter changes); counts what the two do there. */
    BlockCounts runBlock (NimbraProcessor& processor, const std::function<void()>& beforeBlock = {})
    {
        BlockCounts counts;
        std::thread audio ([&]
        {
            auto buffer = makeBlockBuffer (processor, 256);
            juce::MidiBuffer midi;
            WriteCounter::Scope writes;
            AllocationCounter::Scope allocations;
            if (beforeBlock)
                beforeBlock();
            processor.processBlock (buffer, midi);
            counts = { allocations.count(), writes.count() };
        });
        audio.join();
        return counts;
    }

    void expectQuiet (const BlockCounts& counts)
    {
        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (counts.allocations, 0u) << "allocations on the audio thread";
        }
        if (WriteCounter::isAvailable())
        {
            EXPECT_EQ (counts.writes, 0u) << "messages posted from the audio thread";
        }
    }

    /** A host's automation of one parameter as JUCE's VST3 wrapper applies it on the audio thread. */
    void automate (juce::RangedAudioParameter& p, float normalised)
    {
        p.setValue (normalised);
        p.sendValueChangedMessageToListeners (normalised);
    }
}

// A host's program change or state restore from a thread of its own, then the first block on its
// audio thread, which tells the parameters' listeners every value again: with an editor on screen
// or hidden, that block allocates nothing and posts no message, and the controls show the values.
TEST (EditorAudioThreadConcurrency, FirstBlockAfterAnOffThreadProgramChangeOrRestorePostsAndAllocatesNothing)
{
    if (! TestScreen::available())
        GTEST_SKIP() << "no X display for the editor's window";

    juce::MemoryBlock state;
    {
        auto source = makeProcessor();
        source->setCurrentProgram (4);
        setPlainValue (*source, "distmix", 0.25f);
        source->getStateInformation (state);
    }
    struct Change { const char* name; std::function<void (NimbraProcessor&)> call; float distMix; };
    const Change changes[] {
        { "program change", [] (NimbraProcessor& p) { p.setCurrentProgram (4); }, 0.7f },
        { "state restore", [&] (NimbraProcessor& p) { p.setStateInformation (state.getData(), (int) state.getSize()); }, 0.25f },
    };

    for (const auto& change : changes)
    {
        for (const bool shown : { true, false })
        {
            SCOPED_TRACE (std::string (change.name) + (shown ? ", editor shown" : ", editor hidden"));
            OpenEditor open (shown);
            ASSERT_EQ (open.editor->isShowing(), shown);

            std::thread ([&] { change.call (*open.processor); }).join();
            drainMessages();
            expectQuiet (runBlock (*open.processor));

            if (! shown)
                open.editor->setVisible (true);
            Access::timerTick (*open.editor);
            EXPECT_FLOAT_EQ (open.shown ("distmix"), change.distMix);
        }
    }
}

// A host automates one parameter of each kind of control on its audio thread while the editor is
// open: the block stays quiet, and the control shows the value after one tick of the editor, be
// it a display frame or the refresh timer, or at once when a hidden editor shows again.
TEST (EditorAudioThreadConcurrency, HostAutomationReachesEveryKindOfControlWithinOneTick)
{
    if (! TestScreen::available())
        GTEST_SKIP() << "no X display for the editor's window";

    struct Row { const char* id; float first, second; };
    const Row rows[] {
        { "distmix", 0.8f, 0.1f },     // knob
        { "fmstruct", 1.0f, 0.0f },    // two-position lever
        { "lfosynca", 1.0f, 0.0f },    // tempo-sync lever, which also disables its rate knob
        { "modsrc12", 0.0f, 0.5f },    // three-position lever
        { "cvvoices", 1.0f, 0.0f },    // choice box
        { "midibase", 0.3f, 0.6f },    // number box
        { "sensor3", 0.6f, 0.2f },     // pad pressure
        { "latch5", 1.0f, 0.0f },      // pad latch
    };
    struct Tick { const char* name; bool hideFirst; std::function<void (NimbraEditor&)> run; };
    const Tick ticks[] {
        { "display frame", false, [] (NimbraEditor& e) { Access::frameTick (e); } },
        { "refresh timer", false, [] (NimbraEditor& e) { Access::timerTick (e); } },
        { "shown again", true, [] (NimbraEditor& e) { e.setVisible (true); } },
    };

    OpenEditor open (true);
    std::vector<juce::RangedAudioParameter*> parameters;   // looked up here: a name lookup allocates
    for (const auto& row : rows)
        parameters.push_back (&param (*open.processor, row.id));

    for (size_t t = 0; t < std::size (ticks); ++t)
    {
        const auto& tick = ticks[t];
        SCOPED_TRACE (tick.name);
        if (tick.hideFirst)
            open.editor->setVisible (false);

        const auto value = [&] (const Row& row) { return t % 2 == 0 ? row.first : row.second; };
        expectQuiet (runBlock (*open.processor, [&]
        {
            for (size_t i = 0; i < std::size (rows); ++i)
                automate (*parameters[i], value (rows[i]));
        }));

        tick.run (*open.editor);
        for (const auto& row : rows)
        {
            auto& p = param (*open.processor, row.id);
            EXPECT_FLOAT_EQ (open.shown (row.id), p.convertFrom0to1 (p.getValue())) << row.id;
            EXPECT_FLOAT_EQ (p.getValue(), p.convertTo0to1 (p.convertFrom0to1 (value (row)))) << row.id << " was set";
        }
        EXPECT_EQ (open.control ("lfofreqa").isEnabled(), value (rows[2]) < 0.5f) << "the rate knob follows SYNC";
    }
}
