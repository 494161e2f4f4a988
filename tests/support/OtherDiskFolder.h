#pragma once
#include <juce_core/juce_core.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace kv::test
{
/** A fresh folder on another file system than `near`, so that a rename
    between the two fails with EXDEV as it does between two disks. It lies
    in /dev/shm when that is another file system, else on a small tmpfs
    mounted for it (which needs root); removed, and unmounted, when this
    object goes. ok() is false when neither could be had. */
class OtherDiskFolder
{
public:
    explicit OtherDiskFolder (const juce::File& near, const char* prefix = "kv-otherdisk")
    {
        const auto nearDevice = deviceOf (near);
        for (const char* base : {"/dev/shm", "mount"})
        {
            const bool mounting = std::string (base) == "mount";
            auto pattern =
                (mounting ? juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()
                          : juce::String (base))
                    .toStdString() +
                "/" + prefix + "-XXXXXX";
            if (mkdtemp (pattern.data()) == nullptr)
                continue;
            const juce::File made (pattern);
            if (mounting && ::mount ("tmpfs", pattern.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0)
                mounted = true;
            if (deviceOf (made) != nearDevice && deviceOf (made) != 0)
            {
                folder = made;
                return;
            }
            if (mounted)
                ::umount2 (pattern.c_str(), MNT_DETACH), mounted = false;
            made.deleteRecursively();
        }
    }

    ~OtherDiskFolder()
    {
        if (folder == juce::File())
            return;
        folder.deleteRecursively();
        if (mounted)
        {
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
            folder.deleteRecursively();
        }
    }

    OtherDiskFolder (const OtherDiskFolder&) = delete;
    OtherDiskFolder& operator= (const OtherDiskFolder&) = delete;

    bool ok() const { return folder != juce::File(); }
    const juce::File& get() const { return folder; }
    juce::File operator[] (const juce::String& relativePath) const
    {
        return folder.getChildFile (relativePath);
    }

private:
    static dev_t deviceOf (const juce::File& file)
    {
        struct stat info
        {
        };
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_dev : 0;
    }

    juce::File folder;
    bool mounted = false;
};
} // namespace kv::test
