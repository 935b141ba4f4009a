#include "plugin/UntrustedXml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
    std::unique_ptr<juce::XmlElement> read (const std::string& text, int maxDepth = 32,
                                            InstructionsBeforeRoot instructions = InstructionsBeforeRoot::skipped)
    {
        return readUntrustedXml (text.data(), text.size(), maxDepth, instructions);
    }

    /** The tree as one line: tags, attributes in order, text elements quoted. */
    std::string shape (const juce::XmlElement& e)
    {
        if (e.isTextElement())
            return "'" + e.getText().toStdString() + "'";

        std::string s = "<" + e.getTagName().toStdString();
        for (int i = 0; i < e.getNumAttributes(); ++i)
            s += " " + e.getAttributeName (i).toStdString() + "=" + e.getAttributeValue (i).toStdString();
        s += ">";
        for (auto* child : e.getChildIterator())
            s += shape (*child);
        return s + "</>";
    }
}

TEST (UntrustedXml, AcceptsWholeDocumentsOnly)
{
    struct Case { const char* text; bool accepted; };
    const Case cases[] {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS a=\"1\"><PARAM id=\"x\" value=\"0\"/></PARAMETERS>", true },
        { "<A/>", true },
        { "  <A b='>'/>\r\n", true },                 // a '>' inside a quoted value
        { "<!-- c --><?pi x?><A><!-- <B> --></A><!-- d -->", true },
        { "<A><?pi?>text</A>", false },                // no instruction inside the root
        { "<A/><?pi?>", false },                       // nor after it
        { "<A b=\"&#x44;&#x7e;&#65;&amp;\">&#x1F3B9;</A>", true },
        { "<A>&#X7e;</A>", false },                    // XML knows only a lower-case x
        { "<A b=\"&#x\"/>", false },
        { "<A>&#x;</A>", false },
        { "<A>&#x123456789;</A>", false },
        { "<A>&#xZ;</A>", false },
        { "<A b=\"&x\" c=\"<?pi?>;\"/>", false },
        { "<A>&x<?pi?>;text</A>", false },
        { "<A>a & b</A>", false },
        { "<A>&amp</A>", false },
        { "<A>&nbsp;</A>", false },                    // no entity beyond the five predefined ones
        { "<A>&AMP;</A>", false },
        { "<A b=\"&lt;&gt;&quot;&apos;\"/>", true },
        { "<A>&#0;</A>", false },
        { "<A>&#x0;</A>", false },
        { "<A>&#xD800;</A>", false },
        { "<A>&#x110000;</A>", false },
        { "<A>&#X388888;</A>", false },
        { "<A>&#1114112;</A>", false },
        { "<A>&#1114111;&#x10FFFF;&#xE000;</A>", true },
        { "<A>&#1;&#31;</A>", false },                 // not characters of an XML document
        { "<A>&#9;&#10;&#13;</A>", true },
        { "<A>&#0000000000065;</A>", true },           // leading zeros are fine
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
        { "<!DOCTYPE A [<!ENTITY e \"x\">]><A>&e;</A>", false },
        { "<!DOCTYPE A SYSTEM \"/etc/passwd\"><A/>", false },
        { "<A b=\"<\"/>", false },                    // '<' is never legal in a value
        { "<A><PA\"<?&|?>!&t\" v=\"0\"/></A>", false },
        { "<A b=1/>", false },                        // unquoted value
        { "<A b=\"1\"c=\"2\"/>", false },              // attributes need white space between them
        { "<A b=\"1\" b=\"2\"/>", false },             // the same attribute twice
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
        { "<A>\x01</A>", false },                     // a control character
        { "\xef\xbb\xbf<A/>", false },                // a byte-order mark: the caller's business
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>\xe4</A>", false },  // always UTF-8
        { "<?xml version=\"1.0\" encoding=\"UTF-16\"?><A/>", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (read (c.text) != nullptr, c.accepted) << c.text;

    // Only UTF-8: no zero byte, no byte-order mark of any kind, whatever expat would guess.
    for (const auto& other : { std::string ("<A>\0</A>", 8), std::string ("<\0A\0/\0>\0", 8), std::string ("\0<\0A\0/\0>", 8),
                               std::string ("\xff\xfe<\0A\0/\0>\0", 10), std::string ("\xfe\xff\0<\0A\0/\0>", 10) })
        EXPECT_EQ (read (other), nullptr) << juce::String::toHexString (other.data(), (int) other.size());
    EXPECT_EQ (readUntrustedXml (nullptr, 0, 32), nullptr);
}

TEST (UntrustedXml, InstructionsBeforeTheRootAreTheCallersChoice)
{
    const std::string text = "<?xml version=\"1.0\"?><?other?><A/>";
    EXPECT_NE (read (text, 32, InstructionsBeforeRoot::skipped), nullptr);
    EXPECT_EQ (read (text, 32, InstructionsBeforeRoot::refused), nullptr);
    EXPECT_NE (read ("<?xml version=\"1.0\"?><A/>", 32, InstructionsBeforeRoot::refused), nullptr);
}

TEST (UntrustedXml, NestingLimit)
{
    const auto nested = [] (int depth)
    {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<a>";
        for (int i = 0; i < depth; ++i)
            s += "</a>";
        return s;
    };
    EXPECT_NE (read (nested (8), 8), nullptr);
    EXPECT_EQ (read (nested (9), 8), nullptr);
    EXPECT_EQ (read (nested (8).substr (0, 24) + "<a/>" + nested (8).substr (24), 8), nullptr);   // empty ones count
    EXPECT_EQ (read (nested (200000), 32), nullptr);
}

TEST (UntrustedXml, TreeHasTheShapeJuceReadersExpect)
{
    struct Case { const char* text; const char* shape; };
    const Case cases[] {
        // attributes in document order, references resolved, literal white space in a value
        // normalised as XML says (JUCE's writer escapes tabs and line ends in values)
        { "<A z=\"1\" a=\"&lt;&#x41;&#9;\" m=\"x\ty\"/>", "<A z=1 a=<A\t m=x y></>" },
        // white-space-only text is dropped; other text becomes one element per run, comments
        // and line ends ("\r\n" read as "\n") included
        { "<A>\r\n  <B/>\r\n</A>", "<A><B></></>" },
        { "<A> x<!-- c -->y\r\nz <B/>w</A>", "<A>' xy\nz '<B></>'w'</>" },
        { "<A>&#32;</A>", "<A></>" },
        // a CDATA section is always a text element of its own
        { "<A>a<![CDATA[]]>b<![CDATA[ <c> ]]></A>", "<A>'a''''b'' <c> '</>" },
        { "<a:B x:y=\"1\"/>", "<a:B x:y=1></>" },
    };

    for (const auto& c : cases)
    {
        const auto root = read (c.text);
        ASSERT_NE (root, nullptr) << c.text;
        EXPECT_EQ (shape (*root), c.shape) << c.text;
    }

    // Many siblings keep their order.
    std::string many = "<A>";
    for (int i = 0; i < 1000; ++i)
        many += "<B n=\"" + std::to_string (i) + "\"/>";
    const auto root = read (many + "</A>");
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->getNumChildElements(), 1000);
    EXPECT_EQ (root->getChildElement (0)->getIntAttribute ("n"), 0);
    EXPECT_EQ (root->getChildElement (999)->getIntAttribute ("n"), 999);
}

TEST (UntrustedXml, ValueTreesLeaveTextOut)
{
    // JUCE's fromXml takes text for a programming error; a document from outside may hold it
    // anywhere, so it is dropped at every depth and a text root gives no tree.
    const auto root = read ("<A x=\"1\">t<B y=\"2\">u<C/></B><![CDATA[v]]></A>");
    ASSERT_NE (root, nullptr);
    const auto tree = valueTreeFromUntrustedXml (*root);
    EXPECT_EQ (tree.toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<A x=\"1\"><B y=\"2\"><C/></B></A>");
    EXPECT_EQ (root->getNumChildElements(), 3) << "the element read stays as it was";

    EXPECT_FALSE (valueTreeFromUntrustedXml (*root->getChildElement (0)).isValid());
}

TEST (UntrustedXml, TextFilesBecomeUtf8)
{
    const auto convert = [] (const std::string& bytes, bool& ok)
    {
        juce::MemoryBlock out;
        ok = textFileToUtf8 (bytes.data(), bytes.size(), out);
        return out.toString().toStdString();
    };

    struct Case { std::string bytes; bool ok; std::string utf8; };
    const Case cases[] {
        { "<A/>", true, "<A/>" },
        { "\xef\xbb\xbf<A/>", true, "<A/>" },
        { "\xef\xbb\xbf\xef\xbb\xbf<A/>", true, "\xef\xbb\xbf<A/>" },    // the reader refuses the second
        { std::string ("\xff\xfe<\0\xe4\0\x13\x20\x3c\xd8\x4c\xdf", 12), true, "<\xc3\xa4\xe2\x80\x93\xf0\x9f\x8d\x8c" },
        { std::string ("\xfe\xff\0<\0\xe4\x20\x13\xd8\x3c\xdf\x4c", 12), true, "<\xc3\xa4\xe2\x80\x93\xf0\x9f\x8d\x8c" },
        { std::string ("\xff\xfe<\0A", 5), false, "" },                  // odd length
        { std::string ("\xff\xfe\x3d\xd8<\0", 6), false, "" },           // high surrogate without its partner
        { std::string ("\xff\xfe\x4c\xdf", 4), false, "" },              // low surrogate alone
        { std::string ("\xff\xfe\x3d\xd8", 4), false, "" },              // cut after a high surrogate
        { std::string ("<\0A\0", 4), true, std::string ("<\0A\0", 4) },  // no mark: left to the XML reader
    };
    for (const auto& c : cases)
    {
        bool ok = false;
        const auto utf8 = convert (c.bytes, ok);
        EXPECT_EQ (ok, c.ok) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
        if (c.ok)
        {
            juce::MemoryBlock out;
            textFileToUtf8 (c.bytes.data(), c.bytes.size(), out);
            EXPECT_EQ (std::string (static_cast<const char*> (out.getData()), out.getSize()), c.utf8);
        }
    }
}

//==================================================================================================
TEST (StrictNumbers, DecimalGrammar)
{
    const struct { const char* text; double expected; } accepted[] {
        { "0.5", 0.5 }, { ".5", 0.5 }, { "5e-1", 0.5 }, { "1.", 1.0 }, { "+0.5", 0.5 }, { "-0", 0.0 },
        { "1E+0", 1.0 }, { "115", 115.0 }, { "0.0000000000000000001e20", 10.0 }, { "1e-400", 0.0 },
        { "00000000000000000000000000000000000001", 1.0 },
        // beyond what JUCE's reader takes apart correctly
        { "200e-4294967296", 0.0 }, { "0.0000000000000000000000000005e27", 0.5 }, { "-1e-99999999999999999999", 0.0 },
    };
    for (const auto& row : accepted)
    {
        double value = -1.0;
        EXPECT_TRUE (readStrictNumber (row.text, value)) << row.text;
        EXPECT_DOUBLE_EQ (value, row.expected) << row.text;
    }

    // 1e4294967297 overflows the exponent of JUCE's own reader, which then reads 10.
    for (const auto* text : { "0,5", "0.5.1", "1e", "0x1", "nan", "inf", "-inf", "1e999", "1e4294967297", "",
                              ".", "-", "e5", "+-1", "-+1", "++1", "1e+", "1e99999999999999999999", " 1", "1 ", "1f", "\xd9\xa1" /* Arabic one */ })
    {
        double value = -1.0;
        EXPECT_FALSE (readStrictNumber (juce::CharPointer_UTF8 (text), value)) << text;
        EXPECT_EQ (value, -1.0) << "written on failure: " << text;
    }
}

TEST (StrictNumbers, IntegersAreWholeDecimalTextsWithinRange)
{
    const struct { const char* text; int expected; } accepted[] {
        { "0", 0 }, { "9", 9 }, { "-1", -1 }, { "+16", 16 }, { "-0", 0 }, { "007", 7 },
        { "2147483647", 2147483647 }, { "-2147483648", -2147483647 - 1 },
    };
    for (const auto& row : accepted)
    {
        int value = -99;
        EXPECT_TRUE (readStrictInteger (row.text, value)) << row.text;
        EXPECT_EQ (value, row.expected) << row.text;
    }

    // Wrapping ("4294967297" would be 1), leading digits, white space, other forms of numbers.
    for (const auto* text : { "4294967297", "2147483648", "-2147483649", "99999999999999999999", "1x", "1.0", "1.",
                              "1e1", "0x1", "x1", " 1", "1 ", "1\t", "", "+", "-", "+-1", "--1", "++1", "nan", "inf",
                              "\xd9\xa1" /* Arabic one */, "\xef\xbc\x91" /* full-width one */ })
    {
        int value = -99;
        EXPECT_FALSE (readStrictInteger (juce::CharPointer_UTF8 (text), value)) << text;
        EXPECT_EQ (value, -99) << "written on failure: " << text;
    }
}

TEST (StrictNumbers, IntegerAttributesTakeTheirDefaultOnlyWhenMissing)
{
    juce::XmlElement element ("MAP");
    element.setAttribute ("channel", "4294967297");
    element.setAttribute ("number", "12");

    int value = -99;
    EXPECT_FALSE (readIntegerAttribute (element, "channel", -1, value));
    EXPECT_EQ (value, -99);
    EXPECT_TRUE (readIntegerAttribute (element, "number", -1, value));
    EXPECT_EQ (value, 12);
    EXPECT_TRUE (readIntegerAttribute (element, "kind", -1, value));
    EXPECT_EQ (value, -1);
    EXPECT_TRUE (readIntegerAttribute (element, "Number", 5, value)) << "attribute names match exactly";
    EXPECT_EQ (value, 5);
}
