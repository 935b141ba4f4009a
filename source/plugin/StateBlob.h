#pragma once

#include <cstddef>

/** Checks made before JUCE's XML reader sees stored text. That reader accepts documents cut off
    inside a tag or an attribute (it returns what it read so far), does not match end tags to
    start tags, recurses once per nesting level without a limit, loops forever on a processing
    instruction followed by text inside an element, reads any name up to the next semicolon as an
    entity (skipping the markup in between), steps past the character after a cut-off "&#x"
    escape and stores out-of-range character numbers that its UTF-8 code then reads past. So a
    truncated state would be applied in part, a deeply nested one would overflow the stack and a
    crafted one would hang or crash the host. */

/** True when the bytes are valid UTF-8 without zero bytes, overlong forms, surrogates or code
    points above U+10FFFF. JUCE's string code trusts its text to be valid and writes past its
    buffers on some malformed sequences that its own isValidString lets through. Pure. */
bool isStrictUtf8 (const char* text, size_t numBytes);

/** True when the bytes are one whole XML document of at most maxDepth nested elements: valid
    UTF-8 without zero bytes; an optional declaration, comments, processing instructions and
    whitespace before exactly one root element (comments and whitespace only after it); every
    tag closed, every end tag naming its element, every quoted value ended, and every '&' the
    start of a predefined entity or of a whole character reference to a code point from 1 to
    U+10FFFF other than a surrogate.
    It checks the markup's shape only; names and nesting order are left to the XML reader. Pure. */
bool isWellFormedXmlText (const char* text, size_t numBytes, int maxDepth);

/** True when the blob has JUCE's binary XML framing (magic "VC2!", a positive little-endian length
    with its top bit clear) with all of the announced text present, and that text passes
    isWellFormedXmlText. A trailing zero after the text is optional. Pure. */
bool isCompleteStateBlob (const void* data, int sizeInBytes);
