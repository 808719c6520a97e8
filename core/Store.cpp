// The packed store: zlib packing and unpacking, and the start and close sequences.
#include "Store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "DataFile.h"
#include "Errors.h"
#include "FileHandle.h"

namespace {

constexpr size_t PackInputSize = 61440;
constexpr size_t PackOutputSize = 65536;
constexpr size_t UnpackInputSize = 65536;
constexpr size_t UnpackOutputSize = 61440;

// Shown for a file that another routine holds. The system's text for EWOULDBLOCK, "Resource
// temporarily unavailable", would not tell the user what is wrong.
const char *const FileInUseText = "The file is in use by another process";

std::string fullPath(const std::string &name)
{
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(name, ec);
    return ec ? name : path.lexically_normal().string();
}

// The system's description of an error, without the full stop and line break some texts end with.
std::string systemText(int error)
{
    if (error == EWOULDBLOCK)
        return FileInUseText;
    std::string text = std::strerror(error);
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

[[noreturn]] void failOpen(const std::string &name, int error)
{
    throw StreamError("Cannot open file \"" + fullPath(name) + "\". " + systemText(error));
}

[[noreturn]] void failCreate(const std::string &name, int error)
{
    throw StreamError("Cannot create file \"" + fullPath(name) + "\". " + systemText(error));
}

[[noreturn]] void failRead()
{
    throw StreamError("Stream read error");
}

[[noreturn]] void failWrite()
{
    throw StreamError("Stream write error");
}

FileHandle openSource(const std::string &name)
{
    FileHandle file;
    if (const int error = file.open(name, O_RDONLY))
        failOpen(name, error);
    return file;
}

// Opens or creates the file and empties it, but only once it is locked: a file held elsewhere
// keeps its content.
FileHandle createDestination(const std::string &name)
{
    FileHandle file;
    if (const int error = file.open(name, O_RDWR | O_CREAT))
        failCreate(name, error);
    if (const int error = file.truncate())
        failCreate(name, error);
    return file;
}

void checkInit(int result)
{
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (result != Z_OK)
        throw StreamError(zError(result));
}

// A zlib stream at level 1 with the default window, memory level and strategy; zlib wrapper.
class Deflater {
  public:
    Deflater() { checkInit(deflateInit(&m_stream, 1)); }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    z_stream &stream() { return m_stream; }

  private:
    z_stream m_stream{};
};

// A zlib-wrapped inflate stream, never gzip or raw.
class Inflater {
  public:
    Inflater() { checkInit(inflateInit(&m_stream)); }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    z_stream &stream() { return m_stream; }

  private:
    z_stream m_stream{};
};

// Reads source to its end in 61440-byte pieces and writes one finished zlib stream to
// destination in pieces of up to 65536 bytes. Throws "Stream read error" or "Stream write error".
void pack(FileHandle &source, FileHandle &destination)
{
    std::vector<unsigned char> in(PackInputSize);
    std::vector<unsigned char> out(PackOutputSize);
    Deflater deflater;
    z_stream &stream = deflater.stream();
    int flush = Z_NO_FLUSH;
    do {
        const ssize_t got = source.readFull(in.data(), in.size());
        if (got < 0)
            failRead();
        flush = static_cast<size_t>(got) < in.size() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            // cannot fail: the stream is valid and every call brings input or output room
            deflate(&stream, flush);
            if (destination.writeAll(out.data(), out.size() - stream.avail_out) != 0)
                failWrite();
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
}

// Decodes the zlib stream in source, 65536 bytes of input at a time, writing the output to
// destination in pieces of up to 61440 bytes as it comes. Input that ends before the stream
// does is no error; bytes after the stream's end are not read. A damaged stream, or one that
// asks for a preset dictionary, empties destination and throws "data error".
void unpack(FileHandle &source, FileHandle &destination)
{
    std::vector<unsigned char> in(UnpackInputSize);
    std::vector<unsigned char> out(UnpackOutputSize);
    Inflater inflater;
    z_stream &stream = inflater.stream();
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const ssize_t got = source.readFull(in.data(), in.size());
        if (got < 0)
            failRead();
        if (got == 0)
            return;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR) {
                // the damage is found only now, but no part of a damaged store may be kept
                destination.truncate();
                throw StreamError("data error");
            }
            if (destination.writeAll(out.data(), out.size() - stream.avail_out) != 0)
                failWrite();
        } while (stream.avail_out == 0 && result != Z_STREAM_END);
    }
}

void closeDestination(FileHandle &destination)
{
    if (destination.close() != 0)
        failWrite();
}

// Deletes a file when it goes out of scope, whatever happened before.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(std::string path) : m_path(std::move(path)) {}
    ~RemoveOnExit() { unlink(m_path.c_str()); }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

  private:
    std::string m_path;
};

// A new file beside the store that becomes the store by rename; removed unless it did.
class TemporaryStore {
  public:
    explicit TemporaryStore(const std::string &storePath)
    {
        // the pid keeps two programs in one folder apart; a stale name from a killed run is skipped
        constexpr int Attempts = 100;
        for (int attempt = 0;; ++attempt) {
            m_path = storePath + "." + std::to_string(getpid()) + "-" + std::to_string(attempt);
            const int error = m_file.open(m_path, O_RDWR | O_CREAT | O_EXCL);
            if (error == 0)
                return;
            if (error != EEXIST || attempt == Attempts - 1) {
                m_path.clear();
                failCreate(storePath, error);
            }
        }
    }
    ~TemporaryStore()
    {
        m_file.close();
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    TemporaryStore(const TemporaryStore &) = delete;
    TemporaryStore &operator=(const TemporaryStore &) = delete;

    FileHandle &file() { return m_file; }
    const std::string &path() const { return m_path; }
    // The file now is the store: it stays.
    void keep() { m_path.clear(); }

  private:
    FileHandle m_file;
    std::string m_path;
};

// Makes a rename in folder durable. The rename itself is done, so a folder that cannot be
// flushed (some file systems refuse) is no failure.
void syncFolder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Removes the store file; a missing one, or a folder of that name, is left alone.
void removeStore(const std::string &path)
{
    FileHandle held;
    const int error = held.open(path, O_RDONLY);
    if (error == ENOENT || error == EISDIR)
        return;
    if (error == EWOULDBLOCK)
        IoError::raise(error, path);
    if (unlink(path.c_str()) != 0)
        IoError::raise(errno, path);
}

bool isRegularFile(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void PackFile(const std::string &source, const std::string &destination)
{
    FileHandle in = openSource(source);
    FileHandle out = createDestination(destination);
    pack(in, out);
    closeDestination(out);
}

void UnpackFile(const std::string &source, const std::string &destination)
{
    FileHandle in = openSource(source);
    FileHandle out = createDestination(destination);
    unpack(in, out);
    closeDestination(out);
}

Store::Store(std::string folder)
    : m_folder(folder.empty() ? std::filesystem::current_path().string() : std::move(folder))
{
}

std::string Store::workPath() const
{
    return m_folder + "/" + WorkFileName;
}

std::string Store::storePath() const
{
    return m_folder + "/" + StoreFileName;
}

void Store::start(ItemTable &table, int32_t &nextRow)
{
    struct AtLeastOne {
        int32_t &row;
        ~AtLeastOne() { row = std::max(row, int32_t{1}); }
    } atLeastOne{nextRow};

    const bool haveStore = isRegularFile(storePath());
    // counts as unread until both steps got through, so a failed start keeps it from removal
    m_storeUnread = haveStore;
    if (haveStore)
        UnpackFile(storePath(), workPath());
    LoadItems(table, workPath(), nextRow);
    m_storeUnread = false;
}

void Store::close(const ItemTable &table, int32_t nextRow)
{
    if (!SaveItems(table, nextRow, workPath())) {
        // the user emptied the list: the next start must show it empty
        if (!m_storeUnread)
            removeStore(storePath());
        return;
    }
    RemoveOnExit work(workPath());

    FileHandle source = openSource(workPath());
    TemporaryStore temporary(storePath());
    pack(source, temporary.file());
    if (temporary.file().sync() != 0)
        failWrite();
    closeDestination(temporary.file());

    // hold the old store while replacing it, so that a routine using it makes this fail at once
    FileHandle old;
    if (const int error = old.open(storePath(), O_RDONLY); error == EWOULDBLOCK)
        failCreate(storePath(), error);
    if (rename(temporary.path().c_str(), storePath().c_str()) != 0)
        failCreate(storePath(), errno);
    temporary.keep();
    syncFolder(m_folder);
    m_storeUnread = false;
}
