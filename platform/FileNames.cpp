#include "platform/FileNames.h"

namespace kv::platform
{
juce::File childFileNamed (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || name.isEmpty() || name == "." || name == ".." ||
        name.containsChar (juce::File::getSeparatorChar()))
        return {};
    // Joined as text: a full path from "/" is never read as "~" or relative.
    return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + name);
}

juce::String shortenedToBytes (const juce::String& text, int maxBytes)
{
    if (maxBytes < 1)
        return {};
    auto shortened = text;
    while ((int)shortened.getNumBytesAsUTF8() > maxBytes)
        shortened = shortened.dropLastCharacters (1);
    return shortened;
}
} // namespace kv::platform
