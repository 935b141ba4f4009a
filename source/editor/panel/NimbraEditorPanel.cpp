/*
 * Builds the editor's panel from the rows of panel::controls: one SectionFrame per entry of
 * panel::sections, then one control per row, chosen by the row's kind and bound to the parameter
 * its ID names. placeInSection is the path that each placed control takes: it converts the design
 * rectangle to section-local coordinates, records it as "designBounds" for the tablet layout, and
 * hands ownership to panelControls. The build also fills the editor's pointers to the pads,
 * tempo-synced rate knobs, chart, latch button, tempo label and LFO caption, which the rest of the
 * editor reads later.
 */
#include "editor/panel/NimbraEditor.h"

#include "editor/panel/PanelTable.h"
#include "editor/widgets/BoundBoxes.h"
#include "editor/widgets/DrawingHelpers.h"
#include "editor/widgets/NimbraSwitch2.h"
#include "editor/widgets/NimbraSwitch3.h"
#include "engine/ParameterTable.h"

namespace
{
    // Mouse clicks are off for the label and its children, so a caption laid over a control never
    // takes its clicks.
    std::unique_ptr<juce::Label> makeHeaderLabel (const juce::String& text, float fontHeight, juce::Colour colour)
    {
        auto label = std::make_unique<juce::Label> (juce::String(), juce::String());
        label->setText (text, juce::dontSendNotification);
        label->setFont (plainFont (fontHeight));
        label->setColour (juce::Label::textColourId, colour);
        label->setJustificationType (juce::Justification::centred);
        label->setInterceptsMouseClicks (false, false);
        return label;
    }
}

void NimbraEditor::buildPanel()
{
    for (int i = 0; i < numSections; ++i)
    {
        // Sections are made in table order, so sections[i] always pairs with panel::sections[i],
        // which placeInSection and the tablet layout rely on for offsets and scale.
        sections[i] = std::make_unique<SectionFrame> (panel::sections[i].title);
        sections[i]->setBounds (panel::sections[i].bounds);
        canvas.addAndMakeVisible (*sections[i]);
    }
    sections[10]->getProperties().set ("transparent", true);

    // Counts the knobs that get a sync switch; the jassert below holds them to the two slots of
    // lfoRateKnobs.
    size_t tempoSyncedKnobs = 0;
    for (const auto& row : panel::controls)
    {
        const juce::String id (row.parameterID);

        switch (row.kind)
        {
            case panel::Kind::knob:
                // A rate that can follow the host tempo has its sync switch in its parameter row.
                if (const auto* parameterRow = findParameterRow (id); parameterRow != nullptr && parameterRow->tempoSyncSwitch >= 0)
                {
                    jassert (tempoSyncedKnobs < std::size (lfoRateKnobs));
                    auto knob = std::make_unique<NimbraKnob> (*findParameter (id), row.text, row.size);
                    // The switch's parameter is found by the row's tempoSyncSwitch index into
                    // parameterIds; the knob also receives the processor's hostBpm.
                    knob->setTempoSync (*findParameter (parameterIds[(size_t) parameterRow->tempoSyncSwitch]), processorRef.hostBpm);
                    lfoRateKnobs[tempoSyncedKnobs++] = knob.get();
                    placeInSection (row.section, std::move (knob), row.bounds);
                }
                else
                {
                    addKnob (row.section, id, row.text, row.bounds, row.size);
                }
                break;

            case panel::Kind::syncSwitch:
                placeInSection (row.section, std::make_unique<TempoSyncSwitch> (*findParameter (id), row.text), row.bounds);
                break;

            case panel::Kind::lever:
                addSwitch (row.section, id, row.text, row.alt, row.bounds, row.upState);
                break;

            case panel::Kind::selector:
                placeInSection (row.section, std::make_unique<NimbraSwitch3> (*findParameter (id)), row.bounds);
                break;

            case panel::Kind::chart:
            {
                auto chart = std::make_unique<SignalDisplay>();
                chart->setComponentID ("lfoDisplay");
                signalDisplay = chart.get();
                placeInSection (row.section, std::move (chart), row.bounds);
                break;
            }

            case panel::Kind::caption:
            {
                // In the tablet layout a caption's alt text replaces its text; a null alt keeps
                // the desktop text.
                const char* text = (layout == Layout::tablet && row.alt != nullptr) ? row.alt : row.text;
                auto* label = addCaption (row.section, text, row.bounds, (float) row.size);
                // Kept so the editor can reach the LFO caption later; if that section has several
                // captions, the last one built is the one kept.
                if (row.section == panel::lfoSection)
                    lfoChartCaption = label;
                break;
            }

            case panel::Kind::pad:
            {
                // row.size carries the pad number, which must be 1 to 8: pads[n - 1] and
                // getVoiceLevel (n - 1) both index by it.
                const int n = row.size;
                auto pad = std::make_unique<SensorPad> (*findParameter (id), *findParameter (row.alt),
                                                        processorRef.getVoiceLevel (n - 1), n);
                pads[n - 1] = pad.get();
                // tabletMode is set before resized and repaint so the pad lays itself out for the
                // active layout before it is placed.
                pad->tabletMode = layout == Layout::tablet;
                pad->resized();
                pad->repaint();
                placeInSection (row.section, std::move (pad), row.bounds);
                break;
            }

            case panel::Kind::latchAll:
            {
                auto button = std::make_unique<juce::TextButton> (row.text);
                button->setComponentID ("latchAll");
                // With no keyboard focus the button leaves key presses to the editor, which plays
                // the pads from them.
                button->setWantsKeyboardFocus (false);
                button->setTooltip ("Latch all eight voices at full pressure. Click again when all are latched to release them.");
                button->onClick = [this] { toggleLatchAll(); };
                latchAllButton = button.get();
                placeInSection (row.section, std::move (button), row.bounds);
                break;
            }

            case panel::Kind::choiceBox:
                placeInSection (row.section, std::make_unique<BoundChoice> (*findParameter (id), row.text, row.alt), row.bounds);
                break;

            case panel::Kind::numberBox:
                placeInSection (row.section, std::make_unique<BoundInteger> (*findParameter (id)), row.bounds);
                break;

            case panel::Kind::tempoLabel:
            {
                auto label = makeHeaderLabel (row.text, (float) row.size, juce::Colour (0xff38e89f));
                hostBpmLabel = label.get();
                placeInSection (row.section, std::move (label), row.bounds);
                break;
            }

            case panel::Kind::presetMenu:
            {
                auto menu = std::make_unique<PresetMenu>();
                menu->setComponentID ("presets");
                menu->setWantsKeyboardFocus (false);
                menu->setTooltip ("Factory and user presets. Open this menu to save, update, rename, delete, import or export a patch. * means unsaved edits.");
                // The menu is attached before it moves into panelControls; the component stays
                // alive because panelControls owns it for the editor's lifetime.
                presets.attach (*menu);
                placeInSection (row.section, std::move (menu), row.bounds);
                break;
            }
        }
    }

    // Filled once, after every row is built.
    presets.rebuildPresetMenu();
}

juce::Component* NimbraEditor::placeInSection (int section, std::unique_ptr<juce::Component> control,
                                               juce::Rectangle<int> designRect)
{
    // Everything but the chart, which changes every tick, repaints from a cached image.
    if (dynamic_cast<SignalDisplay*> (control.get()) == nullptr)
        control->setBufferedToImage (true);

    // Example: a design rectangle at (300, 200) in a section whose design bounds start at (280,
    // 150) lands at (20, 50) inside it.
    const auto bounds = designRect - panel::sections[section].bounds.getPosition();
    control->setBounds (bounds);

    auto& props = control->getProperties();
    // The section-local rectangle is stored as text; the tablet layout parses it back and rescales
    // each control from it.
    props.set ("designBounds", bounds.toString());
    // A control that already set a "diameter" property keeps that value as "designDiameter", so
    // the tablet layout can shrink the live diameter but never let it exceed the original.
    if (props.contains ("diameter"))
        props.set ("designDiameter", props["diameter"]);

    sections[section]->addAndMakeVisible (*control);
    // The section shows the control while panelControls owns it, so the returned raw pointer stays
    // valid as long as the editor.
    panelControls.push_back (std::move (control));
    return panelControls.back().get();
}

juce::Label* NimbraEditor::addCaption (int section, const juce::String& text, juce::Rectangle<int> designRect,
                                       float fontHeight)
{
    // The cast is exact because placeInSection returns the same object it was given.
    return static_cast<juce::Label*> (placeInSection (section, makeHeaderLabel (text, fontHeight, juce::Colour (0xff9a9a9a)),
                                                      designRect));
}

void NimbraEditor::addSwitch (int section, const juce::String& parameterID, const juce::String& upLabel,
                              const juce::String& downLabel, juce::Rectangle<int> designRect, bool upState)
{
    placeInSection (section, std::make_unique<NimbraSwitch2> (*findParameter (parameterID), upLabel, downLabel, upState),
                    designRect);
}

NimbraKnob* NimbraEditor::addKnob (int section, const juce::String& parameterID, const juce::String& label,
                                   juce::Rectangle<int> designRect, int diameter)
{
    return static_cast<NimbraKnob*> (placeInSection (section, std::make_unique<NimbraKnob> (*findParameter (parameterID), label, diameter),
                                                     designRect));
}

// Every caller dereferences the result, so each ID in the panel table must name a parameter of the
// processor's tree.
juce::RangedAudioParameter* NimbraEditor::findParameter (const juce::String& parameterID)
{
    return processorRef.parameters.getParameter (parameterID);
}

void NimbraEditor::toggleLatchAll()
{
    releaseAllPads();

    // Read once before the loop, so all eight move together: if all were latched they all go to 0,
    // otherwise (even with only some latched) they all go to 1.
    const bool allLatched = allVoicesLatched();
    for (int n = 1; n <= 8; ++n)
    {
        auto* latch = findParameter (parameterIds[(size_t) ParamIndex::latch (n - 1)]);
        // Each change sits in its own begin/end gesture so the host records it as a user edit.
        latch->beginChangeGesture();
        latch->setValueNotifyingHost (allLatched ? 0.0f : 1.0f);
        latch->endChangeGesture();
    }
}

bool NimbraEditor::allVoicesLatched()
{
    // A voice counts as latched at a normalised value of 0.5 or above; the first one below ends
    // the check with false.
    for (int n = 1; n <= 8; ++n)
        if (findParameter (parameterIds[(size_t) ParamIndex::latch (n - 1)])->getValue() < 0.5f)
            return false;
    return true;
}
