// Faults the core tests bring about on purpose: a file held by another routine, a process out
// of file descriptors, a small file system that fills, and the message of an expected exception.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Holds an exclusive flock on a file, as another routine would; creates the file if missing.
class HeldLock {
  public:
    explicit HeldLock(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666))
    {
        if (m_fd < 0 || flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    ~HeldLock() { ::close(m_fd); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

  private:
    int m_fd;
};

// Lowers the open-file limit so that the next open fails with EMFILE; restores it when done.
class NoFreeDescriptors {
  public:
    NoFreeDescriptors()
    {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            throw std::runtime_error("getrlimit failed");
        // open() takes the lowest free descriptor, so a limit at that number refuses it
        const int lowestFree = ::dup(0);
        if (lowestFree < 0)
            throw std::runtime_error("dup failed");
        ::close(lowestFree);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            throw std::runtime_error("setrlimit failed");
    }
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoFreeDescriptors(const NoFreeDescriptors &) = delete;
    NoFreeDescriptors &operator=(const NoFreeDescriptors &) = delete;

  private:
    rlimit m_saved{};
};

// A small file system of its own, mounted on a folder while it lives (root only).
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string &folder, const char *size) : m_folder(folder)
    {
        mkdir(folder.c_str(), 0755);
        m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return m_mounted; }

  private:
    std::string m_folder;
    bool m_mounted = false;
};

// The message of the E that action throws; "(no exception)" when it returns normally. Any other
// exception passes through and fails the test.
template <class E> std::string thrownMessage(const std::function<void()> &action)
{
    try {
        action();
    } catch (const E &error) {
        return error.what();
    }
    return "(no exception)";
}
