#include "plugin/StateBlob.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

TEST (StateBlob, WellFormedXmlText)
{
    struct Case { const char* text; bool wellFormed; };
    const Case cases[] {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS a=\"1\"><PARAM id=\"x\" value=\"0\"/></PARAMETERS>", true },
        { "<A/>", true },
        { "  <A b='>'/>\r\n", true },                 // a '>' inside a quoted value
        { "<!-- c --><?pi x?><A><!-- <B> --></A><!-- d -->", true },
        { "<A><?pi?>text</A>", false },                // JUCE's reader would loop forever
        { "<A/><?pi?>", false },
        { "<A b=\"&#x44;&#X7e;&#65;&amp;\">&#x1F3B9;</A>", true },
        { "<A b=\"&#x\"/>", false },                   // JUCE would step over the quote
        { "<A>&#x;</A>", false },
        { "<A>&#x123456789;</A>", false },
        { "<A>&#xZ;</A>", false },
        // JUCE reads any name up to the next semicolon as an entity, skipping the markup between
        { "<A b=\"&x\" c=\"<?pi?>;\"/>", false },
        { "<A>&x<?pi?>;text</A>", false },
        { "<A>a & b</A>", false },
        { "<A>&amp</A>", false },
        { "<A>&nbsp;</A>", false },
        { "<A>&AMP;</A>", false },
        { "<A b=\"&lt;&gt;&quot;&apos;\"/>", true },
        // character numbers JUCE's strings cannot hold
        { "<A>&#0;</A>", false },
        { "<A>&#x0;</A>", false },
        { "<A>&#xD800;</A>", false },
        { "<A>&#x110000;</A>", false },
        { "<A>&#X388888;</A>", false },
        { "<A>&#1114112;</A>", false },
        { "<A>&#1114111;&#x10FFFF;&#xE000;</A>", true },
        { "<A>&#1;&#31;</A>", true },                  // control characters as JUCE's writer escapes them
        { "<A>&#0000000000065;</A>", false },          // 13 digits: JUCE steps past the 13th
        { "<A>&#000000000065;</A>", true },
        { "<A>&#6x;</A>", false },
        { "<A>&#;</A>", false },
        { "<A>text &amp; more<B/></A>", true },
        { "<A><![CDATA[<not a tag>]]></A>", true },
        { "<A>\xc3\xa4\xe2\x80\x93\xf0\x9f\x8e\xb9</A>", true },
        { "", false },
        { "   ", false },
        { "<?xml version=\"1.0\"?>", false },         // no root
        { "<A", false },                              // cut inside the start tag
        { "<A b=\"1", false },                        // cut inside a value
        { "<A b=\"1\">", false },                     // root never closed
        { "<A><B/>", false },
        { "<A></A", false },                          // cut inside the end tag
        { "<A/><B/>", false },                        // two roots
        { "<A/>x", false },                           // text after the root
        { "x<A/>", false },                           // text before it
        { "</A>", false },
        { "<A></B>", false },                         // end tag of another element
        { "<A></a>", false },
        { "<AB></A>", false },
        { "<A><B></A></B>", false },
        { "<A></A >", true },
        { "<A></A x>", false },
        { "<A><!-- open </A>", false },
        { "<A><![CDATA[ open </A>", false },
        { "<!DOCTYPE A><A/>", false },
        { "<A b=\"<\"/>", false },                    // '<' is never legal in a value
        { "<A><PA\"<?&|?>!&t\" v=\"0\"/></A>", false },  // a loose tag smuggling an instruction in
        { "<A b=1/>", false },                        // unquoted value
        { "<A b=\"1\"c=\"2\"/>", false },              // attributes need white space between them
        { "<A b/>", false },
        { "<A  b = '1'\r\n c=\"2\" />", true },
        { "<1A/>", false },
        { "<A <B/>/>", false },
        { "<>x</>", false },
        { "<A><!--></A>", false },
        { "<A>\xc3</A>", false },                     // cut character
        { "<A>\xff</A>", false },
        { "<A>\xc0\xaf</A>", false },                 // overlong lead byte
        { "<A>\xe0\x91\x8a</A>", false },             // overlong three-byte form
        { "<A>\xed\xa0\x80</A>", false },             // a surrogate
        { "<A>\xf4\x90\x80\x80</A>", false },         // above U+10FFFF
        { "<A>\xe0\xa0\x80\xf0\x90\x80\x80\xc3\xa4</A>", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isWellFormedXmlText (c.text, std::strlen (c.text), 32), c.wellFormed) << c.text;

    const char withZero[] = "<A>\0</A>";
    EXPECT_FALSE (isWellFormedXmlText (withZero, sizeof (withZero) - 1, 32));
}

TEST (StateBlob, NestingLimit)
{
    const auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };
    EXPECT_TRUE (isWellFormedXmlText (nested (32).toRawUTF8(), nested (32).getNumBytesAsUTF8(), 32));
    EXPECT_FALSE (isWellFormedXmlText (nested (33).toRawUTF8(), nested (33).getNumBytesAsUTF8(), 32));
}

TEST (StateBlob, FramingMustAnnounceOnlyWhatIsThere)
{
    const juce::String text ("<PARAMETERS/>");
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
    const auto n = (uint32_t) text.getNumBytesAsUTF8();

    auto whole = frame (n, true);
    EXPECT_TRUE (isCompleteStateBlob (whole.getData(), (int) whole.getSize()));
    auto noZero = frame (n, false);
    EXPECT_TRUE (isCompleteStateBlob (noZero.getData(), (int) noZero.getSize()));
    auto tooLong = frame (n + 1, false);
    EXPECT_FALSE (isCompleteStateBlob (tooLong.getData(), (int) tooLong.getSize()));
    auto shorter = frame (n - 1, true);
    EXPECT_FALSE (isCompleteStateBlob (shorter.getData(), (int) shorter.getSize()));
    auto topBit = frame (n | 0x80000000u, true);
    EXPECT_FALSE (isCompleteStateBlob (topBit.getData(), (int) topBit.getSize()));
    auto zero = frame (0, true);
    EXPECT_FALSE (isCompleteStateBlob (zero.getData(), (int) zero.getSize()));
    EXPECT_FALSE (isCompleteStateBlob (whole.getData(), 8));
    EXPECT_FALSE (isCompleteStateBlob (nullptr, 100));
}
