#include "plugin/ReplaceFileWriter.h"

juce::Result replaceFileWithData (const juce::File& target, const void* data, size_t numBytes)
{
    if (target == juce::File())
        return juce::Result::fail ("No file given.");

    // Renaming a file over a folder fails only after several retries; say so at once.
    if (target.isDirectory())
        return juce::Result::fail ("A folder is in the way of " + target.getFullPathName());

    if (auto folder = target.getParentDirectory().createDirectory(); folder.failed())
        return folder;

    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return out.getStatus();

        const bool written = numBytes == 0 || out.write (data, numBytes);
        out.flush();
        if (! written || out.getStatus().failed())
            return juce::Result::fail ("Could not write " + temporary.getFile().getFullPathName());
    }

    // The stream does not report a write that stopped short, so the size on disk has the last word.
    if (temporary.getFile().getSize() != (juce::int64) numBytes)
        return juce::Result::fail ("Short write to " + temporary.getFile().getFullPathName());

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not replace " + target.getFullPathName());

    return juce::Result::ok();
}

juce::Result replaceFileWithText (const juce::File& target, const juce::String& text)
{
    return replaceFileWithData (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
