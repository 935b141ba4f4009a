/*
 * Shows the options overlay: two interface preference toggles, an optional audio settings button,
 * and MIDI mapping controls to pick a parameter, layer, input and CC behaviour, learn or clear
 * bindings, and save or load them as files. Each action forwards to processor.midiMapping or
 * processor.setUiPreferences and then calls showActionResult, which keeps the result's error text
 * and runs refreshStatus. refreshStatus, also run every 100 ms while the panel is showing, pulls
 * the engine's state back into the toggles, behaviour box, binding labels, learn buttons and
 * message line. Changing a selection, refreshing devices, choosing a file, closing or destroying
 * the panel each cancel any learn in progress.
 */
#include "editor/panel/OptionsPanel.h"

#include "editor/panel/DialogLauncher.h"
#include "editor/widgets/DrawingHelpers.h"

namespace
{
    const juce::String hostMidiItem = "Host MIDI / standalone routing";
    const juce::String mappingExtension = ParameterMidiMapping::fileExtension;
    const juce::String extensionMessage = "Use the " + mappingExtension + " filename extension.";

    /** The name between typographic quotes, as the prompts show it. */
    juce::String quoted (const juce::String& name)
    {
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + name + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
    }
}

OptionsPanel::OptionsPanel (NimbraProcessor& p, std::function<void()> openAudioSettings)
    : processor (p)
{
    setComponentID ("options");
    setOpaque (true);
    setWantsKeyboardFocus (true);

    makeLabel (titleLabel, "OPTIONS");
    makeLabel (mappingTitleLabel, "MIDI MAPPING");
    makeLabel (controlCaption, "Control");
    makeLabel (deviceCaption, "MIDI input");
    makeLabel (behaviourCaption, "CC behavior");
    makeLabel (shiftCaption, "Shift");
    makeLabel (shiftBindingLabel, "Unmapped");
    makeLabel (bindingLabel, "Unmapped");
    makeLabel (messageLabel, "");
    makeLabel (helpLabel, "Select input, Learn Shift, then press a momentary note/CC button (optional).\n"
                          "Choose layer/control and CC behavior, then Learn. Dials/faders use pickup.");
    titleLabel.setFont (boldFont (22.0f));
    mappingTitleLabel.setFont (boldFont (18.0f));
    helpLabel.setFont (plainFont (11.0f));

    // audioSettingsButton is left out here; it is added below only when a callback exists, though
    // resized still positions it.
    for (auto* c : std::initializer_list<juce::Component*> {
             &tooltipsToggle, &lfoChartToggle, &controlBox, &deviceBox, &behaviourBox, &layerBox,
             &learnShiftButton, &clearShiftButton, &learnButton, &cancelLearnButton, &clearButton,
             &clearAllButton, &saveButton, &loadButton, &refreshButton, &doneButton })
        addAndMakeVisible (c);

    tooltipsToggle.setComponentID ("enableTooltips");
    lfoChartToggle.setComponentID ("showLfoChart");
    audioSettingsButton.setComponentID ("audioSettings");
    controlBox.setComponentID ("mappingControl");
    deviceBox.setComponentID ("mappingDevice");
    behaviourBox.setComponentID ("mappingBehaviour");
    layerBox.setComponentID ("mappingLayer");
    learnShiftButton.setComponentID ("mappingLearnShift");
    clearShiftButton.setComponentID ("mappingClearShift");
    learnButton.setComponentID ("mappingLearn");
    clearButton.setComponentID ("mappingClear");
    shiftBindingLabel.setComponentID ("mappingShiftBinding");

    if (openAudioSettings != nullptr)
    {
        // The callback is moved into the lambda, so the button keeps it alive; showActionResult
        // runs first to clear the previous message before the settings open.
        audioSettingsButton.onClick = [this, open = std::move (openAudioSettings)] {
            showActionResult();
            open();
        };
        addAndMakeVisible (audioSettingsButton);
    }

    layerBox.addItem ("Normal layer", 1);
    layerBox.addItem ("Shifted layer", 2);
    layerBox.setSelectedId (1, juce::dontSendNotification);
    behaviourBox.addItem ("Dial/fader (pickup)", 1);
    behaviourBox.addItem ("Button (toggle)", 2);
    // Item IDs are parameter index + 1 because ComboBox IDs must be nonzero; selectedParameter
    // subtracts it back, giving -1 when nothing is selected.
    for (int i = 0; i < ParamIndex::numParameters; ++i)
        controlBox.addItem (processor.parameters.getParameter (parameterIds[(size_t) i])->getName (100), i + 1);
    controlBox.setSelectedId (1, juce::dontSendNotification);

    tooltipsToggle.onClick = [this] { preferencesClicked(); };
    lfoChartToggle.onClick = [this] { preferencesClicked(); };
    controlBox.onChange = [this] { selectionChanged(); };
    layerBox.onChange = [this] { selectionChanged(); };
    deviceBox.onChange = [this] { selectionChanged(); };
    // ID 2 asks for button mode on the chosen parameter and layer; if the engine does not take it,
    // the next refreshStatus puts the box back to what isButtonMode reports.
    behaviourBox.onChange = [this] {
        processor.midiMapping.setButtonMode (selectedParameter(), behaviourBox.getSelectedId() == 2, shiftedLayer());
        showActionResult();
    };
    learnShiftButton.onClick = [this] { learnShift(); };
    clearShiftButton.onClick = [this] {
        processor.midiMapping.clearShift();
        showActionResult();
    };
    learnButton.onClick = [this] { learn(); };
    cancelLearnButton.onClick = [this] {
        processor.midiMapping.cancelLearn();
        showActionResult();
    };
    clearButton.onClick = [this] {
        processor.midiMapping.clearBinding (selectedParameter(), shiftedLayer());
        showActionResult();
    };
    clearAllButton.onClick = [this] {
        processor.midiMapping.clearAll();
        showActionResult();
    };
    saveButton.onClick = [this] { chooseMappingFile (true); };
    loadButton.onClick = [this] { chooseMappingFile (false); };
    // Rebuilds the device list, keeping the selected input by identifier, before asking the engine
    // to refresh its own inputs.
    refreshButton.onClick = [this] {
        processor.midiMapping.cancelLearn();
        refreshDeviceList();
        processor.midiMapping.refreshInputs();
        showActionResult();
    };
    doneButton.onClick = [this] {
        processor.midiMapping.cancelLearn();
        showActionResult();
        if (onClose != nullptr)
            onClose();
    };

    // The device list exists before refreshStatus reads it, and the 100 ms timer starts only once
    // every control is set up.
    refreshDeviceList();
    refreshStatus();
    setSize (panelWidth, panelHeight);
    startTimer (100);
}

OptionsPanel::~OptionsPanel()
{
    // The timer stops first so refreshStatus cannot run during teardown; the prompt and chooser,
    // both made with this panel as their parent, are released while the panel is still whole.
    stopTimer();
    processor.midiMapping.cancelLearn();
    replacePrompt.reset();
    chooser.reset();
}

//==================================================================================================
int OptionsPanel::selectedParameter() const { return controlBox.getSelectedId() - 1; }
// Layer item 2 is the shifted layer; item 1, or no selection, is the normal one.
bool OptionsPanel::shiftedLayer() const     { return layerBox.getSelectedId() == 2; }

juce::MidiDeviceInfo OptionsPanel::selectedInput() const
{
    // Device IDs are index + 2 because 1 is the host MIDI item, so the host item and no selection
    // both give an empty MidiDeviceInfo; e.g. ID 3 picks devices[1].
    const int index = deviceBox.getSelectedId() - 2;
    return juce::isPositiveAndBelow (index, devices.size()) ? devices.getReference (index) : juce::MidiDeviceInfo();
}

void OptionsPanel::makeLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (plainFont (12.0f));
    label.setColour (juce::Label::textColourId, NimbraColours::orange);
    label.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (label);
}

void OptionsPanel::showActionResult (const juce::Result& result)
{
    // A successful result has an empty error message, so it clears an earlier failure from the
    // message line.
    actionMessage = result.getErrorMessage();
    refreshStatus();
}

void OptionsPanel::visibilityChanged()
{
    // The editor only hides the panel when it closes: what the last action left must not greet
    // the next opening, nor hide a device failure that happens meanwhile.
    if (! isVisible())
        showActionResult();
}

void OptionsPanel::timerCallback()
{
    // isShowing is false while the panel or any parent is hidden, so the poll does no work then.
    if (isShowing())
        refreshStatus();
}

//==================================================================================================
void OptionsPanel::preferencesClicked()
{
    // Both toggles are written together; onOptionsChanged then lets the owner apply them.
    processor.setUiPreferences (tooltipsToggle.getToggleState(), lfoChartToggle.getToggleState());
    showActionResult();
    if (onOptionsChanged != nullptr)
        onOptionsChanged();
}

void OptionsPanel::selectionChanged()
{
    processor.midiMapping.cancelLearn();
    showActionResult();
}

void OptionsPanel::learn()
{
    const auto input = selectedInput();
    const int p = selectedParameter();
    // startLearn receives slotIndex + 1 for the chosen parameter and layer; a selection outside
    // the parameter range fails with a message instead of starting a learn.
    showActionResult (juce::isPositiveAndBelow (p, ParamIndex::numParameters)
                          ? processor.midiMapping.startLearn (ParameterMidiMapping::slotIndex (p, shiftedLayer()) + 1,
                                                              input.identifier, input.name)
                          : juce::Result::fail ("Select a control first."));
}

void OptionsPanel::learnShift()
{
    const auto input = selectedInput();
    showActionResult (processor.midiMapping.startLearn (ParameterMidiMapping::shiftTarget, input.identifier, input.name));
}

void OptionsPanel::refreshDeviceList()
{
    // The selection is remembered by identifier before the list is replaced, so it survives
    // reordering; if that device is gone the box falls back to the host item.
    const auto remembered = selectedInput().identifier;
    devices = listInputs();

    deviceBox.clear (juce::dontSendNotification);
    deviceBox.addItem (hostMidiItem, 1);
    int selection = 1;
    for (int i = 0; i < devices.size(); ++i)
    {
        // A nameless device gets no item but keeps its index, so item IDs stay index + 2.
        if (devices[i].name.isNotEmpty())
            deviceBox.addItem (devices[i].name, i + 2);
        if (remembered.isNotEmpty() && devices[i].identifier == remembered)
            selection = i + 2;
    }
    deviceBox.setSelectedId (selection, juce::dontSendNotification);
}

void OptionsPanel::refreshStatus()
{
    auto& mapping = processor.midiMapping;

    tooltipsToggle.setToggleState (processor.tooltipsEnabled.load(), juce::dontSendNotification);
    lfoChartToggle.setToggleState (processor.lfoChartVisible.load(), juce::dontSendNotification);

    const int p = selectedParameter();
    const bool shifted = shiftedLayer();
    const int behaviour = mapping.isButtonMode (p, shifted) ? 2 : 1;
    if (behaviourBox.getSelectedId() != behaviour)
        behaviourBox.setSelectedId (behaviour, juce::dontSendNotification);
    behaviourBox.setEnabled (mapping.canUseButtonMode (p, shifted));

    // While Shift is being learned the label shows the waiting text; otherwise the binding
    // description, with " (held)" while the Shift button is down.
    juce::String shiftText = "Waiting for Shift button...";
    if (! mapping.isLearningShift())
        shiftText = mapping.describeShiftBinding() + (mapping.isShiftHeld() ? " (held)" : "");
    // Text and tooltip are reset only when they change, since this runs every 100 ms.
    if (shiftText != shiftBindingLabel.getText())
    {
        shiftBindingLabel.setText (shiftText, juce::dontSendNotification);
        shiftBindingLabel.setTooltip (shiftText);
    }

    // A parameter learn in progress replaces the binding line whatever control is selected.
    const auto bindingText = mapping.getLearnParameterIndex() >= 0 ? juce::String ("Waiting for MIDI on the selected input...")
                                                                   : mapping.describeParameterBinding (p, shifted);
    if (bindingText != bindingLabel.getText())
        bindingLabel.setText (bindingText, juce::dontSendNotification);

    // Both learn buttons stay disabled during any learn, and Cancel is enabled only then.
    const bool learning = mapping.isLearning();
    learnButton.setEnabled (! learning);
    learnShiftButton.setEnabled (! learning);
    cancelLearnButton.setEnabled (learning);

    // A failed action stays until the next action: the engine's device status shows only when no
    // action result is newer, and goes as soon as the engine drops it.
    const auto message = actionMessage.isNotEmpty() ? actionMessage : mapping.getStatusMessage();
    if (message != messageLabel.getText())
        messageLabel.setText (message, juce::dontSendNotification);
}

//==================================================================================================
void OptionsPanel::chooseMappingFile (bool save)
{
    processor.midiMapping.cancelLearn();

    // Beside the preset folder: with the default folders, .../Quillmar/Mappings next to .../Quillmar/Presets.
    const auto defaultFile = processor.presetLibrary.folder.getParentDirectory().getChildFile ("Mappings/Controller" + mappingExtension);
    // Save offers only the mapping extension and warns about overwrites; load also accepts a
    // second extension.
    const FileChooserRequest request {
        save ? "Save MIDI Mappings" : "Load MIDI Mappings", defaultFile,
        save ? "*" + mappingExtension : "*" + mappingExtension + ";*.kestrunemidi",
        save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                   | juce::FileBrowserComponent::warnAboutOverwriting
             : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
    };
    // The chooser is a member so it outlives this call; the callback holds a SafePointer and does
    // nothing if the panel was deleted before the user answered.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns, true, false, this);

    DialogLauncher::current().launchChooser (*chooser, request,
        [safe = juce::Component::SafePointer<OptionsPanel> (this), save] (const juce::File& file) {
            if (safe != nullptr)
                safe->mappingFileChosen (file, save);
        });
}

void OptionsPanel::mappingFileChosen (juce::File file, bool save)
{
    // An empty path is how a cancelled chooser reports back.
    if (file.getFullPathName().isEmpty())
        return;   // cancelled

    // Only a name with no dot gets the extension added, so a name such as "map.txt" is kept as
    // typed and then refused by the check below.
    const bool extensionAdded = save && ! file.getFileName().containsChar ('.');
    if (extensionAdded)
        file = file.withFileExtension (mappingExtension);

    // Save accepts only the mapping extension, load either of the two.
    if (! file.hasFileExtension (save ? mappingExtension : mappingExtension + ";.kestrunemidi"))
    {
        showActionResult (juce::Result::fail (extensionMessage));
        return;
    }

    // The chooser warned about the name typed, not about the one the extension makes.
    if (extensionAdded && file.existsAsFile())
        askBeforeReplacing (file);
    else
        useMappingFile (file, save);
}

void OptionsPanel::askBeforeReplacing (const juce::File& file)
{
    // Held in replacePrompt so the window lives until answered; the callback drops it and saves
    // only on result 1, Replace or Return.
    replacePrompt = std::make_unique<juce::AlertWindow> ("Save MIDI Mappings",
                                                         quoted (file.getFileName()) + " already exists. Replace it?",
                                                         juce::MessageBoxIconType::NoIcon, this);
    // The alert takes this panel's look and feel so the prompt matches the overlay.
    if (&replacePrompt->getLookAndFeel() != &getLookAndFeel())
        replacePrompt->setLookAndFeel (&getLookAndFeel());
    replacePrompt->addButton ("Replace", 1, juce::KeyPress (juce::KeyPress::returnKey));
    replacePrompt->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    DialogLauncher::current().showPrompt (*replacePrompt,
        [safe = juce::Component::SafePointer<OptionsPanel> (this), file] (int result) {
            if (safe == nullptr)
                return;
            safe->replacePrompt.reset();
            if (result == 1)
                safe->useMappingFile (file, true);
        });
}

void OptionsPanel::useMappingFile (const juce::File& file, bool save)
{
    // Both engine operations carry the size rule and the checked writer themselves.
    showActionResult (save ? processor.midiMapping.saveToFile (file) : processor.midiMapping.loadFromFile (file));
}

//==================================================================================================
void OptionsPanel::paint (juce::Graphics& g)
{
    g.fillAll (NimbraColours::panel);
    g.setColour (NimbraColours::orange);
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
    // The separator keeps a 24-unit margin on each side; a panel 48 units wide or less skips it.
    if (getWidth() > 48)
    {
        g.setColour (juce::Colour (0xff34363a));
        g.fillRect (24, 147, getWidth() - 48, 1);
    }
}

void OptionsPanel::resized()
{
    // Fixed positions in panel units for the panelWidth x panelHeight size set in the constructor;
    // nothing here scales with the panel's size.
    titleLabel.setBounds (24, 15, 500, 32);
    tooltipsToggle.setBounds (24, 62, 285, 32);
    lfoChartToggle.setBounds (340, 62, 300, 32);
    audioSettingsButton.setBounds (24, 105, 220, 28);
    mappingTitleLabel.setBounds (24, 165, 600, 25);
    helpLabel.setBounds (24, 197, 630, 32);
    shiftCaption.setBounds (24, 236, 100, 26);
    learnShiftButton.setBounds (124, 236, 105, 28);
    clearShiftButton.setBounds (239, 236, 90, 28);
    shiftBindingLabel.setBounds (339, 236, 315, 28);
    shiftBindingLabel.setFont (plainFont (11.0f));
    controlCaption.setBounds (24, 274, 100, 26);
    controlBox.setBounds (124, 274, 350, 28);
    layerBox.setBounds (486, 274, 168, 28);
    deviceCaption.setBounds (24, 310, 100, 26);
    deviceBox.setBounds (124, 310, 530, 28);
    behaviourCaption.setBounds (24, 346, 100, 26);
    behaviourBox.setBounds (124, 346, 530, 28);
    bindingLabel.setBounds (24, 382, 630, 24);
    learnButton.setBounds (24, 413, 100, 30);
    cancelLearnButton.setBounds (134, 413, 130, 30);
    clearButton.setBounds (274, 413, 90, 30);
    clearAllButton.setBounds (374, 413, 110, 30);
    refreshButton.setBounds (494, 413, 160, 30);
    messageLabel.setBounds (24, 447, 630, 32);
    messageLabel.setFont (plainFont (11.0f));
    saveButton.setBounds (24, 490, 170, 32);
    loadButton.setBounds (204, 490, 170, 32);
    doneButton.setBounds (544, 490, 110, 32);
}
