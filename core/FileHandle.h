// An open file held exclusively: a POSIX descriptor with a non-blocking flock, closed by RAII.
// Every member that can fail returns 0 or the errno value of the failure.
#pragma once

#include <cstddef>

#include <sys/types.h>

#include "ByteStream.h"
#include "FilePath.h"

class FileHandle : public ByteSource, public ByteSink {
  public:
    FileHandle() = default;
    ~FileHandle() override;
    FileHandle(FileHandle &&other) noexcept;
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    // Opens file with flags (created files get mode 0666 less the umask) and, for a regular file,
    // takes an exclusive lock at once: EWOULDBLOCK when another holder has the file, EISDIR for a
    // folder. On failure nothing stays open.
    int open(const FilePath &file, int flags);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Cuts a regular file to length bytes (empties it by default); devices such as /dev/full are
    // left as they are.
    int truncate(off_t length = 0);
    // Size of the file in bytes.
    int size(off_t &bytes) const;
    // Reads until size bytes arrived or the file ended.
    int read(void *data, size_t size, size_t &got) override;
    // Writes all bytes; a write that moves nothing counts as ENOSPC.
    int write(const void *data, size_t size) override;
    // Flushes the file's data to the disk.
    int sync();
    // Closes the file, releasing its lock.
    int close();

  private:
    int m_fd = -1;
};
