#pragma once

#include <juce_graphics/juce_graphics.h>

/** The desktop panel as data: eleven sections and the 72 controls placed in them, in build order.
    Rectangles are absolute design units of the 1240 x 1113 panel; the editor subtracts the
    section's origin when it places a control. */
namespace panel
{
    struct Section
    {
        const char* title;
        juce::Rectangle<int> bounds;
    };

    enum class Kind
    {
        knob,          // parameter, text = caption, size = face diameter
        syncSwitch,    // parameter, text = switch name
        lever,         // parameter, text = up label, alt = down label, upState
        selector,      // parameter
        chart,         // the LFO chart
        caption,       // text (alt: the tablet layout's text, when given), size = font height
        pad,           // parameter = sensor, alt = latch, size = pad number
        latchAll,      // the latch-all button
        choiceBox,     // parameter, text = caption, alt = tooltip
        numberBox,     // parameter
        tempoLabel,    // text, size = font height
        presetMenu     // the preset menu
    };

    struct Control
    {
        Kind kind;
        int section;
        const char* parameterID;
        const char* text;
        const char* alt;
        int size;
        juce::Rectangle<int> bounds;
        bool upState;
    };

    constexpr int numSections = 11;
    constexpr int numControls = 72;

    /** The sections by index; 10 is the header, drawn transparent over the backdrop's band. */
    extern const Section sections[numSections];

    /** Every control of the panel in the order it is built. */
    extern const Control controls[numControls];

    /** FREQ A / FREQ B geometry while the LFO chart is shown or hidden (absolute design units). */
    struct RateKnobGeometry
    {
        int diameter;
        juce::Rectangle<int> freqA, freqB;
    };

    constexpr int lfoSection = 2;
    RateKnobGeometry rateKnobGeometry (bool chartShown);
}
