/*
 * Checks that readStateBlob accepts a frame only when its length field matches the text bytes
 * present, with or without a trailing zero, and refuses other lengths, a header-only size and a
 * null pointer.
 */
#include "plugin/StateBlob.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

TEST (StateBlob, FramingMustAnnounceOnlyWhatIsThere)
{
    const juce::String text ("<PARAMETERS/>");
    // Writes magic, announced length, the text's UTF-8 bytes and an optional zero, so the
    // announced length can differ from what follows.
    const auto frame = [&] (uint32_t length, bool trailingZero)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) length);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (trailingZero)
            out.writeByte (0);
        out.flush();
        return block;
    };
    const auto isRead = [] (const juce::MemoryBlock& block, int size = -1)
    {
        return readStateBlob (block.getData(), size < 0 ? (int) block.getSize() : size) != nullptr;
    };
    const auto n = (uint32_t) text.getNumBytesAsUTF8();

    const auto whole = frame (n, true);
    EXPECT_TRUE (isRead (whole));
    EXPECT_TRUE (isRead (frame (n, false)));
    EXPECT_FALSE (isRead (frame (n + 1, false)));
    EXPECT_FALSE (isRead (frame (n - 1, true)));
    EXPECT_FALSE (isRead (frame (n | 0x80000000u, true)));
    EXPECT_FALSE (isRead (frame (0, true)));
    // Eight bytes hold only the magic and length fields.
    EXPECT_FALSE (isRead (whole, 8));
    EXPECT_EQ (readStateBlob (nullptr, 100), nullptr);
}
