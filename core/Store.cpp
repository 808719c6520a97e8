// The start and close sequences: the store unpacked into the working file and loaded, the list
// saved and packed into a new store that replaces the old one.
#include "Store.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DataFile.h"
#include "Errors.h"
#include "FileHandle.h"
#include "Packing.h"
#include "UniqueFd.h"

namespace {

// Deletes a file when it goes out of scope, whatever happened before, unless told to keep it.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(FilePath file) : m_file(std::move(file)) {}
    ~RemoveOnExit()
    {
        if (!m_keep)
            unlinkat(m_file.folder, m_file.name.c_str(), 0);
    }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

    void keep() { m_keep = true; }

  private:
    FilePath m_file;
    bool m_keep = false;
};

// Empties the rows a start loaded, unless the start got through: a failed start places nothing.
class UnloadOnFailure {
  public:
    UnloadOnFailure(ItemTable &table, const RecordLoader &loader) : m_table(table), m_loader(loader) {}
    ~UnloadOnFailure()
    {
        if (!m_done && m_loader.records() > 0)
            m_table.clearRows(1, m_loader.records());
    }
    UnloadOnFailure(const UnloadOnFailure &) = delete;
    UnloadOnFailure &operator=(const UnloadOnFailure &) = delete;

    void done() { m_done = true; }

  private:
    ItemTable &m_table;
    const RecordLoader &m_loader;
    bool m_done = false;
};

// The records of a close: each batch goes to the working file, then to the store's packer. A
// working file that fails is kept with the records written before it, as a failed save leaves it.
class CloseSink : public ByteSink {
  public:
    CloseSink(FileRewrite &work, RemoveOnExit &removeWork, Packer &packer)
        : m_work(work), m_removeWork(removeWork), m_packer(packer)
    {
    }
    int write(const void *data, size_t size) override
    {
        if (const int error = m_work.write(data, size)) {
            m_removeWork.keep();
            return error;
        }
        m_packer.add(data, size);
        return 0;
    }

  private:
    FileRewrite &m_work;
    RemoveOnExit &m_removeWork;
    Packer &m_packer;
};

// Names of our temporary stores: the store's name, the process id and a number.
std::string temporaryName(const FilePath &store, pid_t pid, int attempt)
{
    return store.baseName() + "." + std::to_string(pid) + "-" + std::to_string(attempt);
}

// The process id in a name made by temporaryName, or 0 when the name is not one of them.
pid_t temporaryOwner(const std::string &name, const std::string &storeName)
{
    const std::string prefix = storeName + ".";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const size_t dash = name.find('-', prefix.size());
    const auto digits = [&](size_t from, size_t to) {
        return to > from && name.find_first_not_of("0123456789", from) >= to;
    };
    if (dash == std::string::npos || !digits(prefix.size(), dash) || !digits(dash + 1, name.size()) ||
        dash - prefix.size() > 9)
        return 0;
    return static_cast<pid_t>(std::stol(name.substr(prefix.size(), dash - prefix.size())));
}

// Gives the file open at fd the mode of the store it is to replace and, where the user may, its
// group, so that a store the user made private stays private. Without an old store the file keeps
// the mode it was made with.
void takeModeOfStore(const FilePath &store, int fd)
{
    struct stat old {};
    if (fstatat(store.folder, store.name.c_str(), &old, 0) != 0 || !S_ISREG(old.st_mode))
        return;
    // the group first, as a change of group may clear the set-group-ID bit; a group the user is
    // not in stays the user's own
    [[maybe_unused]] const int grouped = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    [[maybe_unused]] const int moded = fchmod(fd, old.st_mode & 07777);
}

// A new file beside the store that becomes the store by rename; gone unless it did. Where the file
// system can, it is made without a name and named only just before the rename, so a program
// killed while packing leaves nothing behind.
class TemporaryStore {
  public:
    explicit TemporaryStore(const FilePath &store) : m_store(store)
    {
        m_unnamed = m_handle.open(store.folderOfFile(), O_RDWR | O_TMPFILE) == 0;
        if (m_unnamed)
            return;
        // the file system has no unnamed files: a name of our own, skipping a stale one
        m_name =
            nameWith([this](const FilePath &file) { return m_handle.open(file, O_RDWR | O_CREAT | O_EXCL); });
    }
    ~TemporaryStore()
    {
        m_handle.close();
        if (!m_name.name.empty())
            unlinkat(m_name.folder, m_name.name.c_str(), 0);
    }
    TemporaryStore(const TemporaryStore &) = delete;
    TemporaryStore &operator=(const TemporaryStore &) = delete;

    FileHandle &handle() { return m_handle; }

    // Flushes and closes the file and puts it in the store's place.
    void replaceStore()
    {
        takeModeOfStore(m_store, m_handle.fd());
        if (m_handle.sync() != 0)
            throw StreamError::writeFailed();
        if (m_unnamed) {
            // link needs the file open; /proc names it for every user, AT_EMPTY_PATH only for root
            const std::string self = "/proc/self/fd/" + std::to_string(m_handle.fd());
            const int fd = m_handle.fd();
            m_name = nameWith([&](const FilePath &file) {
                if (linkat(AT_FDCWD, self.c_str(), file.folder, file.name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                    linkat(fd, "", file.folder, file.name.c_str(), AT_EMPTY_PATH) == 0)
                    return 0;
                return errno;
            });
        }
        if (m_handle.close() != 0)
            throw StreamError::writeFailed();
        // hold the old store while replacing it, so that a routine using it makes this fail at once
        FileHandle old;
        if (const int error = old.open(m_store, O_RDONLY); error == EWOULDBLOCK)
            throw StreamError::cannotCreate(m_store, error);
        if (renameat(m_name.folder, m_name.name.c_str(), m_store.folder, m_store.name.c_str()) != 0)
            throw StreamError::cannotCreate(m_store, errno);
        m_name.name.clear();
    }

  private:
    // Makes a file of a name of ours with make (0 or errno), trying the next number while the name
    // is taken. Throws "Cannot create file" for the store otherwise.
    template <class Make> FilePath nameWith(Make make)
    {
        constexpr int Attempts = 100;
        for (int attempt = 0;; ++attempt) {
            const FilePath file = m_store.beside(temporaryName(m_store, getpid(), attempt));
            const int error = make(file);
            if (error == 0)
                return file;
            if (error != EEXIST || attempt == Attempts - 1)
                throw StreamError::cannotCreate(m_store, error);
        }
    }

    FilePath m_store;
    FilePath m_name{std::string()}; // the temporary's name while it has one
    FileHandle m_handle;
    bool m_unnamed = false;
};

// The folder a file lies in, opened for reading; none when it cannot be.
UniqueFd openFolderOf(const FilePath &file)
{
    const FilePath folder = file.folderOfFile();
    return UniqueFd(openat(folder.folder, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Removes the temporary stores that programs killed while packing left beside the store: the
// names we make whose process is gone.
void removeStaleTemporaries(const FilePath &store)
{
    UniqueFd folder = openFolderOf(store);
    if (!folder.valid())
        return;
    struct CloseEntries {
        void operator()(DIR *entries) const { closedir(entries); }
    };
    const std::unique_ptr<DIR, CloseEntries> entries(fdopendir(folder.get()));
    if (!entries)
        return;
    folder.release(); // closedir closes it
    const std::string storeName = store.baseName();
    while (const dirent *entry = readdir(entries.get())) {
        const pid_t owner = temporaryOwner(entry->d_name, storeName);
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(entries.get()), entry->d_name, 0);
    }
}

// Moves a store that could not be read aside, under a name of its own that no earlier one has, so
// that the close that replaces it loses nothing. A store that is gone is fine; throws when it
// cannot be moved.
void moveAside(const FilePath &store)
{
    constexpr int Attempts = 100;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        const std::string suffix = attempt == 1 ? ".damaged" : ".damaged-" + std::to_string(attempt);
        const FilePath aside = store.beside(store.baseName() + suffix);
        int result =
            renameat2(store.folder, store.name.c_str(), aside.folder, aside.name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // no such rename on this file system: a link keeps an earlier file too
            result = linkat(store.folder, store.name.c_str(), aside.folder, aside.name.c_str(), 0);
            if (result == 0)
                unlinkat(store.folder, store.name.c_str(), 0);
        }
        if (result == 0 || errno == ENOENT)
            return;
        if (errno != EEXIST)
            throw StreamError::cannotCreate(aside, errno);
    }
    throw StreamError::cannotCreate(store.beside(store.baseName() + ".damaged"), EEXIST);
}

// Makes a rename in the folder of file durable. The rename itself is done, so a folder that cannot
// be flushed (some file systems refuse) is no failure.
void syncFolderOf(const FilePath &file)
{
    if (const UniqueFd folder = openFolderOf(file); folder.valid())
        fsync(folder.get());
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

// The cells of rows 1..nextRow-1.
std::vector<ItemTable::Row> itemsOf(const ItemTable &table, int32_t nextRow)
{
    std::vector<ItemTable::Row> items;
    for (int32_t row = 1; row < nextRow; ++row)
        items.push_back({table.cell(ColType, row), table.cell(ColName, row), table.cell(ColDone, row),
                         table.cell(ColText, row)});
    return items;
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

    removeStaleTemporaries(storeFile());
    m_workUnmade = false;
    if (!isRegularFile(storeFile())) {
        m_storeUnread = false;
        LoadItems(table, workFile(), nextRow);
        return;
    }
    // counts as unread until the unpacking got through, so a failed start keeps it from removal;
    // a store cut short was not read whole either
    m_storeUnread = true;
    // one decoding pass: each batch of records goes to the working file and then into the table
    RecordLoader loader(table);
    UnloadOnFailure unload(table, loader);
    bool whole = true;
    try {
        whole = UnpackFile(storeFile(), workFile(), loader, RecordsPerBatch * RecordSize);
    } catch (const StreamError &e) {
        if (e.fault() != StreamFault::CannotCreate)
            throw;
        // a folder the user may read but not write: the list is shown all the same, and the
        // failure still says why the working file could not be made
        unload.done();
        loadWithoutWorkFile(table, nextRow);
        throw;
    }
    unload.done();
    nextRow = loader.records() + 1;
    m_storeUnread = !whole;
}

void Store::loadWithoutWorkFile(ItemTable &table, int32_t &nextRow)
{
    m_workUnmade = true;
    // the store unpacked into a file in memory, gone when closed
    const UniqueFd unnamed(memfd_create("quenlo-list", MFD_CLOEXEC));
    if (!unnamed.valid())
        return;
    const FilePath list("/proc/self/fd/" + std::to_string(unnamed.get()));
    const bool whole = UnpackFile(storeFile(), list);
    LoadItems(table, list, nextRow);
    m_storeUnread = !whole;
    m_startList = itemsOf(table, nextRow);
}

void Store::close(const ItemTable &table, int32_t nextRow)
{
    // where no working file could be made, a list left as it was needs no writing
    if (m_workUnmade && itemsOf(table, nextRow) == m_startList)
        return;
    if (nextRow <= 1) {
        SaveItems(table, nextRow, workFile()); // deletes the working file
        // the user emptied the list: the next start must show it empty
        if (!m_storeUnread)
            removeStore(storeFile());
        return;
    }
    // one pass: each batch of records goes to the working file and then into the new store
    FileRewrite work;
    OpenRecordFile(work, workFile());
    RemoveOnExit removeWork(workFile());
    TemporaryStore temporary(storeFile());
    Packer packer(temporary.handle());
    CloseSink sink(work, removeWork, packer);
    WriteRecords(table, nextRow, sink);
    if (const int error = work.finish()) {
        removeWork.keep();
        IoError::raise(error, workFile());
    }
    packer.finish();
    // a store start could not read whole is kept, not replaced
    if (m_storeUnread) {
        moveAside(storeFile());
        m_storeUnread = false;
    }
    temporary.replaceStore();
    syncFolderOf(storeFile());
}
