#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

/** The one reader for XML that comes from outside the program: state blobs, preset files and
    mapping documents. It parses with expat, which checks the whole document as XML 1.0 (strict
    UTF-8, no zero bytes, names, quoting, references, matching end tags, one root), and refuses
    besides:
    - a byte-order mark (callers that allow one remove it first, see textFileToUtf8);
    - any document type declaration, so no entity can be declared, no external file is named
      and no entity expansion can grow the text;
    - a processing instruction inside or after the root element, and before it too when the
      caller says so (none of our writers makes one; otherwise those before the root are skipped);
    - more than maxDepth nested elements.
    The encoding named in the XML declaration is ignored: the bytes are always read as UTF-8.

    The tree has the shape JUCE's own reader builds: attributes in document order; a run of text
    between markup (comments and line ends included, line ends as "\n") becomes one text element
    when it holds anything but white space; a CDATA section always becomes a text element.

    Returns null when the bytes are refused. Pure; any thread. */
enum class InstructionsBeforeRoot { skipped, refused };

std::unique_ptr<juce::XmlElement> readUntrustedXml (const void* bytes, size_t numBytes, int maxDepth,
                                                    InstructionsBeforeRoot instructions = InstructionsBeforeRoot::skipped);

/** The bytes of a text file as UTF-8 ready for readUntrustedXml: a leading UTF-8 byte-order mark
    is dropped, UTF-16 text with a byte-order mark (little- or big-endian) is converted, and any
    other bytes are copied unchanged for the XML reader to judge. False, with utf8 cleared, for
    UTF-16 of odd length or with a surrogate that has no partner. */
bool textFileToUtf8 (const void* bytes, size_t numBytes, juce::MemoryBlock& utf8);

/** element as a juce::ValueTree, as juce::ValueTree::fromXml builds it, for a tree that came from
    readUntrustedXml. A ValueTree holds no text and fromXml takes text for a programming error, so
    text is left out here: a text element gives an invalid tree, text among the children of an
    element is skipped. Pure; any thread. */
juce::ValueTree valueTreeFromUntrustedXml (const juce::XmlElement& element);
