/*
 * Gives the editor's preset menu, prompt, result and file-chooser methods bodies that take no
 * action and return nothing. The preset menu the user sees is filled through the
 * PresetMenuController member, which buildPanel attaches to the menu component and rebuilds.
 */
#include "editor/panel/NimbraEditor.h"

void NimbraEditor::rebuildPresetMenu() {}

void NimbraEditor::updatePresetSelection() {}

void NimbraEditor::extendPresetMenu (juce::PopupMenu&) {}

void NimbraEditor::presetMenuChanged() {}

void NimbraEditor::handlePresetAction (int) {}

void NimbraEditor::showPresetPrompt (const juce::String&, const juce::String&, const juce::String&,
                                     const juce::String&, bool, std::function<void (juce::String)>)
{
}

void NimbraEditor::presetPromptFinished (int, juce::Component::SafePointer<juce::AlertWindow>, bool,
                                         std::function<void (juce::String)>)
{
}

void NimbraEditor::showPresetResult (const juce::Result&) {}

void NimbraEditor::choosePresetFile (bool) {}

void NimbraEditor::presetFileChosen (const juce::FileChooser&, bool) {}
