/*
 * Feeds damaged, cut, foreign and random state blobs to the processor's state reader and checks
 * that each one is dropped whole. No parameter, preference, program, counter, pending latch
 * toggle, mapping or preset identity may change, and the host must hear nothing. SetUp first moves
 * the instance off its defaults and records everything it can observe. It then saves a valid blob
 * from a second processor whose program, preferences, volume and preset identity all differ. The
 * tests cut or spoil copies of that blob and pass them to expectIgnored, which compares a fresh
 * capture with the recorded one.
 */
#include "plugin/StateTestSupport.h"
#include "support/ProcessorInternals.h"

#include <random>

using namespace ProcessorTest;

namespace
{
    /** An instance away from every default, and everything of it that a bad blob must not touch. */
    class BadBlobs : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            p->setCurrentProgram (4);
            setPlainValue (*p, "volume", 0.3f);
            setPlainValue (*p, "latch2", 1.0f);
            setPlainValue (*p, "midibase", 48.0f);
            setPlainValue (*p, "modsrc78", 0.0f);
            p->setUiPreferences (false, true);
            p->midiMapping.loadFromText (oneBindingMappingDocument());
            // The baseline is the current state, so the identity starts out unmodified until the
            // next line moves a parameter.
            internals (*p).setUserPresetIdentity ({ "fedcba9876543210fedcba9876543210", "Kept", p->parameters.copyState() });
            setPlainValue (*p, "sensor5", 0.9f); // the preset now shows as modified

            before = capture();

            // A valid blob that differs from the instance in every respect, to cut and spoil.
            auto other = makeProcessor();
            other->setCurrentProgram (1);
            other->setUiPreferences (true, false);
            setPlainValue (*other, "volume", 0.9f);
            // Multi-byte characters, so that some truncations end inside a character.
            internals (*other).setUserPresetIdentity ({ "00112233445566778899aabbccddeeff", juce::String::fromUTF8 ("\xe2\x80\x93\xf0\x9f\x8e\xb9 \xc3\xa4"),
                                            other->parameters.copyState() });
            // Every truncation and spoiling below starts from this blob.
            validBlob = saveState (*other);
        }

        struct Observed
        {
            // Both raw and normalised values are kept, so a change that shows in only one of the
            // two forms is still caught.
            std::vector<float> raw, normalised;
            bool tooltips, chart;
            int program, counter;
            uint32_t pending;
            juce::String mappings;
            UserPresetInfo info;
            juce::MemoryBlock blob;
        };

        Observed capture()
        {
            Observed o;
            o.raw = rawValues (*p);
            for (const auto* id : parameterIds)
                o.normalised.push_back (param (*p, id).getValue());
            o.tooltips = p->tooltipsEnabled.load();
            o.chart = p->lfoChartVisible.load();
            o.program = p->getCurrentProgram();
            // The program change counter must also stay put, so a half-applied program switch
            // would show.
            o.counter = internals (*p).programChangeCounter.load();
            o.pending = internals (*p).pendingLatchToggles.load();
            o.mappings = p->midiMapping.saveToText();
            o.info = p->getUserPresetInfo();
            o.blob = saveState (*p); // program, preferences, mappings, identity and baseline in one
            return o;
        }

        /** Feeds the bytes and checks that nothing observable changed and the host heard nothing. */
        void expectIgnored (const void* data, int size, const std::string& what)
        {
            // The recorder is attached before the call, so anything the call sends is counted.
            NotificationRecorder notifications (*p);
            p->setStateInformation (data, size);
            EXPECT_EQ (notifications.total, 0) << what;

            const auto after = capture();
            EXPECT_EQ (after.raw, before.raw) << what;
            EXPECT_EQ (after.normalised, before.normalised) << what;
            EXPECT_EQ (after.tooltips, before.tooltips) << what;
            EXPECT_EQ (after.chart, before.chart) << what;
            EXPECT_EQ (after.program, before.program) << what;
            EXPECT_EQ (after.counter, before.counter) << what;
            EXPECT_EQ (after.pending, before.pending) << what;
            EXPECT_EQ (after.mappings, before.mappings) << what;
            EXPECT_EQ (after.info.id, before.info.id) << what;
            EXPECT_EQ (after.info.name, before.info.name) << what;
            EXPECT_EQ (after.info.modified, before.info.modified) << what;
            EXPECT_TRUE (after.blob == before.blob) << what;
        }

        void expectIgnored (const juce::MemoryBlock& block, const std::string& what)
        {
            expectIgnored (block.getData(), (int) block.getSize(), what);
        }

        std::unique_ptr<NimbraProcessor> p = makeProcessor();
        Observed before;
        juce::MemoryBlock validBlob;
    };

    // Writes the length low byte first into bytes 4 to 7, the frame's length field. The block is
    // taken by value, so the caller's copy stays intact. For example, 0x80000000 becomes the bytes
    // 00 00 00 80.
    juce::MemoryBlock withLength (juce::MemoryBlock block, uint32_t length)
    {
        auto* bytes = static_cast<uint8_t*> (block.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (uint8_t) (length >> (8 * i));
        return block;
    }
}

TEST_F (BadBlobs, NullEmptyAndNonPositiveSizes)
{
    // A null pointer, a size of zero or a size below zero must each be refused without reading
    // anything.
    expectIgnored (nullptr, 0, "null, size 0");
    expectIgnored (nullptr, 100, "null, size 100");
    expectIgnored (validBlob.getData(), 0, "size 0");
    expectIgnored (validBlob.getData(), -1, "size -1");
    expectIgnored (validBlob.getData(), std::numeric_limits<int>::min(), "size INT_MIN");
    expectIgnored (juce::MemoryBlock(), "empty block");
}

TEST_F (BadBlobs, EveryTruncationOfAValidBlob)
{
    // Cut copies, so that a reader overrunning the given size lands outside the allocation.
    for (size_t length = 1; length + 1 < validBlob.getSize(); ++length)
    {
        juce::MemoryBlock cut (validBlob.getData(), length);
        expectIgnored (cut, "truncated to " + std::to_string (length) + " of " + std::to_string (validBlob.getSize()));
    }

    // Only the trailing zero missing: the document is whole and is read.
    auto q = makeProcessor();
    // Only the trailing zero is dropped, so the full 8-byte header and the whole document are
    // still present.
    q->setStateInformation (validBlob.getData(), (int) validBlob.getSize() - 1);
    EXPECT_EQ (rawValue (*q, "volume"), 0.9f);
    EXPECT_EQ (q->getCurrentProgram(), 1);
}

TEST_F (BadBlobs, SpoiledFraming)
{
    auto wrongMagic = validBlob;
    // Flipping the lowest bit of the first byte is enough to make the magic wrong.
    static_cast<uint8_t*> (wrongMagic.getData())[0] ^= 0x01;
    expectIgnored (wrongMagic, "wrong magic");

    auto bigEndianMagic = validBlob;
    std::reverse (static_cast<uint8_t*> (bigEndianMagic.getData()), static_cast<uint8_t*> (bigEndianMagic.getData()) + 4);
    expectIgnored (bigEndianMagic, "magic in the wrong byte order");

    expectIgnored (withLength (validBlob, 0), "zero length");
    expectIgnored (withLength (validBlob, 0x80000000u), "length 0x80000000");
    expectIgnored (withLength (validBlob, 0xffffffffu), "length 0xffffffff");
    // The size minus 9 is the true length (8 header bytes and the trailing zero taken away), so
    // only the top bit is wrong here.
    expectIgnored (withLength (validBlob, 0x80000000u | (uint32_t) (validBlob.getSize() - 9)), "length with its top bit set");
    // A length of 20 ends the document partway through.
    expectIgnored (withLength (validBlob, 20), "length that cuts the document");
    expectIgnored (juce::MemoryBlock (validBlob.getData(), 8), "header only");
    expectIgnored (juce::MemoryBlock (validBlob.getData(), 9), "header and one byte");
}

TEST_F (BadBlobs, NonXmlAndForeignDocuments)
{
    // Each text is unfinished, not XML, under the wrong root, or carries content inside an
    // otherwise expected root.
    const char* texts[] {
        "not xml at all",
        "{\"PARAMETERS\": {}}",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<PARAMETERS",
        "<PARAMETERS factoryProgram=\"2\">",
        "<PARAMETERS><PARAM id=\"volume\" value=\"0.1\"/>",
        "<PARAMETERS></parameters2>",
        "<QUILLMAR_PRESET version=\"1\" id=\"0123456789abcdef0123456789abcdef\" name=\"x\"><PARAM id=\"volume\" value=\"0.1\"/></QUILLMAR_PRESET>",
        "<QUILLMAR_MIDI version=\"2\"/>",
        "<PARAM id=\"volume\" value=\"0.1\"/>",
        "<PARAMETERSX factoryProgram=\"2\"/>",
        "\xef\xbb\xbf<PARAMETERS factoryProgram=\"2\"",
        "<PARAMETERS factoryProgram=\"2\"><?pi?>text</PARAMETERS>",   // JUCE's reader would never return
        "<PARAMETERS factoryProgram=\"2\" a=\"&#x\"/>",
    };
    for (const auto* text : texts)
        expectIgnored (framedText (juce::String::fromUTF8 (text)), text);

    // Bytes that are not UTF-8 inside an otherwise fine frame.
    juce::MemoryBlock invalidUtf8 = framedText ("<PARAMETxxRS/>");
    // Bytes 7 and 8 of the text become a two-byte lead followed by 0xff, which can never continue
    // it.
    static_cast<uint8_t*> (invalidUtf8.getData())[8 + 7] = 0xc3;
    static_cast<uint8_t*> (invalidUtf8.getData())[8 + 8] = 0xff;
    expectIgnored (invalidUtf8, "invalid UTF-8");

    juce::MemoryBlock leadByteLast = framedText ("<PARAMETERS a=\"x");
    static_cast<uint8_t*> (leadByteLast.getData())[8 + 15] = 0xe2; // a three-byte lead with nothing after it
    // Dropping the trailing zero leaves the three-byte lead as the very last byte of the block.
    expectIgnored (juce::MemoryBlock (leadByteLast.getData(), leadByteLast.getSize() - 1), "lead byte at the very end");
}

TEST_F (BadBlobs, RandomBytes)
{
    // A fixed seed makes every round repeatable. The 300 rounds have sizes from 1 to 600 bytes.
    std::mt19937 random (20261213);
    for (int round = 0; round < 300; ++round)
    {
        const int size = 1 + (int) (random() % 600);
        juce::MemoryBlock block ((size_t) size);
        auto* bytes = static_cast<uint8_t*> (block.getData());
        for (int i = 0; i < size; ++i)
            bytes[i] = (uint8_t) random();

        // Half the rounds behind a correct magic and length, so the XML reader sees the noise.
        if (round % 2 == 1 && size > 9)
        {
            const uint8_t header[] { 0x56, 0x43, 0x32, 0x21 };
            std::memcpy (bytes, header, 4);
            // The length is set to the size minus 9, so the frame claims everything after the
            // header except the last byte.
            block = withLength (block, (uint32_t) (size - 9));
        }
        expectIgnored (block, "random round " + std::to_string (round));
    }
}

TEST_F (BadBlobs, DeeplyNestedDocument)
{
    // A document nested far deeper than any state is neither parsed recursively to a crash nor applied.
    const int depth = 200000;
    // 200000 opening tags followed by as many closing ones, so the document is well formed and
    // only its depth is extreme.
    const auto text = juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    expectIgnored (framedText (text), "nested " + std::to_string (depth) + " deep");
}
