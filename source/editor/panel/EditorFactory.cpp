#include "editor/panel/NimbraEditor.h"

// The processor creates its editor here, so the plug-in layer needs no GUI headers of its own.
juce::AudioProcessorEditor* NimbraProcessor::createEditor()
{
    return new NimbraEditor (*this, NimbraEditor::Layout::desktop);
}
