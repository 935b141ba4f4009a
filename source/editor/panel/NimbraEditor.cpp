/*
 * The plug-in's editor window builds the panel and shows it in one of two layouts. Desktop scales
 * a fixed-size canvas uniformly with the window; tablet places the canvas in a scrolling viewport.
 * A 100 ms timer polls the processor for parameter values, preferences, pad levels, host tempo and
 * output peak. Display frames, when they arrive, run the processor's periodic work, and frameTick,
 * timerCallback and handBackToProcessorTimer share framesDrive and lastFrameMs to return that work
 * to the processor's own timer when frames stop. Digit keys and their shifted symbols press the
 * pads, and every path that loses focus or visibility releases them.
 */
#include "editor/panel/NimbraEditor.h"

#include "editor/panel/PanelTable.h"
#include "editor/widgets/ParameterLink.h"

namespace
{
    // Pad i is played by the digit '1' + i or by the shifted digit of a US keyboard.
    constexpr const char padSymbols[] = "!@#$%^&*";
    // Pad pressure from a key press; holding Shift gives the lighter value.
    constexpr float keyPressure = 0.75f;
    constexpr float lightKeyPressure = 0.35f;

    // Side of the square region repainted when the distortion section's peak lamp changes.
    constexpr int peakLampSize = 10;

    // While a text field has the focus, typed digits go to it and never to the pads.
    bool focusIsInTextEditor()
    {
        return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
    }
}

NimbraEditor::NimbraEditor (NimbraProcessor& p, Layout layoutToUse)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      layout (layoutToUse),
      presets (*this, p, panelLookAndFeel,
               { [this] { releaseAllPads(); }, [this] { showOptions(); }, [this] { showAbout(); } })
{
    canvas.setOpaque (true);
    // The canvas takes no clicks itself but lets its children have them.
    canvas.setInterceptsMouseClicks (false, true);

    setOpaque (true);
    setLookAndFeel (&panelLookAndFeel);
    setWantsKeyboardFocus (true);

    if (layout == Layout::desktop)
    {
        addAndMakeVisible (canvas);
    }
    else
    {
        addAndMakeVisible (tabletViewport);
        tabletViewport.setComponentID ("tabletViewport");
        viewportContent.addAndMakeVisible (canvas);
        tabletViewport.setViewedComponent (&viewportContent, false);
        // Drags never scroll, so a drag on a pad or knob stays with that control, and only a
        // vertical scroll bar is shown.
        tabletViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
        tabletViewport.setScrollBarsShown (true, false);
    }

    canvas.painter = [this] (juce::Graphics& g) { paintCanvas (g); };

    buildPanel();
    // resized() does nothing until this flag is set, and applyUiPreferences uses it to re-run the
    // tablet layout, so it must follow buildPanel and come before both.
    panelBuilt = true;

    applyUiPreferences();

    if (layout == Layout::desktop)
    {
        setResizable (true, true);
        setResizeLimits (600, 539, 1600, 1436);
        // The constrainer keeps the design aspect ratio. The limits follow the 1000 x 898 default:
        // 600 x 0.898 rounds to 539, and 1600 x 0.898 = 1436.8.
        if (auto* limits = getConstrainer())
            limits->setFixedAspectRatio ((double) designWidth / (double) designHeight);
        setSize (1000, 898);
    }
    else
    {
        setResizable (true, false);
        setResizeLimits (320, 240, 4096, 4096);
        setSize (1180, 820);
    }

    startTimer (100);
    // Its callback is frameTick, which takes the processor's periodic work over from the
    // processor's timer.
    frameClock = std::make_unique<juce::VBlankAttachment> (this, [this] { frameTick(); });
}

NimbraEditor::~NimbraEditor()
{
    // The frame clock goes first so no frameTick runs during teardown. The processor then gets its
    // own timer back, and the LFO display feed is turned off.
    frameClock.reset();
    handBackToProcessorTimer();
    stopTimer();
    processorRef.setLfoDisplayEnabled (false);

    optionsPanel.reset();
    aboutPanel.reset();
    tooltipWindow.reset();
    presets.closeDialogs();

    // A held pad ends its host gesture while its parameter link still exists.
    releaseAllPads();
    // Nulling the pads before the controls are destroyed lets a later releaseAllPads skip them.
    for (auto*& pad : pads)
        pad = nullptr;

    for (auto& control : panelControls)
        control.reset();
    panelControls.clear();

    // The viewport is unhooked and the look-and-feel cleared before the members they point at are
    // destroyed.
    tabletViewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

//==================================================================================================
void NimbraEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a0a0c));
}

void NimbraEditor::resized()
{
    if (! panelBuilt)
        return;

    if (aboutPanel != nullptr)
        aboutPanel->setBounds (getLocalBounds());

    if (optionsPanel != nullptr)
    {
        // Shrunk to fit a small window, never enlarged, always centred.
        constexpr auto panelWidth = (float) OptionsPanel::panelWidth, panelHeight = (float) OptionsPanel::panelHeight;
        optionsPanel->setBounds (0, 0, (int) panelWidth, (int) panelHeight);
        // s = min(1, (W - 40) / panelWidth, (H - 40) / panelHeight) leaves at least a 20 px margin
        // on each side. The translation centres the scaled panel: x = (W - panelWidth * s) / 2.
        const float s = juce::jmin (1.0f, ((float) getWidth() - 40.0f) / panelWidth,
                                    ((float) getHeight() - 40.0f) / panelHeight);
        optionsPanel->setTransform (juce::AffineTransform::scale (s).translated (
            ((float) getWidth() - panelWidth * s) / 2.0f, ((float) getHeight() - panelHeight * s) / 2.0f));
    }

    // The cached backdrop is dropped so the next paint renders it at the new size.
    backdropImage = {};

    if (layout == Layout::tablet)
    {
        layoutTablet();
        return;
    }

    canvas.setBounds (0, 0, designWidth, designHeight);
    // The canvas keeps its design size and is scaled by width alone; the fixed aspect ratio keeps
    // the height in step.
    canvas.setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) designWidth));
}

//==================================================================================================
void NimbraEditor::timerCallback()
{
    // A window that goes away takes its frames along without telling its components.
    if (framesDrive && juce::Time::getMillisecondCounterHiRes() - lastFrameMs > 150.0)
        handBackToProcessorTimer();

    if (! isShowing())
    {
        processorRef.setLfoDisplayEnabled (false);
        return;
    }

    // On desktop, losing the keyboard focus, and in any layout, losing the foreground, releases
    // the pads so a key released elsewhere does not leave a pad held.
    if ((layout == Layout::desktop && ! hasKeyboardFocus (true)) || ! juce::Process::isForegroundProcess())
        releaseAllPads();

    refreshFromProcessor();
}

void NimbraEditor::frameTick()
{
    if (getPeer() == nullptr)
    {
        // JUCE keeps a component's frame callbacks on its last window after it leaves it.
        handBackToProcessorTimer();
        return;
    }

    ParameterLink::pollAll();

    const double now = juce::Time::getMillisecondCounterHiRes();
    // Half the gap since the last frame, clamped to 25 ms so a long stall cannot push the work
    // early by more than that.
    const double halfFrame = juce::jlimit (0.0, 25.0, (now - lastFrameMs) / 2.0);
    lastFrameMs = now;

    if (! framesDrive)
    {
        // The first frame after a hand-back only takes over: the processor's timer stands down and
        // the work is first due one period later.
        framesDrive = true;
        processorRef.standDownTimer (true);
        nextProcessorWorkMs = now + NimbraProcessor::timerWorkPeriodMs;
        return;
    }

    // The work runs on the frame nearest its due time, so that its 33 ms period holds on average
    // whatever the display's frame rate.
    if (now + halfFrame >= nextProcessorWorkMs)
    {
        // The next due time advances by one period. The max stops a backlog after a stall: with
        // frames every 16.7 ms, work due at 100 ms runs on the frame at 92 ms, and the next is due
        // at 133 ms. After a 200 ms stall, though, it is due at now + period - 25, not at a time
        // already past.
        nextProcessorWorkMs = juce::jmax (nextProcessorWorkMs + NimbraProcessor::timerWorkPeriodMs,
                                          now + NimbraProcessor::timerWorkPeriodMs - halfFrame);
        processorRef.runTimerWork();
    }
}

void NimbraEditor::handBackToProcessorTimer()
{
    // A guard so the processor's timer is resumed once per takeover.
    if (! framesDrive)
        return;
    framesDrive = false;
    processorRef.standDownTimer (false);
}

void NimbraEditor::parentHierarchyChanged()
{
    // Leaving the window ends the frames, perhaps for good: the processor's timer takes over
    // until they return.
    if (getPeer() == nullptr)
        handBackToProcessorTimer();
}

void NimbraEditor::refreshFromProcessor()
{
    // Also polled here, so values reach the controls when no frames arrive.
    ParameterLink::pollAll();
    applyUiPreferences();

    for (auto* knob : lfoRateKnobs)
        knob->updateTempoSync();

    presets.updatePresetSelection();

    for (auto* pad : pads)
        pad->pollLevel();

    if (lfoChartShown)
        signalDisplay->push (juce::jlimit (-1.0f, 1.0f, processorRef.getLfoDisplayValue()));

    // The button's label follows whether every voice is latched.
    latchAllButton->setButtonText (allVoicesLatched() ? "RELEASE ALL VOICES" : "LATCH ALL VOICES");

    const double bpm = processorRef.hostBpm.load (std::memory_order_relaxed);
    const juce::String bpmText = bpm > 0.0 ? "HOST: " + juce::String (bpm, 1) + " BPM" : juce::String ("HOST: -- BPM");
    // The label is set only on a change, so a steady tempo causes no repaint.
    if (bpmText != lastBpmText)
    {
        lastBpmText = bpmText;
        hostBpmLabel->setText (bpmText, juce::dontSendNotification);
    }

    const float peak = processorRef.outputPeak.load (std::memory_order_relaxed);
    // Quantises the peak for the lamp: above 0.99 it is 128 (clipping); otherwise round(clamp(3 x
    // peak, 0.15, 1) x 127), so 0.2 gives 76 and anything up to 0.05 gives 19. Only a change of
    // step repaints the lamp's 10 px square.
    const int step = peak > 0.99f ? 128 : juce::roundToInt (juce::jlimit (0.15f, 1.0f, 3.0f * peak) * 127.0f);
    if (step != lastPeakStep)
    {
        lastPeakStep = step;
        auto& distortion = *sections[0];
        distortion.getProperties().set ("outputPeak", (double) peak);
        distortion.repaint (juce::Rectangle<int> (distortion.getWidth() - 28, 16, peakLampSize, peakLampSize)
                                .getIntersection (distortion.getLocalBounds()));
    }
}

void NimbraEditor::applyUiPreferences()
{
    const bool tooltips = processorRef.tooltipsEnabled.load();
    // One tooltip window with a 500 ms delay, created when the preference is switched on and
    // destroyed when it is switched off.
    if (tooltips && tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 500);
    else if (! tooltips)
        tooltipWindow.reset();

    const bool chart = processorRef.lfoChartVisible.load();
    if (chart != lfoChartShown)
    {
        lfoChartShown = chart;
        signalDisplay->setVisible (chart);
        lfoChartCaption->setVisible (chart);

        if (chart)
            signalDisplay->restart (processorRef.getLfoDisplayValue());

        // Showing the chart changes the LFO rate knobs' size and position. The new bounds are made
        // relative to the LFO section's origin and stored as properties beside the knobs'
        // diameter.
        const auto geometry = panel::rateKnobGeometry (chart);
        const auto origin = panel::sections[panel::lfoSection].bounds.getPosition();
        for (auto& control : panelControls)
        {
            const auto id = control->getComponentID();
            if (id != "lfofreqa" && id != "lfofreqb")
                continue;

            const auto bounds = (id == "lfofreqa" ? geometry.freqA : geometry.freqB) - origin;
            control->getProperties().set ("diameter", geometry.diameter);
            control->getProperties().set ("designDiameter", geometry.diameter);
            control->setBounds (bounds);
            control->getProperties().set ("designBounds", bounds.toString());
            control->repaint();
        }

        if (panelBuilt && layout == Layout::tablet)
            resized();
    }

    // Set on every call, so the processor's LFO feed follows the preference even when the chart
    // did not toggle.
    processorRef.setLfoDisplayEnabled (chart);
}

//==================================================================================================
bool NimbraEditor::keyPressed (const juce::KeyPress& key)
{
    if (aboutPanel != nullptr && aboutPanel->isVisible())
    {
        // While the about panel is up, only Escape is taken (it closes the panel); every other key
        // is left to the host.
        if (key.getKeyCode() != juce::KeyPress::escapeKey)
            return false;
        aboutPanel->setVisible (false);
        if (aboutPanel->onClose)
            aboutPanel->onClose();
        return true;
    }

    // Keys pass to the host when options are open, a text field has the focus, or Ctrl or Alt is
    // held.
    if ((optionsPanel != nullptr && optionsPanel->isVisible()) || focusIsInTextEditor()
        || key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown())
        return false;

    const int code = key.getKeyCode();
    int index = -1;
    // '3' or '#' both give index 2.
    for (int i = 0; i < 8 && index < 0; ++i)
        if (code == '1' + i || code == padSymbols[i])
            index = i;
    if (index < 0)
        return false;

    keyHeld[index] = true;
    pads[index]->setKeyPressure (key.getModifiers().isShiftDown() ? lightKeyPressure : keyPressure);
    return true;
}

bool NimbraEditor::keyStateChanged (bool)
{
    bool anyHeld = false;
    for (int i = 0; i < 8; ++i)
    {
        if (! keyHeld[i])
            continue;
        anyHeld = true;

        // A pad is released when its digit and its symbol are both up, or when the focus has moved
        // to a text field.
        if (focusIsInTextEditor()
            || ! (juce::KeyPress::isKeyCurrentlyDown ('1' + i) || juce::KeyPress::isKeyCurrentlyDown (padSymbols[i])))
        {
            keyHeld[i] = false;
            pads[i]->setKeyPressure (0.0f);
        }
    }
    // True while any pad key was held on entry, so those key changes are reported as handled.
    return anyHeld;
}

void NimbraEditor::focusLost (FocusChangeType)
{
    if (layout == Layout::desktop)
        releaseAllPads();
}

void NimbraEditor::focusOfChildComponentChanged (FocusChangeType)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool inTextEditor = dynamic_cast<juce::TextEditor*> (focused) != nullptr;
    const bool outside = focused == nullptr || (focused != this && ! isParentOf (focused));

    // Any layout releases the pads when a text field takes the focus; desktop also does when the
    // focus leaves the editor.
    if (inTextEditor || (layout == Layout::desktop && outside))
        releaseAllPads();
}

void NimbraEditor::visibilityChanged()
{
    processorRef.setLfoDisplayEnabled (isShowing() && processorRef.lfoChartVisible.load());
    if (isShowing())
        ParameterLink::pollAll();   // what changed while hidden shows at once
    if (! isVisible())
        releaseAllPads();
}

//==================================================================================================
void NimbraEditor::showOptions()
{
    releaseAllPads();
    if (aboutPanel != nullptr)
        aboutPanel->setVisible (false);

    if (optionsPanel == nullptr)
    {
        optionsPanel = std::make_unique<OptionsPanel> (processorRef, openAudioSettings);
        // Each options change is applied at once.
        optionsPanel->onOptionsChanged = [this] { applyUiPreferences(); };
        optionsPanel->onClose = [this]
        {
            optionsPanel->setVisible (false);
            // The editor takes the focus back so digit keys play the pads again.
            grabKeyboardFocus();
        };
        addChildComponent (*optionsPanel);
    }

    // Created once and reused. The status is refreshed on every show, and the resized() below
    // sizes and centres the panel.
    optionsPanel->refreshStatus();
    optionsPanel->setVisible (true);
    optionsPanel->toFront (true);
    resized();
}

void NimbraEditor::showAbout()
{
    releaseAllPads();
    if (optionsPanel != nullptr)
        optionsPanel->setVisible (false);
    // Opening about cancels any MIDI learn in progress.
    processorRef.midiMapping.cancelLearn();

    if (aboutPanel == nullptr)
    {
        aboutPanel = std::make_unique<AboutPanel>();
        aboutPanel->onClose = [this] { grabKeyboardFocus(); };
        addChildComponent (*aboutPanel);
    }

    aboutPanel->setBounds (getLocalBounds());
    aboutPanel->setVisible (true);
    aboutPanel->toFront (true);
}

void NimbraEditor::releaseAllPads()
{
    for (auto& held : keyHeld)
        held = false;
    // Pads can be null, since the destructor nulls them.
    for (auto* pad : pads)
        if (pad != nullptr)
            pad->releaseAll();
}
