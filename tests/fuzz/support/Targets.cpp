#include "fuzz/FuzzTarget.h"
#include "project/XmlValues.h"

#include <cstdlib>
#include <string>

namespace kv::fuzz
{
namespace
{
std::vector<Target>& list()
{
    static std::vector<Target> targets;
    return targets;
}

// Every input goes through a file in one folder per process, so that two
// fuzzers running side by side never read each other's inputs. The folder is
// in memory where the system offers one (/dev/shm): a disk's file system
// would write every input out.
class InputFolder
{
public:
    InputFolder()
    {
        const juce::File shm ("/dev/shm");
        auto pattern = (shm.isDirectory() && shm.hasWriteAccess()
                            ? shm
                            : juce::File::getSpecialLocation (juce::File::tempDirectory))
                           .getChildFile ("kv-fuzz-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ~InputFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    juce::File folder;
};
} // namespace

bool registerTarget (const char* name, TargetFunction run)
{
    list().push_back ({name, run});
    return true;
}

const std::vector<Target>& targets()
{
    return list();
}

juce::File writeInput (const juce::String& fileName, const std::uint8_t* data, std::size_t size)
{
    static InputFolder inputs;
    auto file = inputs.folder.getChildFile (fileName);
    // Overwritten in place: replacing through a renamed temporary file makes
    // the file system write the old one out first, thousands of times a second.
    juce::FileOutputStream out (file);
    if (out.openedOk())
    {
        out.setPosition (0);
        out.truncate();
        out.write (data, size);
    }
    return file;
}

juce::String inputAsText (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    return xmlvalues::strictUtf8 (in.readEntireStreamAsString());
}
} // namespace kv::fuzz
