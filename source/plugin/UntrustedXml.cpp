#include "plugin/UntrustedXml.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    /** What the expat callbacks build: the stack of open elements, each with its children in
        document order (JUCE appends children to a singly linked list, so they are handed over
        only when the element ends, by prepending them back to front). */
    class TreeBuilder
    {
    public:
        TreeBuilder (XML_Parser p, int depthLimit, bool refuseAnyInstruction)
            : parser (p), maxDepth (depthLimit), refuseInstructions (refuseAnyInstruction) {}

        std::unique_ptr<juce::XmlElement> takeRoot() { return std::move (root); }

        static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<TreeBuilder*> (self)->start (name, attributes);
        }

        static void XMLCALL endElement (void* self, const XML_Char*)
        {
            static_cast<TreeBuilder*> (self)->end();
        }

        static void XMLCALL characters (void* self, const XML_Char* text, int length)
        {
            static_cast<TreeBuilder*> (self)->text.append (text, (size_t) length);
        }

        static void XMLCALL startCdata (void* self)
        {
            auto& builder = *static_cast<TreeBuilder*> (self);
            builder.flushText();
            builder.inCdata = true;
        }

        static void XMLCALL endCdata (void* self)
        {
            // JUCE's reader keeps every CDATA section as a text element, even an empty one.
            auto& builder = *static_cast<TreeBuilder*> (self);
            if (builder.stopped)
                return;
            builder.addChild (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (
                juce::String::fromUTF8 (builder.text.data(), (int) builder.text.size()))));
            builder.text.clear();
            builder.inCdata = false;
        }

        static void XMLCALL instruction (void* self, const XML_Char*, const XML_Char*)
        {
            auto& builder = *static_cast<TreeBuilder*> (self);
            if (builder.rootStarted || builder.refuseInstructions)
                builder.refuse();
        }

        static void XMLCALL startDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (self)->refuse();
        }

    private:
        struct Open
        {
            std::unique_ptr<juce::XmlElement> element;
            std::vector<std::unique_ptr<juce::XmlElement>> children;
        };

        // expat may still call a handler or two after it was stopped; they then do nothing.
        void refuse()
        {
            stopped = true;
            XML_StopParser (parser, XML_FALSE);
        }

        void start (const XML_Char* name, const XML_Char** attributes)
        {
            if (stopped)
                return;
            flushText();
            if ((int) open.size() >= maxDepth)
            {
                refuse();
                return;
            }

            rootStarted = true;
            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            for (auto** a = attributes; *a != nullptr; a += 2)
                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));
            open.push_back ({ std::move (element), {} });
        }

        void end()
        {
            if (stopped || open.empty())
                return;
            flushText();
            auto finished = std::move (open.back());
            open.pop_back();
            for (auto child = finished.children.rbegin(); child != finished.children.rend(); ++child)
                finished.element->prependChildElement (child->release());
            addChild (std::move (finished.element));
        }

        void addChild (std::unique_ptr<juce::XmlElement> element)
        {
            if (stopped)
                return;
            if (open.empty())
                root = std::move (element);
            else
                open.back().children.push_back (std::move (element));
        }

        /** Ends a run of text: kept as a text element unless it is only white space. */
        void flushText()
        {
            if (inCdata)
                return;
            const bool blank = text.find_first_not_of (" \t\r\n") == std::string::npos;
            if (! blank)
                addChild (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (
                    juce::String::fromUTF8 (text.data(), (int) text.size()))));
            text.clear();
        }

        XML_Parser parser;
        const int maxDepth;
        const bool refuseInstructions;
        std::vector<Open> open;
        std::unique_ptr<juce::XmlElement> root;
        std::string text;
        bool rootStarted = false, inCdata = false, stopped = false;
    };

    struct ParserDeleter
    {
        void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
    };

    bool isAsciiDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    /** For a decimal number that from_chars found out of range: whether its magnitude is below
        one (an underflow) rather than above (an overflow). The number is 0.ddd x 10^(m + e), where
        m counts the integer digits from the first significant one, or minus the zeros after the
        point when there are none, and e is the exponent, which may exceed any integer type. */
    bool isBelowOne (const char* p, const char* end)
    {
        if (*p == '-')
            ++p;

        long long m = 0;
        bool significant = false;
        for (; p != end && isAsciiDigit (*p); ++p)
        {
            significant = significant || *p != '0';
            m += significant ? 1 : 0;
        }
        if (p != end && *p == '.')
            ++p;
        for (; p != end && isAsciiDigit (*p); ++p)
        {
            significant = significant || *p != '0';
            m -= significant ? 0 : 1;
        }

        long long e = 0;
        if (p != end)   // at the 'e'
        {
            const bool negative = p[1] == '-';
            for (p += (p[1] == '-' || p[1] == '+') ? 2 : 1; p != end; ++p)
                e = std::min (e * 10 + (*p - '0'), 1000000000000LL);   // saturates far beyond any double
            if (negative)
                e = -e;
        }
        return m + e <= 0;
    }

    void appendUtf8 (juce::MemoryOutputStream& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out.writeByte ((char) c);
        }
        else if (c < 0x800)
        {
            out.writeByte ((char) (0xc0 | (c >> 6)));
            out.writeByte ((char) (0x80 | (c & 0x3f)));
        }
        else if (c < 0x10000)
        {
            out.writeByte ((char) (0xe0 | (c >> 12)));
            out.writeByte ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.writeByte ((char) (0x80 | (c & 0x3f)));
        }
        else
        {
            out.writeByte ((char) (0xf0 | (c >> 18)));
            out.writeByte ((char) (0x80 | ((c >> 12) & 0x3f)));
            out.writeByte ((char) (0x80 | ((c >> 6) & 0x3f)));
            out.writeByte ((char) (0x80 | (c & 0x3f)));
        }
    }
}

std::unique_ptr<juce::XmlElement> readUntrustedXml (const void* bytes, size_t numBytes, int maxDepth,
                                                    InstructionsBeforeRoot instructions)
{
    // expat would take a byte-order mark, or the zero bytes of "<" in UTF-16, as the sign of
    // another encoding whatever it is told; UTF-8 text has neither.
    const auto* b = static_cast<const unsigned char*> (bytes);
    if (bytes == nullptr || numBytes > (size_t) INT_MAX || std::memchr (bytes, 0, numBytes) != nullptr
        || (numBytes >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff)))
        || (numBytes >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0))
        return nullptr;

    // Naming the encoding here overrides whatever the document's declaration says.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return nullptr;

    TreeBuilder builder (parser.get(), maxDepth, instructions == InstructionsBeforeRoot::refused);
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetCharacterDataHandler (parser.get(), TreeBuilder::characters);
    XML_SetCdataSectionHandler (parser.get(), TreeBuilder::startCdata, TreeBuilder::endCdata);
    XML_SetProcessingInstructionHandler (parser.get(), TreeBuilder::instruction);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::startDoctype);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    if (XML_Parse (parser.get(), static_cast<const char*> (bytes), (int) numBytes, XML_TRUE) != XML_STATUS_OK)
        return nullptr;

    return builder.takeRoot();
}

namespace
{
    void dropText (juce::XmlElement& element)
    {
        element.deleteAllTextElements();
        for (auto* child : element.getChildIterator())
            dropText (*child);
    }
}

juce::ValueTree valueTreeFromUntrustedXml (const juce::XmlElement& element)
{
    if (element.isTextElement())
        return {};

    juce::XmlElement withoutText (element);
    dropText (withoutText);
    return juce::ValueTree::fromXml (withoutText);
}

bool textFileToUtf8 (const void* bytes, size_t numBytes, juce::MemoryBlock& utf8)
{
    const auto* b = static_cast<const uint8_t*> (bytes);
    utf8.reset();

    const bool littleEndian = numBytes >= 2 && b[0] == 0xff && b[1] == 0xfe;
    const bool bigEndian = numBytes >= 2 && b[0] == 0xfe && b[1] == 0xff;
    if (! littleEndian && ! bigEndian)
    {
        const size_t skip = numBytes >= 3 && std::memcmp (b, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
        utf8.append (b + skip, numBytes - skip);
        return true;
    }

    if (numBytes % 2 != 0)
        return false;

    juce::MemoryOutputStream out;
    const auto unit = [b, littleEndian] (size_t at)
    {
        return littleEndian ? (uint32_t) (b[at] | (b[at + 1] << 8)) : (uint32_t) ((b[at] << 8) | b[at + 1]);
    };

    for (size_t at = 2; at < numBytes; at += 2)
    {
        uint32_t c = unit (at);
        if (c >= 0xdc00 && c <= 0xdfff)
            return false;
        if (c >= 0xd800 && c <= 0xdbff)
        {
            const uint32_t low = at + 2 < numBytes ? unit (at + 2) : 0;
            if (low < 0xdc00 || low > 0xdfff)
                return false;
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            at += 2;
        }
        appendUtf8 (out, c);
    }
    utf8.append (out.getData(), out.getDataSize());
    return true;
}

//==================================================================================================
bool readStrictNumber (const juce::String& text, double& value)
{
    // Grammar: [+-] digits [. digits] [(e|E) [+-] digits], a digit on at least one side of the
    // point. These characters only, so from_chars cannot take "inf", "nan" or other digits.
    if (! text.containsOnly ("0123456789+-.eE"))
        return false;

    const char* begin = text.toRawUTF8();
    const char* const end = begin + std::strlen (begin);
    if (*begin == '+' && begin[1] != '-' && begin[1] != '+')
        ++begin;   // from_chars takes a minus sign only

    double result = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, result, std::chars_format::general);
    if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        return false;

    if (error == std::errc::result_out_of_range)
    {
        // Beyond a double's range: too large is no number, too small reads as zero.
        if (! isBelowOne (begin, end))
            return false;
        result = *begin == '-' ? -0.0 : 0.0;
    }

    if (! std::isfinite (result))
        return false;

    value = result;
    return true;
}

bool readStrictInteger (const juce::String& text, int& value)
{
    const char* begin = text.toRawUTF8();
    const char* const end = begin + std::strlen (begin);
    if (*begin == '+' && isAsciiDigit (begin[1]))
        ++begin;   // from_chars takes a minus sign only

    // from_chars reads base-10 digits only and reports a value beyond int's range instead of wrapping.
    int result = 0;
    const auto [stop, error] = std::from_chars (begin, end, result, 10);
    if (stop != end || begin == end || error != std::errc())
        return false;

    value = result;
    return true;
}

bool readIntegerAttribute (const juce::XmlElement& element, juce::StringRef name, int whenMissing, int& value)
{
    if (! element.hasAttribute (name))
    {
        value = whenMissing;
        return true;
    }
    return readStrictInteger (element.getStringAttribute (name), value);
}
