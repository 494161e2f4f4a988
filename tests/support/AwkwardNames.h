#pragma once
#include <juce_core/juce_core.h>

#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace kv::test
{
/** Names a user may type, or a file may carry, that must each still give a file inside
    its own folder (or be refused): JUCE's getChildFile reads "~x" as a user's home folder
    and, where there is no such user, as a name in the working folder. */
struct AwkwardName
{
    const char* label;
    juce::String name;
};

inline std::vector<AwkwardName> awkwardNames()
{
    return {
        {"tilde", "~x"},
        {"two dots", ".."},
        {"one dot", "."},
        {"slash", "a/b"},
        {"dash", "-x"},
        {"300 bytes", juce::String::repeatedString ("x", 100) +
                          juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 100)},
        {"only spaces", "   "},
    };
}

/** Makes a fresh temporary folder the working folder while it lives, and tells what was
    made in or moved into it: a name read as a relative path lands there. */
class WorkingFolderWatch
{
public:
    explicit WorkingFolderWatch (const juce::File& folder)
        : previous (juce::File::getCurrentWorkingDirectory()), fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        folder.createDirectory();
        folder.setAsCurrentWorkingDirectory();
        if (fd >= 0)
            inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO);
    }

    ~WorkingFolderWatch()
    {
        previous.setAsCurrentWorkingDirectory();
        if (fd >= 0)
            close (fd);
    }

    WorkingFolderWatch (const WorkingFolderWatch&) = delete;
    WorkingFolderWatch& operator= (const WorkingFolderWatch&) = delete;

    bool ok() const { return fd >= 0; }

    /** The names that arrived since the last call. The kernel queues each event as the
        file operation happens, so nothing is missed by reading right after it. */
    juce::StringArray arrived() const
    {
        juce::StringArray names;
        alignas (inotify_event) char buffer[8192];
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            if (n <= 0)
                return names;
            for (ssize_t at = 0; at < n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*> (buffer + at);
                names.add (e->len > 0 ? juce::String::fromUTF8 (e->name) : juce::String());
                at += (ssize_t)sizeof (inotify_event) + e->len;
            }
        }
    }

private:
    juce::File previous;
    int fd;
};
} // namespace kv::test
