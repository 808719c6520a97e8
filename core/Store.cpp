// The start and close sequences: the store unpacked into the working file and loaded, the list
// saved and packed into a new store that replaces the old one.
#include "Store.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DataFile.h"
#include "Errors.h"
#include "FileHandle.h"
#include "Packing.h"

namespace {

// Deletes a file when it goes out of scope, whatever happened before.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(FilePath file) : m_file(std::move(file)) {}
    ~RemoveOnExit() { unlinkat(m_file.folder, m_file.name.c_str(), 0); }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

  private:
    FilePath m_file;
};

// A new file beside the store that becomes the store by rename; removed unless it did.
class TemporaryStore {
  public:
    explicit TemporaryStore(const FilePath &store) : m_file(store)
    {
        // the pid keeps two programs in one folder apart; a stale name from a killed run is skipped
        constexpr int Attempts = 100;
        for (int attempt = 0;; ++attempt) {
            m_file.name = store.name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt);
            const int error = m_handle.open(m_file, O_RDWR | O_CREAT | O_EXCL);
            if (error == 0)
                return;
            if (error != EEXIST || attempt == Attempts - 1) {
                m_file.name.clear();
                throw StreamError::cannotCreate(store, error);
            }
        }
    }
    ~TemporaryStore()
    {
        m_handle.close();
        if (!m_file.name.empty())
            unlinkat(m_file.folder, m_file.name.c_str(), 0);
    }
    TemporaryStore(const TemporaryStore &) = delete;
    TemporaryStore &operator=(const TemporaryStore &) = delete;

    FileHandle &handle() { return m_handle; }
    const FilePath &file() const { return m_file; }
    // The file now is the store: it stays.
    void keep() { m_file.name.clear(); }

  private:
    FilePath m_file;
    FileHandle m_handle;
};

// Makes a rename in the folder of file durable. The rename itself is done, so a folder that cannot
// be flushed (some file systems refuse) is no failure.
void syncFolderOf(const FilePath &file)
{
    const size_t slash = file.name.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : file.name.substr(0, std::max<size_t>(slash, 1));
    const int fd = openat(file.folder, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Removes the store file; a missing one, or a folder of that name, is left alone.
void removeStore(const FilePath &store)
{
    FileHandle held;
    const int error = held.open(store, O_RDONLY);
    if (error == ENOENT || error == EISDIR)
        return;
    if (error == EWOULDBLOCK)
        IoError::raise(error, store);
    if (unlinkat(store.folder, store.name.c_str(), 0) != 0)
        IoError::raise(errno, store);
}

bool isRegularFile(const FilePath &file)
{
    struct stat st {};
    return fstatat(file.folder, file.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

} // namespace

Store::Store(const std::string &folder) : m_folder(folder) {}

void Store::start(ItemTable &table, int32_t &nextRow)
{
    struct AtLeastOne {
        int32_t &row;
        ~AtLeastOne() { row = std::max(row, int32_t{1}); }
    } atLeastOne{nextRow};

    const bool haveStore = isRegularFile(storeFile());
    // counts as unread until both steps got through, so a failed start keeps it from removal
    m_storeUnread = haveStore;
    if (haveStore)
        UnpackFile(storeFile(), workFile());
    LoadItems(table, workFile(), nextRow);
    m_storeUnread = false;
}

void Store::close(const ItemTable &table, int32_t nextRow)
{
    if (!SaveItems(table, nextRow, workFile())) {
        // the user emptied the list: the next start must show it empty
        if (!m_storeUnread)
            removeStore(storeFile());
        return;
    }
    RemoveOnExit work(workFile());

    FileHandle source = OpenStreamSource(workFile());
    TemporaryStore temporary(storeFile());
    Pack(source, temporary.handle());
    if (temporary.handle().sync() != 0 || temporary.handle().close() != 0)
        throw StreamError::writeFailed();

    // hold the old store while replacing it, so that a routine using it makes this fail at once
    FileHandle old;
    if (const int error = old.open(storeFile(), O_RDONLY); error == EWOULDBLOCK)
        throw StreamError::cannotCreate(storeFile(), error);
    const FilePath store = storeFile();
    if (renameat(temporary.file().folder, temporary.file().name.c_str(), store.folder, store.name.c_str()) !=
        0)
        throw StreamError::cannotCreate(store, errno);
    temporary.keep();
    syncFolderOf(store);
    m_storeUnread = false;
}
