// An open regular file, locked against other routines: a POSIX descriptor with a non-blocking
// flock, closed by RAII. Every member that can fail returns 0 or the errno value of the failure.
#pragma once

#include <cerrno>
#include <cstddef>

#include <sys/types.h>

#include "ByteStream.h"
#include "FilePath.h"
#include "UniqueFd.h"

// The error of opening anything but a regular file or a folder (a FIFO, a socket, a device): such a
// file could block the program or never end, so it is refused.
constexpr int NotRegularFile = ENODEV;
// The error of opening one of the program's own files (FileHandle::openOwn) where its name holds a
// symbolic link or a file with other links, which may lead to a file of someone else's.
constexpr int NotOwnFile = EMLINK;

// Locks a descriptor as flock() does. Tests put another in to act out file systems without locks;
// nullptr restores flock.
using LockFunction = int (*)(int fd, int operation);
void setLockFunction(LockFunction lock);

class FileHandle : public ByteSource, public ByteSink {
  public:
    // Opens file with flags (created files get mode 0666 less the umask) and locks it at once:
    // shared when opened read-only, else exclusive. EWOULDBLOCK when another holder's lock is in the
    // way, EISDIR for a folder, NotRegularFile for anything else that is not a regular file. A file
    // system that cannot lock (NFS without a lock manager, some FUSE and SMB mounts) leaves the file
    // unlocked. On failure nothing stays open.
    int open(const FilePath &file, int flags);

    // Opens one of the program's own files in a folder that other users may write too, where a
    // name can hold a link planted to a file of the user's elsewhere. Never goes through a
    // symbolic link and never takes a file that has other hard links.
    // For reading (O_RDONLY): such a name gives NotOwnFile.
    // For writing (O_RDWR, created when missing): a name holding a link, a file with other links
    // or another user's file is given a new file of the user's instead, renamed over it, so that
    // what it led to stays as it was; NotOwnFile when the folder does not let the name be taken.
    // Otherwise as open(): locked, and FIFOs, sockets, devices and folders refused.
    int openOwn(const FilePath &file, int flags);

    bool isOpen() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }

    // Cuts the file to length bytes; empties it by default.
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
    // Takes over a descriptor just opened: checks it is a regular file and locks it.
    int adopt(UniqueFd opened, int flags);

    UniqueFd m_fd;
};

// A name beside near that no other user can guess, so none can take it first:
// "<near's name>.<process id>-<random number>".
FilePath UnguessableNameBeside(const FilePath &near);

// Creates a new file under an UnguessableNameBeside(near), exclusively (never through a link), open
// for reading and writing and locked. Sets name to it once made. Returns 0 or an errno value.
int CreateUniqueBeside(const FilePath &near, FileHandle &handle, FilePath &name);

// A file written anew over its old content: the bytes go over what it held, and what is left of
// that is cut off once the writing ends (finish(), or the end of this object), so that no old byte
// follows the new ones. Emptying it first would make the file system discard the old blocks at
// once and flush the new ones at close.
class FileRewrite : public ByteSink {
  public:
    FileRewrite() = default;
    ~FileRewrite() override;
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;

    // Opens or creates file, locked as FileHandle::open does; its content goes only once the lock
    // is ours.
    int open(const FilePath &file);
    // The same for one of the program's own files, opened as FileHandle::openOwn does.
    int openOwn(const FilePath &file);
    int fd() const { return m_file.fd(); }
    // Writes after the bytes written so far; a failure cuts the file back to what the writes before
    // it left, so that no partial piece or old content follows them.
    int write(const void *data, size_t size) override;
    // Everything written so far counts no more: the file ends empty.
    void discard() { m_written = 0; }
    // Cuts the file to the bytes written and closes it.
    int finish();

  private:
    FileHandle m_file;
    off_t m_written = 0;
};
