// An open regular file, locked against other routines: a POSIX descriptor with a non-blocking
// flock, closed by RAII. Every member that can fail returns 0 or the errno value of the failure.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "ByteStream.h"
#include "FilePath.h"
#include "UniqueFd.h"

// The error of opening anything but a regular file or a folder (a FIFO, a socket, a device): such a
// file could block the program or never end, so it is refused.
constexpr int NotRegularFile = ENODEV;
// The error of opening one of the program's own files (FileHandle::openOwn, createOwn) where its
// name holds a symbolic link or a file with other links, which may lead to a file of someone
// else's, and the user cannot remove it.
constexpr int NotOwnFile = EMLINK;

// Locks a descriptor as flock() does. Tests put another in to act out file systems without locks;
// nullptr restores flock.
using LockFunction = int (*)(int fd, int operation);
void setLockFunction(LockFunction lock);

// Runs just before each open of a name by the routines here. Tests put one in to change the folder
// at that exact step, as another program may; nullptr for none.
using BeforeOpenFunction = void (*)(const FilePath &file);
void setBeforeOpenFunction(BeforeOpenFunction beforeOpen);

class FileHandle : public ByteSource, public ByteSink {
  public:
    // Opens file with flags (a file created gets mode, less the umask) and locks it at once:
    // shared when opened read-only, else exclusive. EWOULDBLOCK when another holder's lock is in the
    // way, EISDIR for a folder, NotRegularFile for anything else that is not a regular file. A file
    // system that cannot lock (NFS without a lock manager, some FUSE and SMB mounts) leaves the file
    // unlocked. On failure nothing stays open.
    int open(const FilePath &file, int flags, mode_t mode = 0666);

    // Opens one of the program's own files, for reading, in a folder that other users may write
    // too, where a name can hold a link planted to a file of the user's elsewhere: never through a
    // symbolic link, and never a file that has other hard links (both NotOwnFile). Otherwise as
    // open(file, O_RDONLY).
    int openOwn(const FilePath &file);
    // Makes a new, empty file of the user's at that name, for reading and writing, as one of the
    // program's own files, readable and writable by the user alone (mode 0600): the caller widens
    // it where it must be, so that no other user can open it in the instant after it is made. Whatever held
    // the name (an earlier file of the user's, a link, a file with other links, another user's file) is
    // removed first and never written, so what it led to stays as it was. Refused and left in place: a folder
    // (EISDIR), a FIFO, socket or device (NotRegularFile), an earlier file that another routine holds
    // (EWOULDBLOCK); NotOwnFile when the folder does not let the user remove another user's link or file.
    // Locked as open() does.
    int createOwn(const FilePath &file);

    bool isOpen() const { return m_fd.valid(); }
    // The file a failed read or write names (TakeFailedFile); by default the one opened.
    void nameFailuresAs(const FilePath &file) { m_file = file; }
    int fd() const { return m_fd.get(); }

    // Gives up the lock and keeps the file open.
    void unlock();
    // Locks the open file again, exclusively: 0, or EWOULDBLOCK when another holder's lock is in
    // the way (a file system that cannot lock leaves it unlocked, as open() does).
    int lockExclusive();

    // Cuts the file to length bytes; empties it by default.
    int truncate(off_t length = 0);
    // Size of the file in bytes.
    int size(off_t &bytes) const;
    // Reads until size bytes arrived or the file ended.
    int read(void *data, size_t size, size_t &got) override;
    // Writes all bytes; a write that moves nothing counts as ENOSPC.
    int write(const void *data, size_t size) override;
    // The same at offset, leaving the file position alone.
    int writeAt(const void *data, size_t size, off_t offset);
    // Flushes the file's data to the disk.
    int sync();
    // Closes the file, releasing its lock.
    int close();

  private:
    // Takes over a descriptor just opened: checks it is a regular file and locks it.
    int adopt(UniqueFd opened, int flags);

    UniqueFd m_fd;
    FilePath m_file{std::string()};
};

// The full path of the file whose read or write through a FileHandle last failed in this thread,
// where it failed with errnoValue, else empty; forgotten once taken. Byte streams pass on only the
// errno value, and a failure's message for the log names the file.
std::string TakeFailedFile(int errnoValue);

// Makes the folders of the absolute path that are missing, each for the user alone. 0 or an errno
// value.
int MakeFolders(const std::string &path);

// Calls visit(folderFd, name) for each name in the folder open at folderFd, which stays the
// caller's. A folder that cannot be read has no names.
void ForEachName(int folderFd, const std::function<void(int folderFd, const char *name)> &visit);

// This computer's host name as it may stand in a file name: letters, digits, '.', '_' and '-', any
// other byte as '_'; "localhost" where it has none.
std::string ThisComputerName();

// A name beside near that no other user can guess, so none can take it first, and that says which
// computer and process made it, for a folder that several computers share:
// "<near's name>.<ThisComputerName()>-<process id>-<random number>".
FilePath UnguessableNameBeside(const FilePath &near);

// Makes a file under an UnguessableNameBeside(near) name: make(candidate) gives 0 or an errno value,
// and a name that is taken (EEXIST: one planted, or the numbers met by chance) is followed by
// another. Sets name to the one made. Returns 0 or the last errno value.
template <class Make> int MakeUnderUnguessableName(const FilePath &near, FilePath &name, Make make)
{
    constexpr int Attempts = 16;
    int error = EEXIST;
    for (int attempt = 0; attempt < Attempts && error == EEXIST; ++attempt) {
        const FilePath candidate = UnguessableNameBeside(near);
        error = make(candidate);
        if (error == 0)
            name = candidate;
    }
    return error;
}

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
    // Makes a new file as FileHandle::createOwn does, written with holes: a block of zeros
    // (4096 bytes, aligned) that one write holds whole takes no room on the disk and is never
    // written; the file reads as the bytes written. Blocks of zeros within the first dense bytes
    // are written all the same.
    int createOwn(const FilePath &file, off_t dense = 0);
    // Writes anew, in place, a file of the program's own that it made and kept open (finish(kept)):
    // locked again as open() does, its blocks are written over, and a block of zeros is left out
    // where the file has a hole there, so that no block is freed or added but where the bytes
    // changed. The file reads as the bytes written.
    int reuse(FileHandle file);
    int fd() const { return m_file.fd(); }
    // Writes after the bytes written so far; a failure cuts the file back to what the writes before
    // it left, so that no partial piece or old content follows them.
    int write(const void *data, size_t size) override;
    // Everything written so far counts no more: the file ends empty.
    void discard() { m_written = 0; }
    // Cuts the file to the bytes written and closes it.
    int finish();
    // Cuts the file to the bytes written and hands it over, open and unlocked, to be written anew
    // later (reuse()). The file is gone from here, also on failure.
    int finish(FileHandle &kept);

  private:
    int writeWithHoles(const void *data, size_t size);
    // True when the file as it was before this rewrite has no data in the block at at.
    bool holeBefore(off_t at);

    FileHandle m_file;
    off_t m_written = 0;
    bool m_holes = false; // blocks of zeros are left out where the file has none
    off_t m_dense = 0;    // below this offset they are written all the same
    off_t m_oldSize = 0;  // the bytes the file held before this rewrite
    // the next stretch of data the file held, at or after the last block asked about
    off_t m_dataStart = 0, m_dataEnd = 0;
};

// Deletes a file when it goes out of scope, whatever happened before, unless told to keep it.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(FilePath file) : m_file(std::move(file)) {}
    ~RemoveOnExit();
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

    void keep() { m_keep = true; }

  private:
    FilePath m_file;
    bool m_keep = false;
};
