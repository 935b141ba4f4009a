#pragma once

#include <juce_core/juce_core.h>

/** Replaces a user's file with new contents, or leaves it exactly as it was.

    The bytes go into a temporary file beside the target through a stream of our own; the write,
    the flush and the size on disk are each checked, and only a complete temporary file is renamed
    over the target. JUCE's File::replaceWithText does not report a short write (a full disk, a
    file-size limit), so it could move a truncated file into place and still return true.

    Missing parent folders are created first (they stay when the write fails later). On failure
    the target is untouched and no temporary file is left; the Result's message is technical, so
    callers replace it with the text their user should see. Use it for every file the plug-in or
    the editor writes on the user's behalf. Message thread (or any thread that may do file I/O). */
juce::Result replaceFileWithData (const juce::File& target, const void* data, size_t numBytes);

/** The same for text, written as its UTF-8 bytes exactly (no byte-order mark, no line-end
    conversion: pass the line ends the file should have). */
juce::Result replaceFileWithText (const juce::File& target, const juce::String& text);
