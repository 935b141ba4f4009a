#pragma once

#include "editor/panel/OptionsPanel.h"
#include "editor/panel/PanelTable.h"
#include "editor/panel/PresetMenuController.h"
#include "editor/panel/TempDocumentFolder.h"
#include "editor/widgets/AboutPanel.h"
#include "editor/widgets/NimbraKnob.h"
#include "editor/widgets/NimbraLookAndFeel.h"
#include "editor/widgets/PanelCanvas.h"
#include "editor/widgets/SectionFrame.h"
#include "editor/widgets/SensorPad.h"
#include "editor/widgets/SignalDisplay.h"
#include "plugin/NimbraProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/** The instrument's editor: the 1240 x 1113 design panel on a canvas scaled to the window, the
    header with the preset menu and the host tempo, eight pads also played from the computer
    keyboard, the options and about overlays, and a 100 ms refresh that carries the processor's
    live values into the panel. Its ticks (refresh and display frames) also bring every control
    to its parameter's value (ParameterLink::pollAll), so that no control listens on the audio
    thread. Everything runs on the message thread; the editor never outlives
    its processor. */
class NimbraEditor : public juce::AudioProcessorEditor,
                     private juce::Timer
{
public:
    enum class Layout
    {
        desktop = 0,   // the design canvas scaled to the window width
        tablet = 1     // the same panel flowed onto a wider design in a scrolling viewport
    };

    NimbraEditor (NimbraProcessor& processor, Layout layout);
    ~NimbraEditor() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void resized() override;
    void parentHierarchyChanged() override;

    /** Shows the options overlay (created on first use), hiding the about panel. */
    void showOptions();

    static constexpr int designWidth = 1240;
    static constexpr int designHeight = 1113;
    static constexpr int numSections = panel::numSections;

private:
    void timerCallback() override;

    // Frame ------------------------------------------------------------------------------------
    void showAbout();
    void releaseAllPads();
    void applyUiPreferences();
    void refreshFromProcessor();
    void frameTick();
    void handBackToProcessorTimer();

    // Panel build and backdrop ------------------------------------------------------------------
    void buildPanel();
    juce::Component* placeInSection (int section, std::unique_ptr<juce::Component> control,
                                     juce::Rectangle<int> designRect);
    juce::Label* addCaption (int section, const juce::String& text, juce::Rectangle<int> designRect,
                             float fontHeight);
    void addSwitch (int section, const juce::String& parameterID, const juce::String& upLabel,
                    const juce::String& downLabel, juce::Rectangle<int> designRect, bool upState);
    NimbraKnob* addKnob (int section, const juce::String& parameterID, const juce::String& label,
                         juce::Rectangle<int> designRect, int diameter);
    juce::RangedAudioParameter* findParameter (const juce::String& parameterID);
    void toggleLatchAll();
    bool allVoicesLatched();   // "latch1" to "latch8" all at 0.5 or above
    void paintCanvas (juce::Graphics& g);
    void drawBackdrop (juce::Graphics& g);

    // Tablet layout -----------------------------------------------------------------------------
    void layoutTablet();

    //==============================================================================================
    std::function<void()> openAudioSettings;   // handed to the options panel; nothing assigns it
    NimbraProcessor& processorRef;
    NimbraLookAndFeel panelLookAndFeel;
    Layout layout;
    juce::Viewport tabletViewport;
    juce::Component viewportContent;
    PanelCanvas canvas;
    juce::Image backdropImage;                 // null until painted; dropped by every resized
    juce::String lastBpmText;
    int lastPeakStep = -1;
    std::unique_ptr<SectionFrame> sections[numSections];
    std::vector<std::unique_ptr<juce::Component>> panelControls;
    SensorPad* pads[8] {};
    bool keyHeld[8] {};
    PresetMenuController presets;              // the preset menu and its dialogs
    SignalDisplay* signalDisplay = nullptr;
    NimbraKnob* lfoRateKnobs[2] {};
    juce::TextButton* latchAllButton = nullptr;
    juce::Label* hostBpmLabel = nullptr;
    TempDocumentFolder scratchFolder;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<OptionsPanel> optionsPanel;
    std::unique_ptr<AboutPanel> aboutPanel;
    juce::Label* lfoChartCaption = nullptr;
    bool lfoChartShown = true;
    bool panelBuilt = false;

    // On screen, the display's frames (which wake the message thread anyway) carry the
    // processor's 33 ms work and its timer stands down; the refresh timer hands the work back when
    // the frames stop.
    std::unique_ptr<juce::VBlankAttachment> frameClock;
    bool framesDrive = false;
    double lastFrameMs = 0.0, nextProcessorWorkMs = 0.0;

    /** Tests reach the private parts through their own specialisation of this template. */
    template <typename Tag> friend struct NimbraEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraEditor)
};

/** The eleven section rectangles of the tablet design at design height `height` (at least 900),
    in section order. */
std::array<juce::Rectangle<int>, NimbraEditor::numSections> computeTabletSections (int height);

/** Reads a leading integer the way atoi does, after skipping white space; 0 without digits. */
int parseLeadingInt (const juce::String& text);

template <typename Tag> struct NimbraEditorTestAccess;
