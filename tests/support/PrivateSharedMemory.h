#pragma once
// JACK keeps the state of every server and client of a user in /dev/shm: the
// servers' sockets and semaphores, and a database whose lock a client killed
// inside its connection never gives back, after which every JACK client of that
// user on the machine waits for ever (the program's start included). Tests kill
// programs at random moments and run side by side, so each test process takes a
// /dev/shm of its own, shared with the servers and programs it starts and with
// nothing else; it goes away with the process.
#include <string>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kv::test
{
/** True once this process has a /dev/shm of its own. */
inline bool& hasPrivateSharedMemory()
{
    static bool privateFolder = false;
    return privateFolder;
}

/** Gives this process (and all it starts) an empty /dev/shm of its own where the
    system allows it (root, or a user with the right to make mount namespaces);
    elsewhere it changes nothing and returns false. Call before any thread starts. */
inline bool usePrivateSharedMemory()
{
    if (::unshare (CLONE_NEWNS) != 0)
        return false;
    // Without this, a mount below could travel back to the machine's own namespace.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    hasPrivateSharedMemory() =
        ::mount ("kvtest-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    return hasPrivateSharedMemory();
}

/** After a JACK client was killed: drops the JACK database its kill may have left
    locked, so that the next client of this test makes a new one. Only in a private
    /dev/shm, where no client of anybody else can be using it. */
inline void forgetJackDatabaseOfAKilledClient()
{
    if (!hasPrivateSharedMemory())
        return;
    const auto folder = "/dev/shm/jack_db-" + std::to_string (::getuid());
    if (auto* dir = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink ((folder + "/" + name).c_str());
        }
        ::closedir (dir);
    }
    ::rmdir (folder.c_str());
}
} // namespace kv::test
