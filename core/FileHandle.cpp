// The locked file descriptor.
#include "FileHandle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

LockFunction lockFunction = ::flock;
BeforeOpenFunction beforeOpenFunction = nullptr;

// The file and errno value of this thread's last failed read or write, until TakeFailedFile.
thread_local struct {
    std::string path;
    int error = 0;
} lastFailure;

// Remembers a failed read or write of file.
void noteFailure(const FilePath &file, int error)
{
    lastFailure.path = file.fullPath();
    lastFailure.error = error;
}

// openat(2), after the test's step where one is put in.
int openName(const FilePath &file, int flags, mode_t mode = 0)
{
    if (beforeOpenFunction)
        beforeOpenFunction(file);
    return ::openat(file.folder, file.name.c_str(), flags, mode);
}

// Answers of a file system that cannot lock at all, as opposed to a lock held elsewhere: NFS
// emulates flock with byte-range locks, which refuse an exclusive lock on a read-only descriptor
// (EBADF) and fail without a lock manager (ENOLCK); some FUSE and SMB mounts do not support them.
bool lockingUnsupported(int error)
{
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

// A number no other user can guess; where the kernel has no random bytes yet (early in boot), the
// clock's, which still differs between attempts.
uint64_t unguessableNumber()
{
    uint64_t number = 0;
    if (getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number))
        return number;
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Writes all size bytes through put(bytes, count, done), which writes count of them, done bytes
// into the data, as write(2) does; a write that moves nothing counts as ENOSPC. 0 or an errno value.
template <class Put> int writeAll(const void *data, size_t size, Put put)
{
    const auto *bytes = static_cast<const char *>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = put(bytes + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

void setLockFunction(LockFunction lock)
{
    lockFunction = lock ? lock : ::flock;
}

void setBeforeOpenFunction(BeforeOpenFunction beforeOpen)
{
    beforeOpenFunction = beforeOpen;
}

int FileHandle::open(const FilePath &file, int flags, mode_t mode)
{
    close();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; a FIFO is refused below
    UniqueFd opened(openName(file, flags | O_CLOEXEC | O_NONBLOCK, mode));
    if (!opened.valid()) // ENXIO: a FIFO without reader opened for writing, a socket, a device without driver
        return errno == ENXIO ? NotRegularFile : errno;
    m_file = file;
    return adopt(std::move(opened), flags);
}

int FileHandle::openOwn(const FilePath &file)
{
    close();
    UniqueFd opened(openName(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!opened.valid())
        return errno == ELOOP ? NotOwnFile : errno == ENXIO ? NotRegularFile : errno;
    struct stat st {};
    if (fstat(opened.get(), &st) != 0)
        return errno;
    // a file with another name may be one that someone linked here from elsewhere
    if (S_ISREG(st.st_mode) && st.st_nlink != 1)
        return NotOwnFile;
    m_file = file;
    return adopt(std::move(opened), O_RDONLY);
}

int FileHandle::createOwn(const FilePath &file)
{
    close();
    constexpr int Attempts = 3; // the name taken again between its removal and the creation
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        UniqueFd made(openName(file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
        if (made.valid()) {
            m_file = file;
            return adopt(std::move(made), O_RDWR);
        }
        if (errno != EEXIST)
            return errno;
        struct stat st {};
        if (fstatat(file.folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return errno;
        }
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return NotRegularFile;
        const bool own = S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
        if (own) {
            // an earlier file of the user's that another routine holds is left to it
            FileHandle held;
            if (const int error = held.open(file, O_RDWR | O_NOFOLLOW); error == EWOULDBLOCK)
                return error;
        }
        // whatever holds the name goes; removing a name never reaches what a link there leads to,
        // and a file with other names keeps them
        if (unlinkat(file.folder, file.name.c_str(), 0) != 0 && errno != ENOENT)
            return !own && (errno == EPERM || errno == EACCES) ? NotOwnFile : errno;
    }
    return NotOwnFile;
}

int FileHandle::adopt(UniqueFd opened, int flags)
{
    const int fd = opened.get();
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR; // a read-only open of a folder succeeds, but a folder is never a file here
    else if (!S_ISREG(st.st_mode))
        error = NotRegularFile;
    else if (const int status = fcntl(fd, F_GETFL);
             status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1)
        error = errno;
    else if (lockFunction(fd, ((flags & O_ACCMODE) == O_RDONLY ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 &&
             !lockingUnsupported(errno))
        error = errno;
    if (error == 0)
        m_fd = std::move(opened);
    return error;
}

void FileHandle::unlock()
{
    lockFunction(m_fd.get(), LOCK_UN);
}

int FileHandle::lockExclusive()
{
    if (lockFunction(m_fd.get(), LOCK_EX | LOCK_NB) != 0 && !lockingUnsupported(errno))
        return errno;
    return 0;
}

int FileHandle::truncate(off_t length)
{
    return ftruncate(m_fd.get(), length) == 0 ? 0 : errno;
}

int FileHandle::size(off_t &bytes) const
{
    struct stat st {};
    if (fstat(m_fd.get(), &st) != 0)
        return errno;
    bytes = st.st_size;
    return 0;
}

int FileHandle::read(void *data, size_t size, size_t &got)
{
    auto *bytes = static_cast<char *>(data);
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(m_fd.get(), bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            noteFailure(m_file, error);
            return error;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

int FileHandle::write(const void *data, size_t size)
{
    const int error = writeAll(data, size, [this](const char *bytes, size_t count, size_t) {
        return ::write(m_fd.get(), bytes, count);
    });
    if (error != 0)
        noteFailure(m_file, error);
    return error;
}

int FileHandle::writeAt(const void *data, size_t size, off_t offset)
{
    const int error = writeAll(data, size, [this, offset](const char *bytes, size_t count, size_t done) {
        return ::pwrite(m_fd.get(), bytes, count, offset + static_cast<off_t>(done));
    });
    if (error != 0)
        noteFailure(m_file, error);
    return error;
}

int FileHandle::sync()
{
    return fsync(m_fd.get()) == 0 ? 0 : errno;
}

int FileHandle::close()
{
    return m_fd.close();
}

FileRewrite::~FileRewrite()
{
    if (m_file.isOpen())
        m_file.truncate(m_written);
}

int FileRewrite::open(const FilePath &file)
{
    m_written = 0;
    m_holes = false;
    return m_file.open(file, O_RDWR | O_CREAT);
}

int FileRewrite::createOwn(const FilePath &file, off_t dense)
{
    m_written = 0;
    m_holes = true;
    m_dense = dense;
    m_oldSize = 0;
    return m_file.createOwn(file);
}

int FileRewrite::reuse(FileHandle file)
{
    m_written = 0;
    m_holes = true;
    m_dense = 0;
    m_dataStart = m_dataEnd = 0;
    m_file = std::move(file);
    if (const int error = m_file.lockExclusive()) {
        m_file.close();
        return error;
    }
    if (const int error = m_file.size(m_oldSize)) {
        m_file.close();
        return error;
    }
    return 0;
}

int FileRewrite::write(const void *data, size_t size)
{
    if (const int error = m_holes ? writeWithHoles(data, size) : m_file.write(data, size)) {
        m_file.truncate(m_written);
        return error;
    }
    m_written += static_cast<off_t>(size);
    return 0;
}

int FileRewrite::writeWithHoles(const void *data, size_t size)
{
    // the file's blocks: one of zeros is left unwritten, a hole the file system reads as zeros
    constexpr size_t Block = 4096;
    static const char zeros[Block] = {};
    const auto *bytes = static_cast<const char *>(data);
    const auto isHole = [&](size_t from, off_t at) {
        return at % static_cast<off_t>(Block) == 0 && at >= m_dense && size - from >= Block &&
               std::memcmp(bytes + from, zeros, Block) == 0 && holeBefore(at);
    };
    off_t at = m_written;
    size_t done = 0;
    while (done < size) {
        if (isHole(done, at)) {
            done += Block;
            at += static_cast<off_t>(Block);
            continue;
        }
        // the bytes up to the next hole, in one write
        size_t end = done;
        off_t endAt = at;
        do {
            const size_t piece =
                std::min(Block - static_cast<size_t>(endAt % static_cast<off_t>(Block)), size - end);
            end += piece;
            endAt += static_cast<off_t>(piece);
        } while (end < size && !isHole(end, endAt));
        if (const int error = m_file.writeAt(bytes + done, end - done, at))
            return error;
        done = end;
        at = endAt;
    }
    return 0;
}

bool FileRewrite::holeBefore(off_t at)
{
    constexpr off_t Block = 4096;
    if (at >= m_oldSize)
        return true;
    // the file's stretches of data, found as the writing moves on: the writes so far lie before
    // at, so what lies after it is still as it was
    if (at >= m_dataEnd) {
        m_dataStart = lseek(m_file.fd(), at, SEEK_DATA);
        if (m_dataStart < 0) {
            // ENXIO: no data from at on; any other answer: taken as data to the end
            m_dataStart = errno == ENXIO ? m_oldSize : at;
            m_dataEnd = m_oldSize;
        } else {
            m_dataEnd = lseek(m_file.fd(), m_dataStart, SEEK_HOLE);
            if (m_dataEnd < 0)
                m_dataEnd = m_oldSize;
        }
    }
    return at + Block <= m_dataStart;
}

int FileRewrite::finish()
{
    if (const int error = m_file.truncate(m_written))
        return error;
    return m_file.close();
}

int FileRewrite::finish(FileHandle &kept)
{
    if (const int error = m_file.truncate(m_written)) {
        m_file.close();
        return error;
    }
    m_file.unlock();
    kept = std::move(m_file);
    return 0;
}

std::string TakeFailedFile(int errnoValue)
{
    std::string path;
    if (lastFailure.error == errnoValue)
        path = std::move(lastFailure.path);
    lastFailure = {};
    return path;
}

int MakeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

void ForEachName(int folderFd, const std::function<void(int folderFd, const char *name)> &visit)
{
    // the listing reads through a descriptor of its own, which closedir closes
    const int own = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return;
    DIR *entries = fdopendir(own);
    if (!entries) {
        close(own);
        return;
    }
    rewinddir(entries);
    while (const dirent *entry = readdir(entries))
        visit(folderFd, entry->d_name);
    closedir(entries);
}

std::string ThisComputerName()
{
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    std::string text = name;
    for (char &c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            c = '_';
    return text;
}

FilePath UnguessableNameBeside(const FilePath &near)
{
    return near.beside(near.baseName() + "." + ThisComputerName() + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(unguessableNumber()));
}

RemoveOnExit::~RemoveOnExit()
{
    if (!m_keep)
        unlinkat(m_file.folder, m_file.name.c_str(), 0);
}
