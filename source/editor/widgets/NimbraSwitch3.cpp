/*
 * Draws a three-position lever and writes its position to a parameter through a ParameterLink. The
 * link's callback, parameterChanged, stores the rounded value and repaints, so the lever follows
 * host and automation changes. A press opens a host gesture and selects the position under the
 * pointer, a drag past the slop keeps selecting, and a release closes the gesture. gestureActive
 * pairs every begin with exactly one end, including when the switch is destroyed mid-press.
 */
#include "editor/widgets/NimbraSwitch3.h"

#include "editor/widgets/DrawingHelpers.h"

namespace
{
    constexpr float clickSlopPixels = 3.0f;
    constexpr int leverColumnWidth = 26;   // px from the left edge that count as the lever
    const juce::String voicesText ("VOICES"), offText ("OFF"), lfoText ("LFO/CV");
}

NimbraSwitch3::NimbraSwitch3 (juce::RangedAudioParameter& parameter)
    : link (parameter, [this] (float value) { parameterChanged (value); })
{
    setName (parameter.getName (100));
    setComponentID (parameter.getParameterID());
    getProperties().set ("parameterID", parameter.getParameterID());
    setWantsKeyboardFocus (false);
    setTooltip (parameter.getName (100) + "\nUp: Voices. Middle: Off. Down: LFO/CV. "
                                          "Click a position or its label to select directly; drag to select.");
    // Sets position from the parameter before the first paint.
    link.sendInitialUpdate();
}

NimbraSwitch3::~NimbraSwitch3()
{
    // A switch destroyed mid-press closes its gesture so the host is not left with a begin and no
    // end.
    if (gestureActive)
        link.endGesture();
}

void NimbraSwitch3::parameterChanged (float value)
{
    // Rounded to the nearest position: 1.6 becomes 2.
    position = juce::roundToInt (value);
    repaint();
}

void NimbraSwitch3::mouseDown (const juce::MouseEvent& e)
{
    mouseDownPos = e.position;
    dragged = false;
    // A second pointer pressing before the first lets go joins the open gesture, so the host
    // never sees a begin without its end.
    if (! gestureActive)
    {
        gestureActive = true;
        link.beginGesture();
    }
    selectFromPoint (e.position);
}

void NimbraSwitch3::mouseDrag (const juce::MouseEvent& e)
{
    if (e.position.getDistanceFrom (mouseDownPos) > clickSlopPixels)
        dragged = true;

    // Until the press passes the slop, only the press point has selected.
    if (dragged)
        selectFromPoint (e.position);
}

void NimbraSwitch3::mouseUp (const juce::MouseEvent&)
{
    if (gestureActive)
    {
        link.endGesture();
        gestureActive = false;
    }
}

void NimbraSwitch3::selectFromPoint (juce::Point<float> p)
{
    // The labels are larger targets than the lever, so their middle band is wider.
    const float margin = p.x < (float) leverColumnWidth ? 4.0f : 8.0f;
    const float mid = (float) getHeight() / 2.0f;
    // With height 60 (mid = 30), a label-side point with margin 8 gives 2 above y = 22, 0 from y =
    // 38, else 1; on the lever side the middle band is 26..34.
    const int value = p.y < mid - margin ? 2 : p.y >= mid + margin ? 0 : 1;
    // A value equal to the current one is not written, so dragging within a band sends nothing
    // new.
    link.setValueAsPartOfGesture ((float) value);
}

void NimbraSwitch3::paint (juce::Graphics& g)
{
    // Position 2 maps to 0 (up), 1 to 0.5 and 0 to 1 (down).
    drawToggleLever (g, 12.0f, (float) (getHeight() - 32) / 2.0f, 1.0f - (float) position / 2.0f);

    const int mid = getHeight() / 2;
    const int labelWidth = getWidth() - leverColumnWidth;
    // Only the label of the current position is lit.
    const auto colourFor = [this] (int p) { return p == position ? NimbraColours::orange : juce::Colour (0xff737981); };
    drawCentredText (g, voicesText, { leverColumnWidth, mid - 24, labelWidth, 15 }, 12.0f, colourFor (2));
    drawCentredText (g, offText, { leverColumnWidth, mid - 8, labelWidth, 15 }, 12.0f, colourFor (1));
    drawCentredText (g, lfoText, { leverColumnWidth, mid + 8, labelWidth, 15 }, 12.0f, colourFor (0));
}
