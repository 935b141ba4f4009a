/*
 * Helpers that drive an editor component directly, without a display: they build mouse events and
 * call the component's own mouse handlers, and record a parameter's listener callbacks as strings.
 * Tests pair them, for example pressing a control with press, drag and release and then checking
 * the GestureLog's joined() text against an expected order such as "begin 0.7500 end".
 */
#pragma once

#include "plugin/NimbraProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace editortest
{
    /** A mouse event from the main mouse source, as JUCE would deliver it to the component. */
    inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position,
                                        juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                        juce::Point<float> downPosition = {}, bool dragged = false)
    {
        /* One timestamp serves as both the event time and the time of the mouse-down, with a click
           count of 1, so every event reads as part of a single click. */
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                 downPosition, now, 1, dragged);
    }

    /** Click helpers: press, optional drags, release, all from the main mouse source. */
    inline void press (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        /* The press point is also passed as the down position, so the event reports no movement
           since the mouse went down. */
        c.mouseDown (mouseEvent (c, p, mods, p));
    }

    inline void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                      juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        /* The drag starts from the down position and has its dragged flag set. */
        c.mouseDrag (mouseEvent (c, to, mods, from, true));
    }

    inline void release (juce::Component& c, juce::Point<float> from, juce::Point<float> at, bool dragged = false)
    {
        /* No modifiers, because the button is already up when the release is delivered. */
        c.mouseUp (mouseEvent (c, at, juce::ModifierKeys(), from, dragged));
    }

    /** Records a parameter's gestures and value writes in order: "begin", "end", or the value. */
    class GestureLog : private juce::AudioProcessorParameter::Listener
    {
    public:
        /* The listener is added here and removed in the destructor, so the parameter must outlive
           the log. */
        explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~GestureLog() override { parameter.removeListener (this); }

        std::vector<juce::String> events;

        juce::String joined() const
        {
            juce::StringArray a;
            for (auto& e : events)
                a.add (e);
            return a.joinIntoString (" ");
        }

        /* Each entry is compared whole: count ("end") counts whole "end" entries and never part of
           another entry. */
        int count (const juce::String& what) const
        {
            return (int) std::count (events.begin(), events.end(), what);
        }

        void clear() { events.clear(); }

    private:
        /* The value is written with four decimals, so 0.75 is logged as "0.7500"; tests build
           their expected text the same way. */
        void parameterValueChanged (int, float value) override { events.push_back (juce::String (value, 4)); }
        void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

        juce::AudioProcessorParameter& parameter;
    };
}
