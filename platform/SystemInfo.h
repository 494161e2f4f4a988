#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>

// Facts about the machine for the run log's header and the problem report.
// The summary line was laid out around another system's information queries
// (product version, hardware model key, processor brand key, physical memory,
// locale); on Linux they come from os-release, the DMI tables in /sys, /proc,
// sysconf and the locale environment. Each returns an empty text when the
// fact is not available. Any thread.
namespace kv::platform
{
/** The distribution's name and version from os-release, then ", Linux " and
    the kernel release, such as "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64".
    Stands in for the system's product name and version. */
juce::String operatingSystemDescription();

/** The machine's product name from /sys/class/dmi/id/product_name, trimmed.
    Stands in for the hardware model identifier. */
juce::String machineModel();

/** The first "model name" of /proc/cpuinfo, trimmed. Stands in for the
    processor brand string. */
juce::String processorName();

/** Physical memory in bytes (sysconf); 0 when unknown. */
std::uint64_t physicalMemoryBytes();

/** The user's locale as language and country code joined by "-" (from
    LC_ALL, LC_MESSAGES or LANG, such as "de-AT"); the language alone when the
    locale names no country, and "C" for the C or POSIX locale or none. */
juce::String localeCode();

/** Parses the text of an os-release file into "NAME VERSION" form: its
    PRETTY_NAME, else NAME and VERSION joined by a blank; empty when neither. */
juce::String parseOsRelease (const juce::String& text);

/** The locale code of a locale name such as "en_US.UTF-8@euro" (see localeCode). */
juce::String localeCodeFromName (const juce::String& localeName);
} // namespace kv::platform
