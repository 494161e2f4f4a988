#include "project/XmlValues.h"

#include <cctype>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace kv::xmlvalues
{
// The framework accepts overlong UTF-8 forms (two bytes for an ASCII
// character) as valid, then sizes strings by the shorter canonical form and
// copies the raw bytes: a text holding one gets cut inside a character, and
// its parser then steps over the end of the text. Any byte that is not part
// of a shortest-form character becomes U+FFFD. The raw length is taken with
// strlen for the same reason.
juce::String strictUtf8 (const juce::String& text)
{
    const std::string_view in (text.toRawUTF8());
    std::string out;
    out.reserve (in.size());

    for (std::size_t i = 0; i < in.size();)
    {
        const auto lead = (unsigned char)in[i];
        int extra = 0;
        std::uint32_t code = 0, lowest = 0;

        if (lead < 0x80)
        {
            out += (char)lead;
            ++i;
            continue;
        }
        if ((lead & 0xe0) == 0xc0)
            extra = 1, code = lead & 0x1fu, lowest = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            extra = 2, code = lead & 0x0fu, lowest = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            extra = 3, code = lead & 0x07u, lowest = 0x10000;

        bool whole = extra > 0 && i + (std::size_t)extra < in.size();
        for (int k = 1; whole && k <= extra; ++k)
        {
            const auto next = (unsigned char)in[i + (std::size_t)k];
            whole = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3fu);
        }

        if (whole && code >= lowest && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff))
        {
            out.append (in.substr (i, (std::size_t)extra + 1));
            i += (std::size_t)extra + 1;
        }
        else
        {
            out += "\xef\xbf\xbd";
            ++i;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int)out.size());
}

namespace
{
// The framework's parser loops for ever on a processing instruction followed
// by text inside an element: it skips the instruction, finds text, steps back
// to before the instruction and starts again. The program's files hold none
// but the XML declaration, which the parser ignores, so each becomes a space
// (dropping it could join a '<' before it and a "?" after it into a new one).
// Bytewise, as no character of UTF-8 beyond ASCII contains '<', '?' or '>'.
juce::String withoutInstructions (const juce::String& text)
{
    const std::string_view in (text.toRawUTF8());
    std::string out;
    std::size_t from = 0;

    for (;;)
    {
        const auto open = in.find ("<?", from);
        if (open == std::string_view::npos)
            break;
        const auto close = in.find ("?>", open + 2);
        if (close == std::string_view::npos)
            break;
        out.append (in.substr (from, open - from));
        out += ' ';
        from = close + 2;
    }

    if (from == 0)
        return text;
    out.append (in.substr (from));
    return juce::String::fromUTF8 (out.data(), (int)out.size());
}
// True when the '&' at `at` begins a well-formed reference: "&#" and up to 12
// digits, "&#x" and up to 8 hex digits, either naming a character, or a name,
// each ended by ';'.
bool beginsReference (std::string_view in, std::size_t at)
{
    auto i = at + 1;
    const auto run = [&] (auto belongs, std::size_t most)
    {
        std::size_t n = 0;
        while (i < in.size() && n < most && belongs ((unsigned char)in[i]))
        {
            ++i;
            ++n;
        }
        return n > 0;
    };
    const auto isNameStart = [] (unsigned char c) { return std::isalpha (c) || c == '_' || c == ':'; };
    const auto isNameChar = [] (unsigned char c)
    { return std::isalnum (c) || c == '_' || c == ':' || c == '.' || c == '-'; };
    const auto isDigit = [] (unsigned char c) { return std::isdigit (c) != 0; };
    const auto isHexDigit = [] (unsigned char c) { return std::isxdigit (c) != 0; };

    if (i < in.size() && in[i] == '#')
    {
        ++i;
        const bool hex = i < in.size() && (in[i] == 'x' || in[i] == 'X');
        if (hex)
            ++i;
        const auto digits = i;
        if (!run (hex ? isHexDigit : isDigit, hex ? 8 : 12))
            return false;

        // The framework writes any number it reads as UTF-8, beyond U+10FFFF
        // and surrogates included, and ends the text at zero: only a Unicode
        // scalar value other than zero is a character.
        std::uint64_t code = 0;
        for (auto k = digits; k < i; ++k)
        {
            const auto c = (unsigned char)in[k];
            const auto value = std::isdigit (c) ? c - '0' : std::tolower (c) - 'a' + 10;
            code = code * (hex ? 16u : 10u) + (std::uint64_t)value;
        }
        if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    else
    {
        if (i >= in.size() || !isNameStart ((unsigned char)in[i]))
            return false;
        run (isNameChar, in.size());
    }
    return i < in.size() && in[i] == ';';
}

// The framework's parser reads references by rules of its own: a name it
// doesn't know is parsed as markup ("&<A>;" holds an element), and "&#x"
// steps over the character after its digits, even the end of the text. An
// '&' that begins no well-formed reference is read as a plain '&'.
juce::String withWellFormedReferences (const juce::String& text)
{
    const std::string_view in (text.toRawUTF8());
    std::string out;
    std::size_t from = 0;

    for (auto at = in.find ('&'); at != std::string_view::npos; at = in.find ('&', at + 1))
    {
        if (beginsReference (in, at))
            continue;
        out.append (in.substr (from, at + 1 - from));
        out += "amp;";
        from = at + 1;
    }

    if (from == 0)
        return text;
    out.append (in.substr (from));
    return juce::String::fromUTF8 (out.data(), (int)out.size());
}
} // namespace

std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text, int maxMarks)
{
    const auto strict = strictUtf8 (text);

    // Every element begins with a '<' of the text, so their count bounds how
    // deep the parser can descend, whatever tricks the text plays.
    int marks = 0;
    for (auto p = strict.getCharPointer(); !p.isEmpty(); ++p)
        if (*p == '<' && ++marks > maxMarks)
            return nullptr;

    // Without a declaration the parser leaves a reference to an entity as it is.
    const auto safe = withWellFormedReferences (withoutInstructions (strict));
    juce::XmlDocument document (safe.replace ("<!ENTITY", "<!IGNORED", true));
    return document.getDocumentElement();
}

namespace
{
// An element with children (text included) is written as an opening and a
// closing tag, one without as a single empty-element tag; text holds no '<',
// as the framework writes it escaped.
int elementMarks (const juce::XmlElement& element)
{
    if (element.isTextElement())
        return 0;
    if (element.getFirstChildElement() == nullptr)
        return 1;
    int marks = 2;
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        marks += elementMarks (*child);
    return marks;
}
} // namespace

int documentMarks (const juce::XmlElement& root)
{
    // The XML declaration that the default format puts first.
    return 1 + elementMarks (root);
}

bool fitsDocument (const juce::XmlElement& root)
{
    return documentMarks (root) <= maxDocumentMarks;
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    // The block's own layout: a magic number, the text's length, the text.
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;
    const auto length = (int)juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return nullptr;
    return parseDocument (
        juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length)));
}

const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;
    return nullptr;
}

juce::int64 parseInt64 (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    // Accumulate as a negative number so that the lowest value fits too.
    constexpr auto lowest = std::numeric_limits<juce::int64>::min();
    juce::int64 value = 0;
    bool saturated = false;

    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        const auto digit = (juce::int64) (*p - '0');
        if (saturated || value < (lowest + digit) / 10)
        {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }

    if (saturated)
        return negative ? lowest : std::numeric_limits<juce::int64>::max();
    if (negative)
        return value;
    return value == lowest ? std::numeric_limits<juce::int64>::max() : -value;
}

int parseInt (const juce::String& text)
{
    const auto value = parseInt64 (text);
    return (int)juce::jlimit ((juce::int64)std::numeric_limits<int>::min(),
                              (juce::int64)std::numeric_limits<int>::max(), value);
}

double parseDouble (const juce::String& text, double fallback)
{
    const auto value = text.getDoubleValue();
    return std::isfinite (value) ? value : fallback;
}

int readInt (const juce::XmlElement& element, const char* name, int fallback)
{
    if (!element.hasAttribute (name))
        return fallback;
    return parseInt (element.getStringAttribute (name));
}

juce::int64 readInt64 (const juce::XmlElement& element, const char* name, juce::int64 fallback)
{
    if (!element.hasAttribute (name))
        return fallback;
    return parseInt64 (element.getStringAttribute (name));
}

double readDouble (const juce::XmlElement& element, const char* name, double fallback)
{
    if (!element.hasAttribute (name))
        return fallback;
    return parseDouble (element.getStringAttribute (name), fallback);
}

float readFloat (const juce::XmlElement& element, const char* name, float fallback)
{
    const auto value = (float)readDouble (element, name, (double)fallback);
    return std::isfinite (value) ? value : fallback;
}

bool readBool (const juce::XmlElement& element, const char* name, bool fallback)
{
    return element.getBoolAttribute (name, fallback);
}
} // namespace kv::xmlvalues
