#include "plugin/StateBlob.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace
{
    // A state document is two levels deep (root, "PARAM"); this leaves room for growth and keeps
    // JUCE's recursive reader far from the stack's end.
    constexpr int maxStateDepth = 32;

    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    /** Position just after the first occurrence of token at or after from, or npos. */
    size_t skipPast (const char* t, size_t n, size_t from, const char* token)
    {
        const size_t length = std::strlen (token);
        for (size_t i = from; i + length <= n; ++i)
            if (std::memcmp (t + i, token, length) == 0)
                return i + length;
        return SIZE_MAX;
    }

    bool startsWith (const char* t, size_t n, size_t at, const char* token)
    {
        const size_t length = std::strlen (token);
        return at + length <= n && std::memcmp (t + at, token, length) == 0;
    }

    /** Length of the tag name starting at from: up to white space, '/', '>' or the end. */
    size_t nameLength (const char* t, size_t n, size_t from)
    {
        size_t end = from;
        while (end < n && ! isSpace (t[end]) && t[end] != '/' && t[end] != '>')
            ++end;
        return end - from;
    }

    /** True when the '&' at `at` starts a whole reference: one of the five predefined entities,
        or a character reference of 1 to 12 decimal or 1 to 8 hexadecimal digits and a semicolon
        naming a code point JUCE's strings can hold (not zero, not a surrogate, at most U+10FFFF).
        JUCE's reader takes any name up to the next semicolon anywhere in the text as an entity,
        skipping the markup in between; it steps past the character after a cut-off "&#x"; and
        it stores any 32-bit number it reads as a character, which JUCE's UTF-8 code then reads
        past its buffer. JUCE's writer only makes references of these forms. */
    bool isWholeReference (const char* t, size_t n, size_t at)
    {
        for (const char* entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (startsWith (t, n, at, entity))
                return true;
        if (! startsWith (t, n, at, "&#"))
            return false;

        const bool hex = at + 2 < n && (t[at + 2] == 'x' || t[at + 2] == 'X');
        const size_t maxDigits = hex ? 8 : 12;
        uint64_t code = 0;
        size_t digits = 0;
        size_t k = at + (hex ? 3 : 2);
        for (; k < n && (hex ? std::isxdigit ((unsigned char) t[k]) : std::isdigit ((unsigned char) t[k])) != 0; ++k)
        {
            if (++digits > maxDigits)
                return false;
            const int digit = std::isdigit ((unsigned char) t[k]) != 0 ? t[k] - '0' : (std::tolower ((unsigned char) t[k]) - 'a' + 10);
            code = code * (hex ? 16 : 10) + (uint64_t) digit;
        }
        return digits >= 1 && k < n && t[k] == ';'
            && code != 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
    }

    bool isNameChar (char c)
    {
        return std::isalnum ((unsigned char) c) != 0 || c == '_' || c == ':' || c == '-' || c == '.';
    }

    /** Position of the '>' that ends the start tag at from, or SIZE_MAX. The tag must be strictly
        formed: a name, then attributes each as name = quoted value after white space, then ">" or
        "/>". JUCE's reader stops at the first character it does not expect and reads the rest as
        content, so a loose tag can smuggle an instruction into an element. */
    size_t startTagEnd (const char* t, size_t n, size_t from)
    {
        size_t j = from + 1;
        if (j >= n || std::isdigit ((unsigned char) t[j]) != 0 || t[j] == '-' || t[j] == '.')
            return SIZE_MAX;
        while (j < n && isNameChar (t[j]))
            ++j;
        if (j == from + 1)
            return SIZE_MAX;

        for (;;)
        {
            const size_t beforeSpace = j;
            while (j < n && isSpace (t[j]))
                ++j;
            if (j >= n)
                return SIZE_MAX;
            if (t[j] == '>')
                return j;
            if (t[j] == '/')
                return (j + 1 < n && t[j + 1] == '>') ? j + 1 : SIZE_MAX;
            if (j == beforeSpace || ! isNameChar (t[j]))
                return SIZE_MAX;
            while (j < n && isNameChar (t[j]))
                ++j;
            while (j < n && isSpace (t[j]))
                ++j;
            if (j >= n || t[j] != '=')
                return SIZE_MAX;
            ++j;
            while (j < n && isSpace (t[j]))
                ++j;
            if (j >= n || (t[j] != '"' && t[j] != '\''))
                return SIZE_MAX;
            const char quote = t[j++];
            for (; j < n && t[j] != quote; ++j)
                if (t[j] == '<' || (t[j] == '&' && ! isWholeReference (t, n, j)))
                    return SIZE_MAX;
            if (j >= n)
                return SIZE_MAX;
            ++j;
        }
    }

    struct OpenTag
    {
        size_t start, length;
    };
}

bool isStrictUtf8 (const char* text, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    for (size_t i = 0; i < n;)
    {
        const unsigned char c = s[i];
        if (c == 0)
            return false;

        // Lead byte: how many continuation bytes follow, and the range the first of them must
        // fall in (this refuses overlong forms, surrogates and code points above U+10FFFF).
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (c < 0x80)                    extra = 0;
        else if (c >= 0xc2 && c <= 0xdf) extra = 1;
        else if (c == 0xe0)              { extra = 2; low = 0xa0; }
        else if (c == 0xed)              { extra = 2; high = 0x9f; }
        else if (c >= 0xe1 && c <= 0xef) extra = 2;
        else if (c == 0xf0)              { extra = 3; low = 0x90; }
        else if (c >= 0xf1 && c <= 0xf3) extra = 3;
        else if (c == 0xf4)              { extra = 3; high = 0x8f; }
        else return false;

        if (extra > n - i - 1)
            return false;
        if (extra > 0 && (s[i + 1] < low || s[i + 1] > high))
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool isWellFormedXmlText (const char* t, size_t n, int maxDepth)
{
    if (t == nullptr || ! isStrictUtf8 (t, n))
        return false;

    // Names of the open elements, to match each end tag (JUCE's reader does not compare them).
    constexpr int maxTrackedDepth = 64;
    if (maxDepth > maxTrackedDepth)
        maxDepth = maxTrackedDepth;
    OpenTag open[maxTrackedDepth];
    int depth = 0;
    bool rootSeen = false, rootClosed = false;

    for (size_t i = 0; i < n;)
    {
        if (t[i] != '<')
        {
            if (depth == 0 && ! isSpace (t[i]))
                return false; // text outside the root
            if (t[i] == '&' && ! isWholeReference (t, n, i))
                return false;
            ++i;
            continue;
        }

        if (startsWith (t, n, i, "<?") && rootSeen)
        {
            return false; // JUCE's reader loops forever on an instruction followed by text inside an element
        }
        else if (startsWith (t, n, i, "<?") || startsWith (t, n, i, "<!--"))
        {
            const bool instruction = startsWith (t, n, i, "<?");
            i = skipPast (t, n, i + (instruction ? 2 : 4), instruction ? "?>" : "-->");
        }
        else if (startsWith (t, n, i, "<![CDATA["))
        {
            if (depth == 0)
                return false;
            i = skipPast (t, n, i + 9, "]]>");
        }
        else if (startsWith (t, n, i, "<!"))
        {
            return false; // document type declarations: never written, never read
        }
        else if (startsWith (t, n, i, "</"))
        {
            if (depth == 0)
                return false;
            const auto& tag = open[depth - 1];
            const size_t length = nameLength (t, n, i + 2);
            if (length != tag.length || std::memcmp (t + i + 2, t + tag.start, length) != 0)
                return false;
            size_t k = i + 2 + length;
            while (k < n && isSpace (t[k]))
                ++k;
            if (k == n || t[k] != '>')
                return false;
            i = k + 1;
            if (--depth == 0)
                rootClosed = true;
        }
        else
        {
            if (rootClosed)
                return false; // a second root
            const size_t j = startTagEnd (t, n, i);
            if (j == SIZE_MAX)
                return false;

            const size_t length = nameLength (t, n, i + 1);
            if (length == 0)
                return false;
            rootSeen = true;
            if (t[j - 1] != '/')
            {
                if (depth == maxDepth)
                    return false;
                open[depth++] = { i + 1, length };
            }
            else if (depth == 0)
            {
                rootClosed = true;
            }
            i = j + 1;
        }

        if (i == SIZE_MAX)
            return false;
    }

    return rootSeen && rootClosed && depth == 0;
}

bool isCompleteStateBlob (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto word = [bytes] (int at)
    {
        return (uint32_t) bytes[at] | ((uint32_t) bytes[at + 1] << 8) | ((uint32_t) bytes[at + 2] << 16) | ((uint32_t) bytes[at + 3] << 24);
    };

    const uint32_t length = word (4);
    if (word (0) != 0x21324356u || length == 0 || length > 0x7fffffffu || length > (uint32_t) sizeInBytes - 8)
        return false;

    return isWellFormedXmlText (reinterpret_cast<const char*> (bytes + 8), length, maxStateDepth);
}
