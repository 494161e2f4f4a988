#pragma once
#include <juce_core/juce_core.h>

#include <memory>

// Reading values of the program's XML blocks (playback block, projects, the
// session, sets). Attribute names match exactly; child element names match
// without regard to case. A missing value gives the default. Numbers that do
// not fit saturate instead of wrapping, and doubles that come out infinite or
// NaN give the default, so a damaged file cannot smuggle in values that the
// rest of the program never expects. Pure functions; any thread.
namespace kv::xmlvalues
{
/** The text with every byte that is not part of a shortest-form UTF-8
    character replaced by U+FFFD. The framework walks such bytes past the end
    of a text; any text from outside goes through this before it is read
    character by character. Any thread. */
juce::String strictUtf8 (const juce::String& text);

/** Most '<' characters parseDocument accepts in a text: the one bound of every
    file the program writes and reads again (sets, projects, the session, scan
    results, presets, settings; the plug-in cache, which parses on a deeper
    stack, has its own: PluginCatalog::maxCacheMarks). The framework's parser
    descends one call level per nested element and manages 20000 levels on an
    8 MB stack, so half of that still bounds any nesting a damaged file could
    try. A set of 2000 songs with grids and takes fits; a writer whose document would not fit refuses before
   writing (fitsDocument), so no reader ever refuses what the program wrote. */
constexpr int maxDocumentMarks = 10000;

/** Parses the text of an XML file from outside the program; nullptr when it is
    not XML. The framework's parser expands entities declared in the document
    (recursively, with no end for one that names itself) and descends one call
    level per nested element, so either would let a small damaged file exhaust
    the stack: entity declarations are ignored (a reference stays unexpanded),
    and a text with more than maxDocumentMarks '<' characters, which alone
    could nest that deep, is refused. Processing instructions are read as a space:
    the parser loops for ever on one followed by text. An '&' that begins no
    well-formed reference is read as a plain '&': the parser reads an unknown
    name as markup and can step past the end of the text. Any thread. */
std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text, int maxMarks = maxDocumentMarks);

/** The '<' characters in the text the framework writes for `root` with its
    default format (juce::XmlElement::writeTo, header included): what
    parseDocument counts when it reads that text back. Any thread. */
int documentMarks (const juce::XmlElement& root);

/** True when the document `root` writes stays within maxDocumentMarks, so
    parseDocument accepts it. Writers ask this before they write. Any thread. */
bool fitsDocument (const juce::XmlElement& root);

/** parseDocument of the XML text in a processor state block, the framework's
    binary wrapping (juce::AudioProcessor::copyXmlToBinary) that hosts and
    projects hand back; nullptr when it is no such block. Any thread. */
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

/** The first child whose tag name equals `name` ignoring case, or nullptr. */
const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const juce::String& name);

/** Leading optional sign and digits of `text` (after leading white space) as a
    64-bit number, saturated at the type's limits; 0 when there are no digits. */
juce::int64 parseInt64 (const juce::String& text);

/** As parseInt64, saturated to the int range. */
int parseInt (const juce::String& text);

/** The framework's text-to-double conversion (the leading number, 0 when none);
    `fallback` when the result is not finite. */
double parseDouble (const juce::String& text, double fallback);

/** Attribute as an int; `fallback` when missing. */
int readInt (const juce::XmlElement& element, const char* name, int fallback);

/** Attribute as a 64-bit integer; `fallback` when missing. */
juce::int64 readInt64 (const juce::XmlElement& element, const char* name, juce::int64 fallback);

/** Attribute as a finite double; `fallback` when missing or not finite. */
double readDouble (const juce::XmlElement& element, const char* name, double fallback);

/** Attribute as a finite float; `fallback` when missing or not finite as a float. */
float readFloat (const juce::XmlElement& element, const char* name, float fallback);

/** Attribute as a bool (true when its first non-blank character is 1, t, T, y or Y);
    `fallback` when missing. */
bool readBool (const juce::XmlElement& element, const char* name, bool fallback);
} // namespace kv::xmlvalues
