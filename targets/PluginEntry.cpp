#include "plugin/NimbraProcessor.h"

// Both wrappers (VST3 and standalone) create their processor through this factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NimbraProcessor (juce::PluginHostType().type, juce::String());
}
