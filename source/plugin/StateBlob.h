#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The XML document inside a processor state blob, or null when the blob is not a whole one:
    JUCE's binary XML framing (magic "VC2!", then a positive little-endian length with its top bit
    clear) with all of the announced text present, and that text one document readUntrustedXml
    accepts. A trailing zero after the text is optional. JUCE's own getXmlFromBinary would parse
    a cut-off text in part. Pure; any thread. */
std::unique_ptr<juce::XmlElement> readStateBlob (const void* data, int sizeInBytes);
