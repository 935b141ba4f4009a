#include "plugin/ReplaceFileWriter.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

namespace
{
    /** A folder holding one existing user file. Each failure must leave that file byte for byte as
        it was and leave no temporary file behind. */
    class ReplaceFileWriter : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (folder.createDirectory().wasOk());
            ASSERT_TRUE (target.replaceWithText (oldText));
        }

        void TearDown() override
        {
            folder.setReadOnly (false);
            folder.deleteRecursively();
        }

        void expectUnchanged()
        {
            EXPECT_EQ (target.loadFileAsString(), oldText);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "temporary file left behind";
        }

        /** Longer than JUCE's 16384-byte stream buffer, with "\r\n" line ends to keep. */
        static juce::String longText()
        {
            return juce::String::repeatedString ("<MAP parameter=\"tune1\" kind=\"11\"/>\r\n", 800);
        }

        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("quillmar-writer-test-" + juce::Uuid().toString());
        const juce::File target = folder.getChildFile ("user.txt");
        const juce::String oldText { "the user's old file\r\n" };
    };
}

TEST_F (ReplaceFileWriter, WritesTheExactBytesAndCreatesMissingFolders)
{
    const auto text = longText() + juce::String (juce::CharPointer_UTF8 ("Dr\xc3\xb6hne\n"));
    ASSERT_TRUE (replaceFileWithText (target, text).wasOk());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (bytes, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())) << "no BOM, no line-end change";
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    const auto nested = folder.getChildFile ("a/b/new.txt");
    EXPECT_TRUE (replaceFileWithText (nested, {}).wasOk());
    EXPECT_TRUE (nested.existsAsFile());
    EXPECT_EQ (nested.getSize(), 0);
}

TEST_F (ReplaceFileWriter, AShortWriteKeepsTheOldFile)
{
    // A file-size limit cuts the temporary file short; JUCE's stream does not report that, so the
    // size on disk must catch it before the rename.
    const auto text = longText();
    for (const rlim_t limit : { (rlim_t) 1000, (rlim_t) 20000 }) // inside the first buffer, after it
    {
        const int code = runInChild ([&]
        {
            return limitFileSize (limit) && replaceFileWithText (target, text).failed() ? 0 : 1;
        });
        EXPECT_EQ (code, 0) << "limit " << limit << ": the write must fail";
        expectUnchanged();
    }
}

TEST_F (ReplaceFileWriter, AReadOnlyFolderKeepsTheOldFile)
{
    // Root ignores permission bits, so the writer runs in a child that gives root up.
    if (geteuid() == 0)
        for (const auto& f : { folder, target })
            ASSERT_EQ (chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    ASSERT_TRUE (folder.setReadOnly (true));

    const int code = runInChild ([&]
    {
        return dropRoot() && replaceFileWithText (target, longText()).failed() ? 0 : 1;
    });
    EXPECT_EQ (code, 0);
    folder.setReadOnly (false);
    expectUnchanged();
}

TEST_F (ReplaceFileWriter, AFolderInPlaceOfTheFileStaysAsItIs)
{
    const auto blocked = folder.getChildFile ("blocked.txt");
    ASSERT_TRUE (blocked.createDirectory().wasOk());
    ASSERT_TRUE (blocked.getChildFile ("inside").replaceWithText ("kept"));

    EXPECT_TRUE (replaceFileWithText (blocked, "new").failed());
    EXPECT_EQ (blocked.getChildFile ("inside").loadFileAsString(), "kept");
    ASSERT_TRUE (blocked.deleteRecursively());
    expectUnchanged();
}
