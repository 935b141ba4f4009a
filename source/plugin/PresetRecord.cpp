/*
 * Checks preset ids and names before an id may become a file name or a restored identity is kept.
 */
#include "plugin/PresetRecord.h"

bool isValidPresetId (const juce::String& id)
{
    return id.length() == 32 && id.containsOnly ("0123456789abcdef");
}

juce::Result isValidPresetName (const juce::String& name)
{
    // Emptiness is judged after trimming, but the 80 limit counts the untrimmed characters.
    if (name.trim().isEmpty() || name.length() > 80)
        return juce::Result::fail (juce::CharPointer_UTF8 ("Use a preset name of 1\xe2\x80\x93" "80 characters without line breaks."));

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 32 || *p == 127)
            return juce::Result::fail ("Preset names cannot contain control characters.");

    return juce::Result::ok();
}
