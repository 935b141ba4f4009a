#include "plugin/NimbraProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The processor creates its editor here, so the plug-in layer needs no GUI headers of its own.
juce::AudioProcessorEditor* NimbraProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
