// The options panel against a real processor and its mapping engine: learn, the status texts,
// behaviour modes, clearing, device failures and mapping files.

#include "editor/panel/FakeDialogs.h"
#include "editor/panel/OptionsPanel.h"

#include <gtest/gtest.h>

/** Reaches the panel's private children the way a user's clicks would. */
struct OptionsPanelTestAccess
{
    OptionsPanel& panel;

    juce::String binding() const  { return panel.bindingLabel.getText(); }
    juce::String shift() const    { return panel.shiftBindingLabel.getText(); }
    juce::String message() const  { return panel.messageLabel.getText(); }
    juce::ComboBox& control()     { return panel.controlBox; }
    juce::ComboBox& layer()       { return panel.layerBox; }
    juce::ComboBox& device()      { return panel.deviceBox; }
    juce::ComboBox& behaviour()   { return panel.behaviourBox; }
    juce::Button& learnButton()   { return panel.learnButton; }
    juce::Button& learnShiftButton() { return panel.learnShiftButton; }
    juce::Button& cancelButton()  { return panel.cancelLearnButton; }

    juce::Button& button (const juce::String& text)
    {
        for (auto* child : panel.getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
                return *b;
        ADD_FAILURE() << "no button " << text;
        return panel.doneButton;
    }

    /** As a mouse click delivers it: a toggle flips first, then its onClick runs. */
    void click (const juce::String& text)
    {
        auto& b = button (text);
        if (b.getClickingTogglesState())
            b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
        ASSERT_TRUE (b.onClick != nullptr) << text;
        b.onClick();
    }

    /** A user's choice in a box (the box notifies synchronously). */
    static void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }

    void selectParameter (int index, bool shifted = false)
    {
        choose (panel.controlBox, index + 1);
        choose (panel.layerBox, shifted ? 2 : 1);
    }

    /** A listed input whose port cannot open: ALSA has no sequencer here, so every open fails. */
    void listUnopenableInput (const juce::String& name, const juce::String& identifier)
    {
        panel.devices.add (juce::MidiDeviceInfo (name, identifier));
        panel.deviceBox.addItem (name, panel.devices.size() + 1);
        choose (panel.deviceBox, panel.devices.size() + 1);
    }

    /** What the system lists as its MIDI inputs from now on. */
    void systemInputs (juce::Array<juce::MidiDeviceInfo> inputs) { panel.listInputs = [inputs] { return inputs; }; }
    void timerTick() { panel.timerCallback(); }
};

namespace
{
    using namespace std::string_literals;

    juce::MidiMessage cc (int number, int value)  { return juce::MidiMessage::controllerEvent (1, number, value); }
    juce::MidiMessage noteOn (int note)           { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); }
    juce::MidiMessage noteOff (int note)          { return juce::MidiMessage::noteOff (1, note); }

    struct OptionsPanelTest : public ::testing::Test
    {
        editortest::FakeDialogs dialogs;
        NimbraProcessor processor { juce::PluginHostType::UnknownHost, {} };
        std::unique_ptr<OptionsPanel> owned = [this] {
            ((juce::Timer&) processor).stopTimer();   // the processor's ticks are driven by hand
            processor.prepareToPlay (44100.0, 256);
            return std::make_unique<OptionsPanel> (processor, nullptr);
        }();
        OptionsPanel& panel = *owned;
        OptionsPanelTestAccess ui { panel };
        ParameterMidiMapping& mapping = processor.midiMapping;

        /** One block of host MIDI through processBlock, where the mapping engine sees it first. */
        void play (const juce::MidiMessage& message)
        {
            juce::AudioBuffer<float> buffer (4, 256);
            buffer.clear();
            juce::MidiBuffer midi;
            midi.addEvent (message, 0);
            processor.processBlock (buffer, midi);
        }

        void processorTick() { ((juce::Timer&) processor).timerCallback(); }

        /** "Save Mappings..." or "Load Mappings...", answered with file (an empty file cancels). */
        void chooseFile (const juce::File& file, bool save)
        {
            ui.click (save ? "Save Mappings..." : "Load Mappings...");
            dialogs.chooseFile (file);
        }

        void learnFromHost (int parameter, const juce::MidiMessage& message, bool shifted = false)
        {
            ui.selectParameter (parameter, shifted);
            ui.click ("Learn");
            ASSERT_TRUE (mapping.isLearning());
            play (message);
            panel.refreshStatus();
            ASSERT_FALSE (mapping.isLearning());
        }
    };
}

TEST_F (OptionsPanelTest, LearnArmsWithWaitingTextsAndEveryEditEndsIt)
{
    learnFromHost (ParamIndex::volume, cc (7, 10));
    ASSERT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 7");

    // Learn Shift: the Shift label waits, the binding label keeps the selected binding.
    ui.click ("Learn Shift");
    EXPECT_TRUE (mapping.isLearningShift());
    EXPECT_EQ (ui.shift(), "Waiting for Shift button...");
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 7");
    EXPECT_FALSE (ui.learnButton().isEnabled());
    EXPECT_FALSE (ui.learnShiftButton().isEnabled());
    EXPECT_TRUE (ui.cancelButton().isEnabled());

    // A parameter armed: the binding label waits, whichever control is shown; Shift keeps its text.
    ui.click ("Cancel Learn");
    EXPECT_EQ (ui.shift(), "Unmapped");
    ui.selectParameter (ParamIndex::tune (0));
    ui.click ("Learn");
    EXPECT_EQ (mapping.getLearnParameterIndex(), ParamIndex::tune (0));
    EXPECT_EQ (ui.binding(), "Waiting for MIDI on the selected input...");
    EXPECT_EQ (ui.shift(), "Unmapped");

    // Every one of these ends an armed learn, and the next status shows the binding at once.
    const std::vector<std::pair<const char*, std::function<void()>>> enders {
        { "Cancel Learn", [&] { ui.click ("Cancel Learn"); } },
        { "Done", [&] { ui.click ("Done"); } },
        { "Clear", [&] { ui.click ("Clear"); } },
        { "Clear Shift", [&] { ui.click ("Clear Shift"); } },
        { "Refresh Devices", [&] { ui.click ("Refresh Devices"); } },
        { "control", [&] { OptionsPanelTestAccess::choose (ui.control(), ParamIndex::tune (1) + 1); } },
        { "layer", [&] { OptionsPanelTestAccess::choose (ui.layer(), 2); } },
        { "input", [&] { OptionsPanelTestAccess::choose (ui.device(), 1); } },
    };
    for (const auto& [name, end] : enders)
    {
        ui.selectParameter (ParamIndex::volume);
        OptionsPanelTestAccess::choose (ui.layer(), 1);
        ui.click ("Learn");
        ASSERT_EQ (ui.binding(), "Waiting for MIDI on the selected input...") << name;
        ui.device().setSelectedId (0, juce::dontSendNotification);   // so choosing item 1 is a change
        end();
        panel.refreshStatus();   // the next timer tick ("Done" itself refreshes nothing)
        EXPECT_FALSE (mapping.isLearning()) << name;
        EXPECT_TRUE (ui.learnButton().isEnabled()) << name;
        EXPECT_NE (ui.binding(), "Waiting for MIDI on the selected input...") << name;
    }
    // "Clear" above removed volume's binding; the last ender left volume shown.
    ui.selectParameter (ParamIndex::volume);
    EXPECT_EQ (ui.binding(), "Unmapped");

    // The panel's destruction cancels an armed learn too.
    ui.click ("Learn");
    ASSERT_TRUE (mapping.isLearning());
    owned.reset();
    EXPECT_FALSE (mapping.isLearning());
}

TEST_F (OptionsPanelTest, LearnsFromHostMidiThroughProcessBlockAndTheTimer)
{
    auto& mod = *processor.parameters.getParameter ("mod34");
    ui.selectParameter (ParamIndex::mod (1), true);
    ui.click ("Learn");
    EXPECT_EQ (ui.binding(), "Waiting for MIDI on the selected input...");

    play (cc (21, 0));
    EXPECT_EQ (ui.binding(), "Waiting for MIDI on the selected input...") << "labels change only on a refresh";
    ui.timerTick();   // not showing: the panel's timer leaves its labels alone
    EXPECT_EQ (ui.binding(), "Waiting for MIDI on the selected input...");
    panel.refreshStatus();
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 21");
    EXPECT_EQ (mapping.getBindingKey (ParamIndex::mod (1), true), BindingKey::make (0, 11, 0, 21));
    EXPECT_EQ (mapping.getBindingKey (ParamIndex::mod (1), false), 0u) << "the Shift layer was selected";
    EXPECT_TRUE (ui.learnButton().isEnabled());
    EXPECT_FALSE (ui.cancelButton().isEnabled());

    // The learned binding drives the parameter; the processor's timer applies it. Only while the
    // Shift layer is selected by a held Shift control, so learn one and hold it.
    ui.click ("Learn Shift");
    play (noteOn (60));
    play (noteOn (60));
    panel.refreshStatus();
    EXPECT_EQ (ui.shift(), "Host MIDI / Ch 1 / Note 60 (held)");
    play (cc (21, 0));     // pickup: the fader passes the parameter's value on its way up
    play (cc (21, 127));
    processorTick();
    EXPECT_FLOAT_EQ (mod.getValue(), 1.0f);

    play (noteOff (60));
    panel.refreshStatus();
    EXPECT_EQ (ui.shift(), "Host MIDI / Ch 1 / Note 60");
}

TEST_F (OptionsPanelTest, LearnWithoutAControlSelectedAsksForOne)
{
    ui.control().setSelectedId (0, juce::dontSendNotification);
    ui.click ("Learn");
    EXPECT_EQ (ui.message(), "Select a control first.");
    EXPECT_FALSE (mapping.isLearning());
    EXPECT_EQ (ui.binding(), "Unmapped");

    // A learn that starts clears the message.
    ui.selectParameter (ParamIndex::volume);
    ui.click ("Learn");
    EXPECT_EQ (ui.message(), "");
}

TEST_F (OptionsPanelTest, BehaviourBoxFollowsTheParameterKindAndItsBinding)
{
    const int latch = ParamIndex::latch (2), fast = ParamIndex::fast (0), vibrato = ParamIndex::vibrato;
    learnFromHost (latch, noteOn (64));   // a switch bound to a note
    learnFromHost (fast, cc (30, 0));      // a switch bound to a controller

    struct Row { const char* what; int parameter; int expectedId; bool enabled; };
    const Row rows[] = {
        { "continuous parameter", ParamIndex::volume, 1, false },
        { "switch bound to a note", latch, 2, false },
        { "switch bound to a controller: learned as a toggle, its slot's preference", fast, 2, true },
        { "empty switch slot: its preference, button by default", vibrato, 2, true },
    };
    for (const auto& row : rows)
    {
        ui.selectParameter (row.parameter);
        EXPECT_EQ (ui.behaviour().getSelectedId(), row.expectedId) << row.what;
        EXPECT_EQ (ui.behaviour().isEnabled(), row.enabled) << row.what;
    }

    // The controller's binding follows the box both ways.
    ui.selectParameter (fast);
    OptionsPanelTestAccess::choose (ui.behaviour(), 1);
    EXPECT_FALSE (BindingKey::isButton (mapping.getBindingKey (fast, false)));
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 30");
    OptionsPanelTestAccess::choose (ui.behaviour(), 2);
    EXPECT_TRUE (BindingKey::isButton (mapping.getBindingKey (fast, false)));
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 30 / Toggle");
    EXPECT_EQ (ui.behaviour().getSelectedId(), 2);

    // For a continuous parameter a choice changes nothing and the box returns to pickup.
    ui.selectParameter (ParamIndex::volume);
    OptionsPanelTestAccess::choose (ui.behaviour(), 2);
    EXPECT_FALSE (mapping.isButtonMode (ParamIndex::volume, false));
    EXPECT_EQ (ui.behaviour().getSelectedId(), 1);
}

TEST_F (OptionsPanelTest, ClearOnAnUnboundSlotStillAdvancesItsGenerationAndResetsItsPreference)
{
    const int vibrato = ParamIndex::vibrato;   // a switch
    ui.selectParameter (vibrato, true);
    OptionsPanelTestAccess::choose (ui.behaviour(), 1);   // preference: pickup
    ASSERT_FALSE (mapping.isButtonMode (vibrato, true));
    ASSERT_EQ (mapping.getBindingKey (vibrato, true), 0u);

    const auto generation = mapping.getSlotGeneration (vibrato, true);
    const auto otherLayer = mapping.getSlotGeneration (vibrato, false);
    const auto changes = mapping.changeCounter.load();
    ui.click ("Clear");
    EXPECT_EQ (mapping.getSlotGeneration (vibrato, true), generation + 1);
    EXPECT_EQ (mapping.changeCounter.load(), changes + 1);
    EXPECT_TRUE (mapping.isButtonMode (vibrato, true)) << "a switch's slot prefers button mode again";
    EXPECT_EQ (ui.behaviour().getSelectedId(), 2);
    EXPECT_EQ (mapping.getSlotGeneration (vibrato, false), otherLayer) << "only the selected layer's slot";

    // A bound slot loses its binding; the other layer keeps its own.
    learnFromHost (ParamIndex::volume, cc (7, 0));
    learnFromHost (ParamIndex::volume, cc (8, 0), true);
    ui.click ("Clear");
    EXPECT_EQ (ui.binding(), "Unmapped");
    EXPECT_EQ (mapping.getBindingKey (ParamIndex::volume, false), BindingKey::make (0, 11, 0, 7));

    // Clear All takes the rest, the Shift control too.
    ui.click ("Learn Shift");
    play (cc (64, 127));
    ui.click ("Clear All");
    EXPECT_EQ (mapping.getBindingKey (ParamIndex::volume, false), 0u);
    EXPECT_EQ (ui.shift(), "Unmapped");
}

TEST_F (OptionsPanelTest, ClearShiftForgetsTheShiftControlEvenWhileHeld)
{
    ui.click ("Learn Shift");
    play (cc (64, 127));
    play (cc (64, 127));
    panel.refreshStatus();
    ASSERT_EQ (ui.shift(), "Host MIDI / Ch 1 / CC 64 (held)");

    const auto changes = mapping.changeCounter.load();
    ui.click ("Clear Shift");
    EXPECT_EQ (ui.shift(), "Unmapped");
    EXPECT_FALSE (mapping.isShiftHeld());
    EXPECT_EQ (mapping.changeCounter.load(), changes + 1);
}

TEST_F (OptionsPanelTest, AnInputThatCannotOpenShowsTheEnginesTextAndLeavesLearnIdle)
{
    ui.listUnopenableInput ("Gone Keys", "alsa-gone-keys");
    ui.selectParameter (ParamIndex::volume);
    ui.click ("Learn");
    EXPECT_FALSE (mapping.isLearning());
    EXPECT_EQ (ui.message(), "MIDI input unavailable: Gone Keys. Reconnect it and use Refresh Devices.");
    EXPECT_EQ (ui.binding(), "Unmapped");
    EXPECT_TRUE (ui.learnButton().isEnabled());

    // Refresh Devices lists what the system has (nothing here): the vanished input falls back to host MIDI.
    ui.click ("Refresh Devices");
    EXPECT_EQ (ui.device().getSelectedId(), 1);
    EXPECT_EQ (ui.device().getText(), "Host MIDI / standalone routing");
    EXPECT_EQ (ui.message(), "");
}

// An input that is still listed stays chosen through Refresh Devices, wherever it moved in the list:
// the box shows it and learning asks the mapping engine for that input.
TEST_F (OptionsPanelTest, RefreshDevicesKeepsAnInputThatIsStillListed)
{
    using Input = juce::MidiDeviceInfo;
    ui.systemInputs ({ Input ("Key Bank", "usb-keys"), Input ("Far Fader", "usb-fader") });
    ui.click ("Refresh Devices");
    OptionsPanelTestAccess::choose (ui.device(), 3);
    ASSERT_EQ (ui.device().getText(), "Far Fader");

    ui.systemInputs ({ Input ("New Pads", "usb-pads"), Input ("", "usb-nameless"), Input ("Far Fader", "usb-fader") });
    ui.click ("Refresh Devices");
    EXPECT_EQ (ui.device().getSelectedId(), 4);
    EXPECT_EQ (ui.device().getText(), "Far Fader");

    ui.selectParameter (ParamIndex::volume);
    ui.click ("Learn");   // no port opens here: the engine names the input it was asked for
    EXPECT_EQ (ui.message(), "MIDI input unavailable: Far Fader. Reconnect it and use Refresh Devices.");
}

//==================================================================================================
namespace
{
    struct MappingFileTest : public OptionsPanelTest
    {
        juce::TemporaryFile folderName;
        juce::File folder = folderName.getFile();

        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        /** A document with one binding (volume on CC 7), padded with trailing blanks to size bytes. */
        juce::File writeDocument (const juce::String& name, juce::int64 size)
        {
            auto file = folder.getChildFile (name);
            juce::String text;
            if (size > 0)
            {
                ParameterMidiMapping other (processor.parameters);
                other.startParameterLearn (ParamIndex::volume, {}, {}, false);
                const uint8_t message[] = { 0xB0, 7, 0 };
                other.handleMidiMessage (message, 3, 0);
                text = other.saveToText();
                const auto padding = size - (juce::int64) text.getNumBytesAsUTF8();
                EXPECT_GE (padding, 0) << name;
                text += juce::String::repeatedString (" ", (int) juce::jmax ((juce::int64) 0, padding));
            }
            EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
            EXPECT_EQ (file.getSize(), size) << name;
            return file;
        }
    };
}

// The choosers as the user meets them: title, proposed file and patterns, and the flags that make
// the one save (after the overwrite warning) and the other open.
TEST_F (MappingFileTest, ChoosersAskWithTheirTitlesFilesPatternsAndFlags)
{
    const auto proposed = processor.presetLibrary.folder.getSiblingFile ("Mappings").getChildFile ("Controller.quillmarmidi");
    struct Row { const char* button; const char* title; const char* patterns; int flags; };
    const Row rows[] = {
        { "Save Mappings...", "Save MIDI Mappings", "*.quillmarmidi", 134 },
        { "Load Mappings...", "Load MIDI Mappings", "*.quillmarmidi;*.kestrunemidi", 5 },
    };
    for (const auto& row : rows)
    {
        ui.selectParameter (ParamIndex::volume);
        ui.click ("Learn");
        dialogs.chooser.reset();
        ui.click (row.button);
        ASSERT_TRUE (dialogs.chooser.has_value()) << row.button;
        EXPECT_EQ (dialogs.chooser->title, row.title);
        EXPECT_EQ (dialogs.chooser->start, proposed) << row.button;
        EXPECT_EQ (dialogs.chooser->patterns, row.patterns) << row.button;
        EXPECT_EQ (dialogs.chooser->flags, row.flags) << row.button;
        EXPECT_FALSE (mapping.isLearning()) << row.button << " ends an armed learn";
        dialogs.chooseFile ({});
    }

    // An answer that arrives after the panel has gone is ignored.
    learnFromHost (ParamIndex::volume, cc (7, 0));
    ui.click ("Save Mappings...");
    owned.reset();
    dialogs.chooseFile (folder.getChildFile ("Late.quillmarmidi"));
    EXPECT_FALSE (folder.getChildFile ("Late.quillmarmidi").exists());
}

TEST_F (MappingFileTest, SavingAppendsTheExtensionOrRefusesAnother)
{
    learnFromHost (ParamIndex::volume, cc (7, 0));

    chooseFile (folder.getChildFile ("Controller"), true);
    EXPECT_EQ (ui.message(), "");
    const auto saved = folder.getChildFile ("Controller.quillmarmidi");
    ASSERT_TRUE (saved.existsAsFile());
    ui.click ("Clear All");
    chooseFile (saved, false);
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 7") << "the saved file loads back";

    for (const auto* name : { "Controller.txt", "Controller.kestrunemidi", "Controller.quillmarmidi.bak" })
    {
        chooseFile (folder.getChildFile (name), true);
        EXPECT_EQ (ui.message(), "Use the .quillmarmidi filename extension.") << name;
        EXPECT_FALSE (folder.getChildFile (name).exists()) << name;
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // The extension is compared ignoring case.
    chooseFile (folder.getChildFile ("Upper.QUILLMARMIDI"), true);
    EXPECT_EQ (ui.message(), "");
    EXPECT_TRUE (folder.getChildFile ("Upper.QUILLMARMIDI").existsAsFile());

    // A file where the folder should be: the engine's failure text, nothing written.
    const auto savedText = saved.loadFileAsString();
    chooseFile (saved.getChildFile ("Inside.quillmarmidi"), true);
    const auto failure = ui.message();
    EXPECT_NE (failure, "");
    EXPECT_EQ (saved.loadFileAsString(), savedText);

    // A cancelled chooser changes nothing, not even the message.
    chooseFile (juce::File(), true);
    chooseFile (juce::File(), false);
    EXPECT_EQ (ui.message(), failure);
}

// A session opened without its controller: the engine reports the missing input. The result of
// the user's last action stays over every refresh until the next action, a failure never replaced
// by the status; the status shows when no action result is newer, and goes when its cause goes.
TEST_F (MappingFileTest, AFailedActionStaysOverTheEnginesDeviceStatus)
{
    const auto loaded = mapping.loadFromText (R"(<?xml version="1.0" encoding="UTF-8"?>
<QUILLMAR_MIDI version="2"><MAP parameter="volume" kind="11" channel="1" number="7" device="usb-7" deviceName="Far Fader"/></QUILLMAR_MIDI>)");
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    processorTick();   // the engine refreshes its ports and misses the input
    panel.refreshStatus();
    const juce::String unavailable = "MIDI input unavailable: Far Fader. Reconnect it and use Refresh Devices.";
    ASSERT_EQ (ui.message(), unavailable);

    const auto taken = folder.getChildFile ("Taken.quillmarmidi");
    ASSERT_TRUE (taken.createDirectory());
    const auto broken = folder.getChildFile ("Broken.quillmarmidi");
    ASSERT_TRUE (broken.replaceWithText ("not a mapping document"));

    struct Row { const char* action; juce::File file; bool save; const char* message; };
    const Row rows[] = {
        { "a failed save", taken, true, "Could not save MIDI mappings." },
        { "a refused load", broken, false, "Invalid MIDI mapping file." },
        { "another extension", folder.getChildFile ("Controller.txt"), true, "Use the .quillmarmidi filename extension." },
    };
    for (const auto& row : rows)
    {
        chooseFile (row.file, row.save);
        for (int tick = 0; tick < 5; ++tick)
        {
            processorTick();
            panel.refreshStatus();
            EXPECT_EQ (ui.message(), row.message) << row.action << ", refresh " << tick;
        }
    }

    // An action that succeeds leaves no result to show: the status is back.
    OptionsPanelTestAccess::choose (ui.control(), ParamIndex::volume + 1);
    EXPECT_EQ (ui.message(), unavailable);

    // Its cause gone (the binding cleared, the ports refreshed), the status goes too.
    ui.click ("Clear All");
    processorTick();
    panel.refreshStatus();
    EXPECT_EQ (ui.message(), "");
}

// Every later action in the panel replaces a failure's message, and so does closing the panel in
// any way: after it, the engine's device status shows (or nothing, once its cause is gone).
TEST_F (MappingFileTest, EveryLaterActionAndClosingThePanelReplaceAFailedActionsMessage)
{
    const auto broken = folder.getChildFile ("Broken.quillmarmidi");
    ASSERT_TRUE (broken.replaceWithText ("not a mapping document"));
    const juce::String unavailable = "MIDI input unavailable: Far Fader. Reconnect it and use Refresh Devices.";

    // As the editor closes and opens it.
    panel.setVisible (true);
    panel.onClose = [this] { panel.setVisible (false); };
    const auto reopen = [this] {
        panel.refreshStatus();
        panel.setVisible (true);
    };

    struct Row { const char* action; std::function<void()> act; juce::String expected; };
    const Row rows[] = {
        { "Clear", [this] { ui.click ("Clear"); }, unavailable },
        { "Clear All", [this] { ui.click ("Clear All"); }, "" },
        { "Clear Shift", [this] { ui.click ("Clear Shift"); }, unavailable },
        { "the behaviour box", [this] { OptionsPanelTestAccess::choose (ui.behaviour(), 2); }, unavailable },
        { "Learn", [this] { ui.click ("Learn"); }, unavailable },
        { "Learn Shift", [this] { ui.click ("Learn Shift"); }, unavailable },
        { "another control", [this] { OptionsPanelTestAccess::choose (ui.control(), 5); }, unavailable },
        { "Refresh Devices", [this] { ui.click ("Refresh Devices"); }, unavailable },
        { "a save", [this] { chooseFile (folder.getChildFile ("Saved.quillmarmidi"), true); }, unavailable },
        { "a preference", [this] { ui.click ("Show LFO chart"); }, unavailable },
        { "Done, then reopened", [&] { ui.click ("Done"); reopen(); }, unavailable },
        { "closed for another overlay, then reopened", [&] { panel.setVisible (false); reopen(); }, unavailable },
    };
    for (const auto& row : rows)
    {
        // A session whose controller is missing, and a load the engine refuses.
        ASSERT_TRUE (mapping.loadFromText (R"(<?xml version="1.0" encoding="UTF-8"?>
<QUILLMAR_MIDI version="2"><MAP parameter="volume" kind="11" channel="1" number="7" device="usb-7" deviceName="Far Fader"/></QUILLMAR_MIDI>)").wasOk());
        processorTick();
        chooseFile (broken, false);
        ASSERT_EQ (ui.message(), "Invalid MIDI mapping file.") << row.action;

        row.act();
        processorTick();
        panel.refreshStatus();   // as the panel's timer does
        EXPECT_EQ (ui.message(), row.expected) << row.action;
        EXPECT_TRUE (panel.isVisible()) << row.action;
    }
}

// "Controller" typed where "Controller.quillmarmidi" exists: the chooser warned about the name
// typed, not about the one the added extension makes, so the panel asks before replacing it.
TEST_F (MappingFileTest, AnExistingFileNamedByTheAddedExtensionIsReplacedOnlyWhenTheUserSaysSo)
{
    const auto existing = folder.getChildFile ("Controller.quillmarmidi");
    ASSERT_TRUE (existing.replaceWithText ("someone else's file"));
    learnFromHost (ParamIndex::volume, cc (7, 0));
    const auto quoted = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c" "Controller.quillmarmidi" "\xe2\x80\x9d"));

    struct Row { const char* answer; bool replaced; };
    for (const auto& row : { Row { "Cancel", false }, Row { "Replace", true } })
    {
        chooseFile (folder.getChildFile ("Controller"), true);
        ASSERT_NE (dialogs.prompt(), nullptr) << "no question before replacing";
        EXPECT_EQ (dialogs.prompt()->getDescription(), "Save MIDI Mappings. " + quoted + " already exists. Replace it?");
        EXPECT_EQ (dialogs.buttons().joinIntoString ("|"), "Replace|Cancel");
        EXPECT_EQ (existing.loadFileAsString(), "someone else's file") << "nothing written while it asks";

        dialogs.click (row.answer);
        EXPECT_EQ (dialogs.prompt(), nullptr) << row.answer;
        EXPECT_EQ (existing.loadFileAsString() != "someone else's file", row.replaced) << row.answer;
        EXPECT_EQ (ui.message(), "") << row.answer;
    }
    ui.click ("Clear All");
    chooseFile (existing, false);
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 7") << "the replaced file holds the mappings";

    // A name the extension makes new is saved without a question.
    chooseFile (folder.getChildFile ("Fresh"), true);
    EXPECT_EQ (dialogs.prompt(), nullptr);
    EXPECT_TRUE (folder.getChildFile ("Fresh.quillmarmidi").existsAsFile());
}

TEST_F (MappingFileTest, LoadingChecksExtensionAndSizeAndAFailureKeepsTheBindings)
{
    learnFromHost (ParamIndex::tune (0), cc (1, 0));
    const auto before = mapping.saveToText();
    const juce::String cannotRead = "Cannot read this MIDI mapping file.";

    struct Row { const char* name; juce::int64 size; const char* message; };
    const Row failures[] = {
        { "oversize.quillmarmidi", 131073, "Cannot read this MIDI mapping file." },
        { "empty.quillmarmidi", 0, "Cannot read this MIDI mapping file." },
        { "wrong.xml", 4096, "Use the .quillmarmidi filename extension." },
    };
    for (const auto& row : failures)
    {
        chooseFile (writeDocument (row.name, row.size), false);
        EXPECT_EQ (ui.message(), row.message) << row.name;
        EXPECT_EQ (mapping.saveToText(), before) << row.name;
    }
    chooseFile (folder.getChildFile ("missing.quillmarmidi"), false);
    EXPECT_EQ (ui.message(), cannotRead);
    auto folderNamedLikeAFile = folder.getChildFile ("folder.quillmarmidi");
    ASSERT_TRUE (folderNamedLikeAFile.createDirectory());
    chooseFile (folderNamedLikeAFile, false);
    EXPECT_EQ (ui.message(), cannotRead);

    // A document the engine refuses: its message, bindings unchanged.
    auto broken = folder.getChildFile ("broken.quillmarmidi");
    ASSERT_TRUE (broken.replaceWithText ("<QUILLMAR_MIDI version=\"1\"><MAP param=\"nosuch\"/></QUILLMAR_MIDI>"));
    chooseFile (broken, false);
    EXPECT_NE (ui.message(), "");
    EXPECT_NE (ui.message(), cannotRead);
    EXPECT_EQ (mapping.saveToText(), before);
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 1") << "tune 1, still selected, keeps its binding";

    // Exactly 131072 bytes is read, and so is a ".kestrunemidi" file.
    for (const auto& [name, size] : { std::pair<const char*, juce::int64> { "limit.quillmarmidi", 131072 },
                                      { "older.kestrunemidi", 4096 } })
    {
        mapping.clearAll();
        chooseFile (writeDocument (name, size), false);
        EXPECT_EQ (ui.message(), "") << name;
        EXPECT_EQ (mapping.getBindingKey (ParamIndex::volume, false), BindingKey::make (0, 11, 0, 7)) << name;
        EXPECT_EQ (mapping.getBindingKey (ParamIndex::tune (0), false), 0u) << name << ": replaced as a whole";
    }
    ui.selectParameter (ParamIndex::volume);
    EXPECT_EQ (ui.binding(), "Host MIDI / Ch 1 / CC 7");
}

//==================================================================================================
TEST_F (OptionsPanelTest, PreferenceTogglesSetBothFlagsTellTheHostAndTheEditor)
{
    struct HostLog : juce::AudioProcessorListener
    {
        int stateChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { stateChanges += d.nonParameterStateChanged ? 1 : 0; }
    } host;
    processor.addListener (&host);
    int optionsChanged = 0;
    panel.onOptionsChanged = [&] { ++optionsChanged; };

    ASSERT_TRUE (processor.tooltipsEnabled.load());
    ASSERT_FALSE (processor.lfoChartVisible.load());
    ui.click ("Show LFO chart");
    EXPECT_TRUE (processor.lfoChartVisible.load());
    EXPECT_TRUE (processor.tooltipsEnabled.load());
    EXPECT_EQ (host.stateChanges, 1);
    EXPECT_EQ (optionsChanged, 1);

    ui.click ("Enable tooltips");
    EXPECT_FALSE (processor.tooltipsEnabled.load());
    EXPECT_EQ (optionsChanged, 2);

    // A state restore changes the flags behind the panel's back; the next refresh shows them.
    processor.tooltipsEnabled.store (true);
    panel.refreshStatus();
    EXPECT_TRUE (ui.button ("Enable tooltips").getToggleState());
    processor.removeListener (&host);
}

TEST (OptionsPanelAudioSettings, TheButtonShowsOnlyWithAFunctionAndCallsIt)
{
    NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
    int calls = 0;
    OptionsPanel without (processor, nullptr);
    OptionsPanel with (processor, [&] { ++calls; });

    auto* hidden = without.findChildWithID ("audioSettings");
    EXPECT_TRUE (hidden == nullptr || ! hidden->isVisible());

    auto* shown = dynamic_cast<juce::Button*> (with.findChildWithID ("audioSettings"));
    ASSERT_NE (shown, nullptr);
    EXPECT_TRUE (shown->isVisible());
    EXPECT_EQ (shown->getBounds(), juce::Rectangle<int> (24, 105, 220, 28));
    shown->onClick();
    EXPECT_EQ (calls, 1);

    EXPECT_EQ (with.getBounds(), juce::Rectangle<int> (0, 0, 680, 550));
    EXPECT_EQ (with.getComponentID(), "options");
}
