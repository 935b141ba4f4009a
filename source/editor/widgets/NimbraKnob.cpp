/*
 * A rotary slider bound to one parameter, with its caption and value text painted in a band under
 * the face. The value text and tooltip are rebuilt on every value change. When a sync parameter is
 * attached, they are also rebuilt whenever the sync flag or host tempo changes; while synced, the
 * knob is disabled and shows the beat instead of its value. A drag covers the full range in 400
 * px, or 4000 with Shift held at the press. The wheel moves the knob inside its own gesture.
 */
#include "editor/widgets/NimbraKnob.h"

#include "editor/widgets/DrawingHelpers.h"
#include "engine/LfoRate.h"
#include "engine/ParameterTable.h"

#include <cmath>

namespace
{
    constexpr int dragPixelsForFullRange = 400;
    constexpr int fineDragPixelsForFullRange = 4000;   // Shift at the press: ten times finer
    constexpr int captionBand = 36;                    // px under the face for caption and value
}

NimbraKnob::NimbraKnob (juce::RangedAudioParameter& p, juce::String labelText, int diameter)
    : parameter (p), label (std::move (labelText))
{
    setName (parameter.getName (100));
    setComponentID (parameter.getParameterID());
    getProperties().set ("parameterID", parameter.getParameterID());
    getProperties().set ("diameter", diameter);

    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The arc runs from 7π/6 to 17π/6: 300 degrees, with the 60 degree gap centred at the bottom.
    setRotaryParameters (juce::MathConstants<float>::pi * 7.0f / 6.0f,
                         juce::MathConstants<float>::pi * 17.0f / 6.0f, true);
    setVelocityBasedMode (false);
    setMouseDragSensitivity (dragPixelsForFullRange);
    setWantsKeyboardFocus (false);

    onValueChange = [this] { updateTooltip(); };
    link = std::make_unique<SliderParameterLink> (parameter, *this);
    // The link switches double-click-to-default on; a stray double-click must not reset a knob.
    setDoubleClickReturnValue (false, 0.0);
    // Run once directly so valueText and the tooltip are set before the first paint.
    onValueChange();
}

// Both links are dropped before the slider base is destroyed.
NimbraKnob::~NimbraKnob()
{
    link.reset();
    syncLink.reset();
}

//==================================================================================================
void NimbraKnob::setTempoSync (juce::RangedAudioParameter& sync, const std::atomic<double>& bpm)
{
    // bpm is only pointed to, so it must outlive the knob. sendInitialUpdate runs updateTempoSync
    // once so the enabled state matches the sync parameter at once.
    syncParameter = &sync;
    hostBpm = &bpm;
    syncLink = std::make_unique<ParameterLink> (sync, [this] (float) { updateTempoSync(); });
    syncLink->sendInitialUpdate();
}

bool NimbraKnob::isSyncOn() const
{
    // Sync counts as on from a normalised value of 0.5 up.
    return syncParameter != nullptr && syncParameter->getValue() >= 0.5f;
}

bool NimbraKnob::hasValidTempo() const
{
    return hostBpm != nullptr && isValidHostTempo (hostBpm->load());
}

// Returns early when neither the sync state nor the exact BPM changed since the last call.
// Otherwise it disables the knob while synced and rebuilds the tooltip and value text for the new
// tempo.
void NimbraKnob::updateTempoSync()
{
    if (syncParameter == nullptr)
        return;

    const bool on = isSyncOn();
    const double bpm = hostBpm->load();
    if (on == synced && bpm == lastBpm)
        return;

    synced = on;
    lastBpm = bpm;
    setEnabled (! on);
    updateTooltip();
    repaint();
}

void NimbraKnob::updateTooltip()
{
    // valueText is refreshed here too, so paint only draws what was last computed.
    valueText = getValueText();
    const auto name = parameter.getName (100);

    if (isSyncOn())
    {
        if (! hasValidTempo())
        {
            setTooltip (name + ": waiting for host BPM.\n"
                               "Using the remembered free-running rate until host tempo is available.");
            return;
        }

        const double bpm = hostBpm->load();
        // Shows the rate tempoSyncedLfoRateHz gives for one beat at the host tempo, to three
        // decimals.
        setTooltip (name + ": 1 beat (" + juce::String (tempoSyncedLfoRateHz (bpm), 3) + " Hz)\n"
                    + "Synced to host " + juce::String (bpm, 1)
                    + " BPM. Turn SYNC off to adjust the free-running rate.");
        return;
    }

    setTooltip (name + ": " + parameter.getCurrentValueAsText() + "\nDrag to adjust. Shift-drag for fine control.");
}

// Tries four sources in order: sync text, the parameter table's own knob text, the part inside the
// first parenthesis of the parameter's text, then the normalised value as a percentage. For "Low
// (12 dB)" it returns "12 dB", and for "a (b" with no closing bracket it returns "b".
juce::String NimbraKnob::getValueText() const
{
    if (isSyncOn())
        return hasValidTempo() ? "1 BEAT" : "NO BPM";

    // A knob text of its own is made by the parameter table from the engine's number for v.
    const float v = parameter.getValue();
    if (const auto* row = findParameterRow (parameter.getParameterID());
        row != nullptr && row->toEngine != nullptr && row->knobText != nullptr)
        return row->knobText (row->toEngine (v));

    const auto text = parameter.getCurrentValueAsText();
    const int open = text.indexOfChar ('(');
    if (open >= 0)
    {
        const auto inside = text.substring (open + 1);
        const int close = inside.lastIndexOfChar (')');
        return close >= 0 ? inside.substring (0, close) : inside;
    }

    return juce::String ((double) (v * 100.0f)) + "%";
}

//==================================================================================================
void NimbraKnob::mouseDown (const juce::MouseEvent& e)
{
    // Fine mode is chosen at the press only, so pressing or releasing Shift mid-drag keeps the
    // current sensitivity.
    setMouseDragSensitivity (e.mods.isShiftDown() ? fineDragPixelsForFullRange : dragPixelsForFullRange);
    juce::Slider::mouseDown (e);
}

// Ignored while disabled, as when synced, or during a drag. Vertical scroll wins, and horizontal
// counts with its sign flipped. A deltaY of 0.1 moves 0.1 × 10 × range/200, half a percent of the
// range, or a tenth of that with Shift.
void NimbraKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || e.mods.isAnyMouseButtonDown())
        return;

    float delta = wheel.deltaY != 0.0f ? wheel.deltaY : -wheel.deltaX;
    if (wheel.isReversed)
        delta = -delta;

    const double step = (getMaximum() - getMinimum()) / 200.0;
    const double factor = e.mods.isShiftDown() ? 0.1 : 1.0;

    // The begin and end calls mark each wheel step as one complete change to the host.
    parameter.beginChangeGesture();
    setValue (getValue() + (double) delta * 10.0 * step * factor, juce::sendNotificationSync);
    parameter.endChangeGesture();
}

// band is 36 px, or the whole height if smaller. The caption takes up to 17 px of it and the value
// text the rest, so a tall knob gets 17 and 19 px. Tune and volume values draw in green, and all
// others in orange.
void NimbraKnob::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);

    const int band = juce::jmin (getHeight(), captionBand);
    const int labelHeight = juce::jmin (band, 17);

    g.setFont (boldFont (14.0f));
    g.setColour (juce::Colour (0xffd7d9df));
    g.drawText (label, juce::Rectangle<int> (0, getHeight() - band, getWidth(), labelHeight),
                juce::Justification::centred, true);

    const auto& id = parameter.getParameterID();
    drawCentredText (g, valueText,
                     { 0, getHeight() - band + labelHeight, getWidth(), band - labelHeight }, 12.0f,
                     id.startsWith ("tune") || id == "volume" ? NimbraColours::green : NimbraColours::orange);
}
