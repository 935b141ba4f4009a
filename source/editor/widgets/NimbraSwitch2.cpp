/*
 * Draws two kinds of lever switch bound to switch parameters through ButtonParameterLink.
 * NimbraSwitch2 replaces the button's mouse handling: a press records where it started, a drag
 * beyond the slop sets the state from the half of the switch under the pointer, and a release
 * without a drag flips the state. Each state change reaches the link, which writes the parameter
 * as a complete host gesture; parameter changes come back through the link as toggle state.
 * TempoSyncSwitch keeps the button's own click handling and only draws its lever and "SYNC"
 * caption.
 */
#include "editor/widgets/NimbraSwitch2.h"

#include "editor/widgets/DrawingHelpers.h"

#include <cmath>

namespace
{
    constexpr float clickSlopPixels = 3.0f;   // a press that moves further is a drag, not a click
    // Built once and shared by every switch.
    const juce::String loop34 ("34"), loop56 ("56"), loop78 ("78"), loop12 ("12"), syncText ("SYNC");
}

NimbraSwitch2::NimbraSwitch2 (juce::RangedAudioParameter& parameter, juce::String up, juce::String down, bool upIsOn)
    : juce::Button (parameter.getName (100)), upLabel (std::move (up)), downLabel (std::move (down)), upState (upIsOn)
{
    // paintButton picks the "fmstruct" layout by this component ID.
    setComponentID (parameter.getParameterID());
    getProperties().set ("parameterID", parameter.getParameterID());
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);

    if (parameter.getParameterID() == "fmstruct")
        setTooltip ("FM Structure\nUp: 34 to 56 and 78 to 12, joining all voices into one FM loop.\n"
                    "Down: two separate loops. Click to toggle; drag to set.");
    else
        setTooltip (parameter.getName (100) + "\nClick to toggle; drag up or down to set.");

    // The link reads the parameter on construction and sets the toggle state, so the lever is
    // right before the first paint.
    link = std::make_unique<ButtonParameterLink> (parameter, *this);
}

NimbraSwitch2::~NimbraSwitch2()
{
    link.reset();
}

void NimbraSwitch2::mouseDown (const juce::MouseEvent& e)
{
    mouseDownPos = e.position;
    dragged = false;
    // The base Button's mouseDown is not called; setting the state by hand keeps the pressed look
    // during the press.
    setState (juce::Button::buttonDown);
}

void NimbraSwitch2::mouseDrag (const juce::MouseEvent& e)
{
    // Once the press passes the slop it stays a drag until the next press, even if the pointer
    // comes back.
    if (e.position.getDistanceFrom (mouseDownPos) > clickSlopPixels)
        dragged = true;

    if (dragged)
    {
        // With height 60, a pointer at y = 20 is in the upper half and selects upState, which puts
        // the lever up.
        const bool upperHalf = e.position.y < (float) getHeight() / 2.0f;
        // A state change with a notification reaches ButtonParameterLink as a click, so each
        // change of half is written at once; staying in the same half changes nothing.
        setToggleState (upperHalf ? upState : ! upState, juce::sendNotificationSync);
    }
}

void NimbraSwitch2::mouseUp (const juce::MouseEvent&)
{
    // A press that never left the slop counts as a click and flips the state once.
    if (! dragged)
        setToggleState (! getToggleState(), juce::sendNotificationSync);

    setState (juce::Button::buttonNormal);
}

void NimbraSwitch2::drawCaptionRow (juce::Graphics& g, const juce::String& left, const juce::String& right, int y,
                                    juce::Colour colour) const
{
    // Each caption is 27 px wide, either side of an arrow from c - 9 to c + 9: with width 100, the
    // captions span 8..35 and 65..92.
    const int c = getWidth() / 2;
    drawCentredText (g, left, { c - 42, y, 27, 14 }, 12.0f, colour);
    drawCentredText (g, right, { c + 15, y, 27, 14 }, 12.0f, colour);

    juce::Path arrow;
    arrow.addArrow ({ (float) c - 9.0f, (float) y + 7.0f, (float) c + 9.0f, (float) y + 7.0f }, 1.1f, 5.0f, 5.0f);
    g.setColour (colour);
    g.fillPath (arrow);
}

void NimbraSwitch2::paintButton (juce::Graphics& g, bool, bool)
{
    const bool up = isLeverUp();
    // top centres a 32 px band vertically: height 80 gives top = 24.
    const float top = (float) (getHeight() - 32) / 2.0f;
    const int topRow = juce::roundToInt (top);
    // 0 draws the lever up, 1 down.
    const float leverPosition = up ? 0.0f : 1.0f;
    const float centre = (float) getWidth() / 2.0f;

    if (getComponentID() == "fmstruct")
    {
        // The loop diagrams follow the toggle state, not the lever direction.
        const auto colour = getToggleState() ? NimbraColours::orange : NimbraColours::grey;
        // The two diagram rows sit 31 and 17 px above the lever.
        drawCaptionRow (g, loop34, loop56, topRow - 31, colour);
        drawCaptionRow (g, loop78, loop12, topRow - 17, colour);
        drawToggleLever (g, centre, top, leverPosition);
    }
    else if (getHeight() > 44)
    {
        // Full form for switches taller than 44 px: the caption of the current position is lit,
        // orange above or green below, and the other is grey.
        drawCentredText (g, upLabel, { 0, topRow - 17, getWidth(), 14 }, 12.0f,
                         up ? NimbraColours::orange : NimbraColours::grey);
        drawToggleLever (g, centre, top, leverPosition);
        drawCentredText (g, downLabel, { 0, topRow + 35, getWidth(), 14 }, 12.0f,
                         up ? NimbraColours::grey : NimbraColours::green);
    }
    else
    {
        // Compact form: the lever sits at x = 12 and the caption fills the width right of 25 px.
        drawToggleLever (g, 12.0f, top, leverPosition);
        // Compact captions follow the toggle state, not the lever: orange means on.
        drawCentredText (g, up ? upLabel : downLabel, { 25, 0, getWidth() - 25, getHeight() }, 11.0f,
                         getToggleState() ? NimbraColours::orange : NimbraColours::green);
    }
}

//==================================================================================================
TempoSyncSwitch::TempoSyncSwitch (juce::RangedAudioParameter& parameter, juce::String name)
    : juce::Button (std::move (name)), link (parameter, *this)
{
    // Same ID and property set-up as NimbraSwitch2.
    setComponentID (parameter.getParameterID());
    getProperties().set ("parameterID", parameter.getParameterID());
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);

    auto tip = parameter.getName (100)
             + "\nOn: one LFO cycle per host beat. Off: use the FREQ dial's remembered free-running rate."
               "\nIf host BPM is unavailable, the free-running rate continues until tempo returns.";
    // Only the "lfosyncb" switch gets the extra LINK note.
    if (parameter.getParameterID() == "lfosyncb")
        tip += "\nLINK modulation of B is bypassed while B is locked to host tempo.";
    setTooltip (tip);
}

void TempoSyncSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();
    const int c = getWidth() / 2;
    // The lever is up while sync is on.
    drawToggleLever (g, (float) getWidth() / 2.0f, (float) (getHeight() - 32) / 2.0f, on ? 0.0f : 1.0f);
    // The caption sits in the right half, starting 12 px past the centre.
    drawCentredText (g, syncText, { c + 12, 0, c - 12, getHeight() }, 11.0f,
                     on ? NimbraColours::orange : NimbraColours::grey);
}
