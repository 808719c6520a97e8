// An owned POSIX descriptor (a file, folder, socket or pipe end), closed when its owner ends.
#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

class UniqueFd {
  public:
    UniqueFd() = default;
    // Takes fd over; -1 (a failed open, socket or accept) owns nothing.
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { close(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Hands the descriptor over to the caller, who closes it.
    int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the descriptor (none is fine). Returns 0, or the errno value of a failed close, which
    // can be the first news of a write that did not reach the disk.
    int close() noexcept
    {
        if (m_fd < 0)
            return 0;
        return ::close(std::exchange(m_fd, -1)) == 0 ? 0 : errno;
    }

  private:
    int m_fd = -1;
};
