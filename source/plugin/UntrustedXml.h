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

//==================================================================================================
// Numbers in outside documents are read by these only, whole text or nothing, so that no
// reader takes leading digits, wraps around or lets "nan" through. The callers decide what a
// refusal means for their field. Pure; any thread.

/** Reads the whole text as a plain decimal number: optional sign, digits with an optional point
    (a digit on at least one side), optional exponent ("e" or "E", optional sign, digits); nothing
    else, not even white space, and the result must be finite (a magnitude too small for a double
    reads as zero). value is written only on success. */
bool readStrictNumber (const juce::String& text, double& value);

/** Reads the whole text as a decimal integer: optional sign and digits only (no white space, no
    point, no exponent, no "0x"), within int's range. value is written only on success. */
bool readStrictInteger (const juce::String& text, int& value);

/** The attribute name of element as a strict integer, or whenMissing when the element has no such
    attribute. False, with value untouched, when the attribute is there but no strict integer. */
bool readIntegerAttribute (const juce::XmlElement& element, juce::StringRef name, int whenMissing, int& value);

/** element as a juce::ValueTree, as juce::ValueTree::fromXml builds it, for a tree that came from
    readUntrustedXml. A ValueTree holds no text and fromXml takes text for a programming error, so
    text is left out here: a text element gives an invalid tree, text among the children of an
    element is skipped. Pure; any thread. */
juce::ValueTree valueTreeFromUntrustedXml (const juce::XmlElement& element);
