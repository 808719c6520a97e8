// An open file held exclusively: a POSIX descriptor with a non-blocking flock, closed by RAII.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

class FileHandle {
  public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle &&other) noexcept;
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    // Opens path with flags (created files get mode 0666 less the umask) and, for a regular file,
    // takes an exclusive lock at once. Returns 0, or the errno of the failed step: EWOULDBLOCK
    // when another holder has the file, EISDIR for a folder. On failure nothing stays open.
    int open(const std::string &path, int flags);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Cuts a regular file to length bytes (empties it by default); devices such as /dev/full are
    // left as they are. Returns 0 or errno.
    int truncate(off_t length = 0);
    // Size of the file in bytes, or -1 with errno set.
    off_t size() const;
    // Reads until size bytes arrived or the file ended. Returns the count, or -1 with errno set.
    ssize_t readFull(void *data, size_t size);
    // Writes all bytes. Returns 0 or errno; a write that moves nothing counts as ENOSPC.
    int writeAll(const void *data, size_t size);
    // Flushes the file's data to the disk. Returns 0 or errno.
    int sync();
    // Closes the file, releasing its lock. Returns 0 or the errno of close().
    int close();

  private:
    int m_fd = -1;
};
