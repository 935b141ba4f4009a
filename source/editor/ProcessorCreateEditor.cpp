#include "editor/panel/NimbraEditor.h"

// The processor's editor factory. It lives with the editor, outside the plug-in library, and is
// linked only into programs that have a GUI (see quillmar_editor_factory in CMakeLists.txt).
juce::AudioProcessorEditor* NimbraProcessor::createEditor()
{
    return new NimbraEditor (*this, NimbraEditor::Layout::desktop);
}
