#include "plugin/NimbraProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The processor's editor factory. It lives with the editor, outside the plug-in library, and is
// linked only into programs that have a GUI (see quillmar_editor_factory in CMakeLists.txt).
juce::AudioProcessorEditor* NimbraProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
