#include "project/XmlValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv::xmlvalues
{
namespace
{
using CharPointer = juce::String::CharPointerType;

// Moves p past the first `terminator` (to the end when there is none).
void skipPast (CharPointer& p, const char* terminator)
{
    const auto at = p.indexOf (juce::CharPointer_ASCII (terminator));
    if (at < 0)
        p = p.findTerminatingNull();
    else
        p += at + (int) std::strlen (terminator);
}

// True when the elements of `text` nest deeper than `limit`, counted the way
// the framework's parser descends: comments, CDATA, processing instructions
// and the document type are skipped, and quoted attribute values may hold any
// character.
bool nestsDeeperThan (const juce::String& text, int limit)
{
    auto p = text.getCharPointer();
    int depth = 0;

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
        {
            skipPast (p, "-->");
        }
        else if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
        {
            skipPast (p, "]]>");
        }
        else if (p[1] == '?')
        {
            skipPast (p, "?>");
        }
        else if (p[1] == '!')
        {
            // Document type: brackets counted as the parser counts them.
            ++p;
            for (int open = 1; open > 0 && ! p.isEmpty(); ++p)
                open += (*p == '<') ? 1 : (*p == '>') ? -1 : 0;
        }
        else if (p[1] == '/')
        {
            depth = std::max (0, depth - 1);
            skipPast (p, ">");
        }
        else
        {
            juce::juce_wchar quote = 0, last = 0;
            for (++p; ! p.isEmpty(); ++p)
            {
                const auto c = *p;
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
                last = c;
            }

            if (p.isEmpty())
                break;
            ++p;
            if (last != '/' && ++depth > limit)
                return true;
        }
    }

    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    if (nestsDeeperThan (text, maxDocumentDepth))
        return nullptr;

    // Without a declaration the parser leaves a reference to an entity as it is.
    juce::XmlDocument document (text.replace ("<!ENTITY", "<!IGNORED", true));
    return document.getDocumentElement();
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
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

double parseDouble (const juce::String& text, double fallback)
{
    const auto value = text.getDoubleValue();
    return std::isfinite (value) ? value : fallback;
}

int readInt (const juce::XmlElement& element, const char* name, int fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    return parseInt (element.getStringAttribute (name));
}

juce::int64 readInt64 (const juce::XmlElement& element, const char* name, juce::int64 fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    return parseInt64 (element.getStringAttribute (name));
}

double readDouble (const juce::XmlElement& element, const char* name, double fallback)
{
    if (! element.hasAttribute (name))
        return fallback;
    return parseDouble (element.getStringAttribute (name), fallback);
}

float readFloat (const juce::XmlElement& element, const char* name, float fallback)
{
    const auto value = (float) readDouble (element, name, (double) fallback);
    return std::isfinite (value) ? value : fallback;
}

bool readBool (const juce::XmlElement& element, const char* name, bool fallback)
{
    return element.getBoolAttribute (name, fallback);
}
} // namespace kv::xmlvalues
