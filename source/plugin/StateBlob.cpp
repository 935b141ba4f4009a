/*
 * Unwraps a processor state blob by checking its eight-byte header, then hands exactly the
 * announced text to the untrusted XML reader with a depth limit.
 */
#include "plugin/StateBlob.h"

#include "plugin/UntrustedXml.h"

#include <cstdint>

namespace
{
    // A state document is two levels deep (root, "PARAM"); this leaves room for growth.
    constexpr int maxStateDepth = 32;
}

std::unique_ptr<juce::XmlElement> readStateBlob (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto word = [bytes] (int at)
    {
        // Little-endian on any host: bytes 10 00 00 00 read as 16.
        return (uint32_t) bytes[at] | ((uint32_t) bytes[at + 1] << 8) | ((uint32_t) bytes[at + 2] << 16) | ((uint32_t) bytes[at + 3] << 24);
    };

    const uint32_t length = word (4);
    // sizeInBytes exceeds 8 here, so the subtraction cannot wrap; a length of 20 needs at least 28
    // bytes.
    if (word (0) != 0x21324356u || length == 0 || length > 0x7fffffffu || length > (uint32_t) sizeInBytes - 8)
        return nullptr;

    return readUntrustedXml (bytes + 8, length, maxStateDepth);
}
