#pragma once

#include "editor/panel/TempDocumentFolder.h"
#include "plugin/NimbraProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The editor's options page, a 680 x 550 overlay: the tooltip and LFO-chart preferences, an
    optional audio-settings button and the whole user interface of the MIDI-controller mapping
    engine (learn, the Shift control, button modes, clearing, mapping files, device refresh).

    Message thread only. The panel edits the processor's preference atomics and the mapping engine
    directly; the engine's MIDI and audio threads meet these edits only through its atomic words.
    Its 100 ms timer runs for the panel's whole life and refreshes only while it is showing. */
class OptionsPanel : public juce::Component,
                     private juce::Timer
{
public:
    /** openAudioSettings: when not empty, an "Audio Settings..." button calls it. */
    OptionsPanel (NimbraProcessor& processor, std::function<void()> openAudioSettings);
    /** Cancels an armed learn; the scratch folder goes with the panel. */
    ~OptionsPanel() override;

    /** Brings every status control up to date from the processor and the mapping engine. */
    void refreshStatus();

    std::function<void()> onOptionsChanged; // after either preference toggle changed
    std::function<void()> onClose;          // "Done"

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The panel's own size, which the editor only ever shrinks to fit. */
    static constexpr int panelWidth = 680, panelHeight = 550;

private:
    friend struct OptionsPanelTestAccess;

    NimbraProcessor& processor;

    juce::ToggleButton tooltipsToggle { "Enable tooltips" };
    juce::ToggleButton lfoChartToggle { "Show LFO chart" };
    juce::TextButton audioSettingsButton { "Audio Settings..." };
    juce::ComboBox controlBox, deviceBox, behaviourBox, layerBox;
    juce::TextButton learnShiftButton { "Learn Shift" };
    juce::TextButton clearShiftButton { "Clear Shift" };
    juce::TextButton learnButton { "Learn" };
    juce::TextButton cancelLearnButton { "Cancel Learn" };
    juce::TextButton clearButton { "Clear" };
    juce::TextButton clearAllButton { "Clear All" };
    juce::TextButton saveButton { "Save Mappings..." };
    juce::TextButton loadButton { "Load Mappings..." };
    juce::TextButton refreshButton { "Refresh Devices" };
    juce::TextButton doneButton { "Done" };
    juce::Label titleLabel, mappingTitleLabel, controlCaption, deviceCaption, behaviourCaption;
    juce::Label bindingLabel, helpLabel, messageLabel, shiftCaption, shiftBindingLabel;
    juce::Array<juce::MidiDeviceInfo> devices;   // the inputs as listed in deviceBox, in item order
    /** The system's MIDI inputs as the device list reads them (a test lists its own). */
    std::function<juce::Array<juce::MidiDeviceInfo>()> listInputs { [] { return juce::MidiInput::getAvailableDevices(); } };
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::AlertWindow> replacePrompt;   // open while it asks before replacing a file
    /** The result of the user's last action in the panel (empty after a success, and once the
        panel closes); messageLabel shows it over the engine's device status until the next
        action or the closing replaces it. */
    juce::String actionMessage;
    TempDocumentFolder scratchFolder;

    void timerCallback() override;
    void visibilityChanged() override;

    /** Selection helpers: parameter index (valid 0..69), layer, behaviour, input. */
    int selectedParameter() const;
    bool shiftedLayer() const;
    juce::MidiDeviceInfo selectedInput() const;

    /** Opens the save or load chooser through the dialog launcher. */
    void chooseMappingFile (bool save);
    /** The chooser's answer (an empty file when cancelled): the extension rule, the question
        before replacing a file that only the added extension names, then useMappingFile. */
    void mappingFileChosen (juce::File file, bool save);
    void askBeforeReplacing (const juce::File& file);
    /** The engine's save or load (which carries the size rule), its result shown. */
    void useMappingFile (const juce::File& file, bool save);
    void makeLabel (juce::Label& label, const juce::String& text);
    void refreshDeviceList();
    void learn();
    void learnShift();
    /** Every user action in the panel ends here: its result replaces the previous one (a
        success clears it), and the status controls are brought up to date. */
    void showActionResult (const juce::Result& result = juce::Result::ok());
    void preferencesClicked();
    void selectionChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptionsPanel)
};
