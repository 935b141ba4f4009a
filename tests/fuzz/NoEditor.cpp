// The harnesses drive the processor without a window: its editor factory here builds none, so
// no editor code is linked into them. Nothing in a harness calls createEditor.

#include "plugin/NimbraProcessor.h"

juce::AudioProcessorEditor* NimbraProcessor::createEditor()
{
    return nullptr;
}
