#pragma once
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kv::test
{
/** A real small disk: a 2 MB tmpfs mounted on a fresh folder (which needs root),
    that fill() runs full to its last byte and makeRoom() empties again, as a
    user deleting a big file does. Unmounted and removed when this object goes.
    ok() is false when it could not be mounted. */
class SmallDisk
{
public:
    explicit SmallDisk (const char* prefix = "kv-smalldisk")
    {
        auto pattern =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString() + "/" +
            prefix + "-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;
        const juce::File made (pattern);
        if (::mount ("tmpfs", pattern.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        {
            made.deleteRecursively();
            return;
        }
        folder = made;
    }

    ~SmallDisk()
    {
        if (folder == juce::File())
            return;
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        folder.deleteRecursively();
    }

    SmallDisk (const SmallDisk&) = delete;
    SmallDisk& operator= (const SmallDisk&) = delete;

    bool ok() const { return folder != juce::File(); }
    const juce::File& get() const { return folder; }
    juce::File operator[] (const juce::String& relativePath) const
    {
        return folder.getChildFile (relativePath);
    }

    /** Writes a filler file until the disk takes no further byte; true when it is full. */
    bool fill()
    {
        const auto path = filler().getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        // Big pieces first, then single bytes, so that not even a short write still fits.
        std::vector<char> piece (64 * 1024, 'x');
        for (size_t size = piece.size(); size >= 1; size /= 2)
            while (::write (fd, piece.data(), size) == (ssize_t)size)
            {
            }
        ::fsync (fd);
        ::close (fd);
        return bytesFree() == 0;
    }

    /** Deletes the filler: the disk has room again. */
    bool makeRoom() { return filler().deleteFile(); }

    /** What the file system says is free, in bytes. */
    juce::int64 bytesFree() const { return folder.getBytesFreeOnVolume(); }

private:
    juce::File filler() const { return folder.getChildFile ("filler"); }

    juce::File folder;
};
} // namespace kv::test
