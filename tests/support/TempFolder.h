#pragma once
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <string>

namespace kv::test
{
/** A fresh folder under the system's temporary folder, removed with its
    contents when this object goes. CTest runs many test processes at once,
    so the name comes from mkdtemp, which never hands out a taken name. */
class TempFolder
{
public:
    explicit TempFolder (const char* prefix = "kv-test")
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (juce::String (prefix) + "-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ~TempFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const { return folder; }
    juce::File operator[] (const juce::String& relativePath) const
    {
        return folder.getChildFile (relativePath);
    }

private:
    juce::File folder;
};
} // namespace kv::test
