/*
 * Turns pointer and key presses into a voice's sensor parameter, and draws the pad from the
 * parameters rather than from the presses. Each mouse pointer holds one touch slot in a fixed
 * array, and the editor supplies a separate key pressure. The larger of the strongest slot and the
 * key pressure goes to sensorLink inside a single gesture, which opens when the output rises above
 * 0 and closes when it falls back to 0. Values come back through the two links' callbacks, which
 * set sensorValue and latched and repaint, so automation shows too. pollLevel quantises the audio
 * thread's level and repaints only when its step moves. The perforated texture is drawn once per
 * resize.
 */
#include "editor/widgets/SensorPad.h"

#include "editor/widgets/DrawingHelpers.h"

namespace
{
    const juce::Colour lightAccent { 0xffffb45e };
    constexpr float pressPressure = 0.75f;
    constexpr float lightPressPressure = 0.35f;   // Shift at the press
    // dragPointer maps the vertical position into 0.2..1, so a held, dragged touch never reads as
    // a release.
    constexpr float minimumDragPressure = 0.2f;   // a held touch never falls below this
    constexpr int levelSteps = 128;               // resolution at which level changes cause repaints

    // Perforation pitch and layout of the pad texture, in px.
    constexpr float holePitch = 3.5f;
    // Holes are laid only while their offset stays this far inside the surface.
    constexpr float holeEdgeClearance = 9.0f;

    // Painting texts, made once.
    const juce::String latchText ("L"), latchedText ("LATCHED"), touchText ("TOUCH"), soundingText ("SOUNDING"),
                       idleText ("IDLE");
}

// The links' callbacks capture this. The initial updates are sent at the end of the body, once
// every member exists.
SensorPad::SensorPad (juce::RangedAudioParameter& sensor, juce::RangedAudioParameter& latch,
                      const std::atomic<float>& levelSource, int number)
    : level (levelSource),
      padNumber (number),
      sensorLink (sensor, [this] (float v) { sensorChanged (v); }),
      latchLink (latch, [this] (float v) { latchChanged (v); }),
      numberText (number)
{
    // The pad is cached as an image; each repaint redraws it.
    setBufferedToImage (true);
    setName ("Sensor " + juce::String (padNumber));
    setComponentID (sensor.getParameterID());
    setTitle (getName());
    getProperties().set ("parameterID", sensor.getParameterID());
    getProperties().set ("latchParameterID", latch.getParameterID());
    setTooltip ("Click or key " + juce::String (padNumber)
                + ": touch. Shift: light touch. Drag vertically: pressure. L button or Right/Option-click: latch.");

    // Both callbacks run here with the current values, so sensorValue and latched match the
    // parameters before the first paint.
    sensorLink.sendInitialUpdate();
    latchLink.sendInitialUpdate();
}

SensorPad::~SensorPad()
{
    // If a gesture is still open, the 0 is sent and the gesture closed before the links go away.
    releaseAll();
}

//==================================================================================================
void SensorPad::releaseAll()
{
    // The pressures are zeroed directly, not recomputed, so updateOutput sees an output of 0.
    for (auto& slot : touches)
        slot = {};
    touchPressure = 0.0f;
    keyPressure = 0.0f;
    updateOutput();
}

void SensorPad::setKeyPressure (float pressure)
{
    keyPressure = pressure;
    updateOutput();
}

void SensorPad::updateOutput()
{
    // For example, a touch of 0.35 and a key of 0.75 give an output of 0.75.
    const float output = juce::jmax (touchPressure, keyPressure);

    // A gesture opens on the first positive output. While it is open every call sets the value,
    // and a final 0 is set before endGesture, so the return to zero lies inside the gesture. An
    // output of 0 with no gesture open sends nothing.
    if (output > 0.0f && ! gestureActive)
    {
        sensorLink.beginGesture();
        gestureActive = true;
    }

    if (gestureActive)
    {
        sensorLink.setValueAsPartOfGesture (output);
        if (output <= 0.0f)
        {
            sensorLink.endGesture();
            gestureActive = false;
        }
    }
}

void SensorPad::recomputePressure()
{
    touchPressure = 0.0f;
    // Free slots hold 0, so they never raise the maximum.
    for (const auto& slot : touches)
        if (slot.pressure > touchPressure)
            touchPressure = slot.pressure;

    updateOutput();
}

void SensorPad::sensorChanged (float value)
{
    sensorValue = value;
    repaint();
}

void SensorPad::latchChanged (float value)
{
    // The latch counts as on at 0.5 and above.
    latched = value >= 0.5f;
    repaint();
}

//==================================================================================================
void SensorPad::pressPointer (int sourceIndex, bool lightTouch)
{
    for (auto& slot : touches)
    {
        // The first slot that is free or already belongs to this pointer takes the press: 0.35
        // with Shift, 0.75 otherwise.
        if (slot.sourceIndex == -1 || slot.sourceIndex == sourceIndex)
        {
            slot = { sourceIndex, lightTouch ? lightPressPressure : pressPressure };
            break;
        }
    }
    // With all slots held by other pointers the press is ignored.
    recomputePressure();
}

void SensorPad::dragPointer (int sourceIndex, float y)
{
    const float t = (float) topMargin(), s = (float) span();
    // The ratio is 1 at the top of the span and 0 at its bottom or below. With tabletMode off and
    // a height of 158, t is 28 and s is 100, so y = 78 gives a ratio of 0.5 and a pressure of 0.2
    // + 0.8 × 0.5 = 0.6.
    const float ratio = juce::jlimit (0.0f, 1.0f, (s + t - y) / s);

    // Only this pointer's slot changes. A pointer whose press toggled the latch, or found no free
    // slot, has no slot, so its drags and release change nothing.
    for (auto& slot : touches)
        if (slot.sourceIndex == sourceIndex)
            slot.pressure = minimumDragPressure + (1.0f - minimumDragPressure) * ratio;

    recomputePressure();
}

void SensorPad::releasePointer (int sourceIndex)
{
    for (auto& slot : touches)
        if (slot.sourceIndex == sourceIndex)
            slot = {};

    recomputePressure();
}

void SensorPad::mouseDown (const juce::MouseEvent& e)
{
    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        if (editor->isShowing())
            editor->grabKeyboardFocus();   // so the digit keys keep playing the pads

    // The toggle is based on latched, which mirrors the parameter. Such a press never touches the
    // pad.
    if (e.mods.isRightButtonDown() || e.mods.isAltDown() || getLatchBox().contains (e.position.toInt()))
    {
        latchLink.setValueAsCompleteGesture (latched ? 0.0f : 1.0f);
        return;
    }

    pressPointer (e.source.getIndex(), e.mods.isShiftDown());
}

void SensorPad::mouseDrag (const juce::MouseEvent& e)
{
    dragPointer (e.source.getIndex(), e.position.y);
}

void SensorPad::mouseUp (const juce::MouseEvent& e)
{
    releasePointer (e.source.getIndex());
}

//==================================================================================================
juce::Rectangle<int> SensorPad::getLatchBox() const
{
    // The box depends on tabletMode; both mouseDown and paint use it.
    return tabletMode ? juce::Rectangle<int> (getWidth() - 48, 2, 44, 36)
                      : juce::Rectangle<int> (getWidth() - 27, 9, 18, 18);
}

juce::Rectangle<float> SensorPad::surface() const noexcept
{
    // The surface is inset 10 px at each side and starts 4 px below the top margin. jmax keeps a
    // small pad's size non-negative.
    return { 10.0f, (float) topMargin() + 4.0f, (float) juce::jmax (0, getWidth() - 20),
             (float) juce::jmax (0, span() - 8) };
}

bool SensorPad::pollLevel()
{
    // The level is quantised to 0..128 steps, so 0.5 gives 64. lastLevelStep starts at -1, so the
    // first poll always counts as a change.
    const int step = juce::roundToInt (juce::jlimit (0.0f, 1.0f, level.load (std::memory_order_relaxed))
                                       * (float) levelSteps);
    if (step == lastLevelStep)
        return false;

    const int oldStep = lastLevelStep;
    lastLevelStep = step;

    // While the pad is lit at least as brightly as the level, only the meter changes.
    const bool litByPressure = sensorValue > 0.0f
                            && juce::roundToInt (sensorValue * (float) levelSteps) >= juce::jmax (oldStep, step);
    if (latched || litByPressure)
        repaint (7, getHeight() - 32, getWidth() - 14, 9);
    else
        repaint();

    return true;
}

void SensorPad::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float t = (float) topMargin();
    const auto surf = surface();
    const auto orange = NimbraColours::orange;

    const float lvl = juce::jlimit (0.0f, 1.0f, level.load (std::memory_order_relaxed));
    const bool active = latched || sensorValue > 0.0f;
    // A latched pad always glows fully. Otherwise the glow follows whichever is brighter, the
    // level or the pressure.
    const float intensity = latched ? 1.0f : juce::jlimit (0.0f, 1.0f, juce::jmax (lvl, sensorValue));

    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1));
    g.setColour (juce::Colour (0xff08090a));
    g.fillRoundedRectangle (body, 7.0f);
    g.setColour (active ? juce::Colour (0x99ff9829) : juce::Colour (0xff2d2f33));
    g.drawRoundedRectangle (body, 7.0f, 1.0f);

    drawCentredText (g, numberText, { 8, 9, 20, 18 }, 13.0f, juce::Colour (0xffd2d5d9));

    const auto latchBox = getLatchBox();
    g.setColour (latched ? orange : juce::Colour (0xff25272b));
    g.fillRoundedRectangle (latchBox.toFloat(), 3.0f);
    drawCentredText (g, latchText, latchBox, 11.0f, latched ? juce::Colour (0xff151515) : juce::Colour (0xff989ca3));

    if (intensity > 0.01f)
    {
        g.setColour (orange.withAlpha (intensity * 0.045f));
        g.fillRoundedRectangle (6.0f, t, juce::jmax (0.0f, surf.getWidth() + 8.0f),
                                juce::jmax (0.0f, surf.getHeight() + 8.0f), 11.0f);
        g.setColour (orange.withAlpha (intensity * 0.09f));
        g.fillRoundedRectangle (8.0f, t + 2.0f, juce::jmax (0.0f, surf.getWidth() + 4.0f),
                                juce::jmax (0.0f, surf.getHeight() + 4.0f), 9.0f);
    }

    // The colour just set carries an alpha that drawImage would apply, so the opacity is reset to
    // draw the texture opaque.
    g.setOpacity (1.0f);
    if (padTexture.isValid())
        g.drawImage (padTexture, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    // The orange fill covers the texture in proportion to intensity: at 0 the bare texture shows,
    // at 1 it is hidden.
    g.setColour (orange.withAlpha (intensity));
    g.fillRoundedRectangle (surf, 8.0f);

    g.setColour (lightAccent.withAlpha (0.8f * intensity));
    g.drawRoundedRectangle (10.5f, t + 4.5f, juce::jmax (0.0f, surf.getWidth() - 1.0f),
                            juce::jmax (0.0f, surf.getHeight() - 1.0f), 8.0f, 1.0f);

    g.setColour (juce::Colour (0xff1c1e20));
    g.fillRoundedRectangle (9.0f, (float) (h - 30), (float) (w - 18), 5.0f, 2.5f);
    g.setColour (orange);
    g.fillRoundedRectangle (9.0f, (float) (h - 30), juce::jmax (0.0f, (float) (w - 18) * lvl), 5.0f, 2.5f);

    // The state text has a fixed priority: latched, then touch, then sounding (level above 0.01),
    // then idle.
    const auto& state = latched ? latchedText : sensorValue > 0.0f ? touchText : lvl > 0.01f ? soundingText : idleText;
    drawCentredText (g, state, { 0, h - 21, w, 14 }, 11.0f, active ? orange : juce::Colour (0xff71767c));
}

void SensorPad::resized()
{
    const int w = getWidth(), h = getHeight();
    // With no area the texture is dropped, and paint skips it.
    if (w < 1 || h < 1)
    {
        padTexture = {};
        return;
    }

    // The image is twice the pad's size, and the scale transform lets the drawing below use pad
    // coordinates.
    padTexture = juce::Image (juce::Image::ARGB, 2 * w, 2 * h, true);
    juce::Graphics g (padTexture);
    g.addTransform (juce::AffineTransform::scale (2.0f));

    const float t = (float) topMargin();
    const auto surf = surface();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff493d30), 10.0f, t + 4.0f, juce::Colour (0xff211c18),
                                             surf.getWidth() + 10.0f, t + 4.0f + surf.getHeight(), false));
    g.fillRoundedRectangle (surf, 8.0f);

    // Each pad gets its own dot pattern through padNumber.
    for (int r = 0; (float) r * holePitch < surf.getHeight() - holeEdgeClearance; ++r)
    {
        for (int c = 0; (float) c * holePitch < surf.getWidth() - holeEdgeClearance; ++c)
        {
            // The seed depends only on the pad, row and column, so every resize draws the same
            // pattern. Sizes run from 0.8 to 1.28 and darkness from 0.26 to 0.41. For pad 1, row
            // 0, column 0 the seed is 53: 53 % 5 = 3 gives a size of 1.16, and 53 % 7 = 4 gives a
            // darkness of 0.36.
            const auto seed = (juce::uint32) padNumber * 53u + 197u * (juce::uint32) r + 101u * (juce::uint32) c;
            // Odd rows are shifted by 1.1 px, which staggers the holes.
            const float x = (float) c * holePitch + 14.5f + ((r & 1) != 0 ? 1.1f : 0.0f);
            const float y = t + 8.5f + (float) r * holePitch;
            const float size = (float) (seed % 5) * 0.12f + 0.8f;
            const float darkness = (float) (seed % 7) * 0.025f + 0.26f;

            g.setColour (juce::Colours::black.withAlpha (darkness));
            g.fillEllipse (x, y, size, size);
            g.setColour (juce::Colour (0x26b6a083));
            // Each hole gets a thin lighter strip 1 px below it.
            g.fillEllipse (x, y + 1.0f, size, 0.55f);
        }
    }

    g.setColour (juce::Colour (0xa679644b));
    g.drawRoundedRectangle (10.5f, t + 4.5f, juce::jmax (0.0f, surf.getWidth() - 1.0f),
                            juce::jmax (0.0f, surf.getHeight() - 1.0f), 8.0f, 1.0f);
}

juce::String SensorPad::getTooltip()
{
    // The value is shown as a percentage with one decimal, so 0.6 reads "60.0 %". The set tooltip
    // follows on the next line.
    return "Sensor " + juce::String (padNumber) + ": " + juce::String (sensorValue * 100.0f, 1) + " %"
         + (latched ? " (latched at full pressure)" : "") + "\n" + juce::SettableTooltipClient::getTooltip();
}
