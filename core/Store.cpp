// The start and close sequences: the store unpacked into the working file and loaded, the list
// saved and packed into a new store that replaces the old one.
#include "Store.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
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

// The process id in a name of our temporary stores (UnguessableNameBeside the store), or 0 when
// the name is not one of them.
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

// The store as found: what a file made from it carries of it, so that a list the user made private
// stays private.
struct StoreAccess {
    bool found = false; // a store (a regular file) is there
    bool keep = false;  // its mode, group and owner are the user's to pass on
    struct stat st {};
};

// A store's permissions are passed on only where the store is the user's own or, for root, the
// store of the user whose folder it is: a store someone else put into a shared folder must not
// decide who may read the user's list, and root's close must not take a user's list from them.
StoreAccess storeAccess(const FilePath &store)
{
    StoreAccess access;
    struct stat name {};
    if (fstatat(store.folder, store.name.c_str(), &name, AT_SYMLINK_NOFOLLOW) != 0)
        return access;
    access.st = name;
    if (S_ISLNK(name.st_mode) && fstatat(store.folder, store.name.c_str(), &access.st, 0) != 0)
        return access;
    access.found = S_ISREG(access.st.st_mode);
    const uid_t self = geteuid();
    if (name.st_uid == self && access.st.st_uid == self) {
        access.keep = access.found;
    } else if (self == 0 && !S_ISLNK(name.st_mode)) {
        const FilePath folder = store.folderOfFile();
        struct stat owner {};
        access.keep = access.found && fstatat(folder.folder, folder.name.c_str(), &owner, 0) == 0 &&
                      owner.st_uid == access.st.st_uid;
    }
    return access;
}

// Gives the new file open at fd what it carries of the store: where the store is the user's to pass
// on, its mode and group (where the user may set it; for root, also its owner). A working file is
// never more readable than any store it comes from, and always writable by its owner, as the close
// rewrites it. Without a store the file keeps the mode it was made with.
void takeAccessOfStore(const StoreAccess &access, int fd, bool workingFile)
{
    if (!access.found)
        return;
    const mode_t writable = workingFile ? S_IWUSR : 0;
    if (access.keep) {
        // owner and group first, as changing them may clear the set-ID bits; a group the user is
        // not in stays the user's own
        const uid_t owner = geteuid() == 0 ? access.st.st_uid : static_cast<uid_t>(-1);
        [[maybe_unused]] const int owned = fchown(fd, owner, access.st.st_gid);
        [[maybe_unused]] const int moded = fchmod(fd, (access.st.st_mode & 07777) | writable);
        return;
    }
    struct stat made {};
    if (!workingFile || fstat(fd, &made) != 0)
        return;
    [[maybe_unused]] const int moded = fchmod(fd, (made.st_mode & access.st.st_mode & 0777) | writable);
}

// A new file beside the store that becomes the store by rename; gone unless it did. Where the file
// system can, it is made without a name and named only just before the rename, so a program
// killed while packing leaves nothing behind. Its name is one no other user can guess.
class TemporaryStore {
  public:
    // Carries what access says of the old store, before anything is written, so that a private
    // list is never readable on its way.
    TemporaryStore(const FilePath &store, const StoreAccess &access) : m_store(store)
    {
        m_unnamed = m_handle.open(store.folderOfFile(), O_RDWR | O_TMPFILE) == 0;
        // the file system has no unnamed files: a name of our own
        if (!m_unnamed)
            if (const int error = MakeUnderUnguessableName(store, m_name, [this](const FilePath &file) {
                    return m_handle.open(file, O_RDWR | O_CREAT | O_EXCL);
                }))
                throw StreamError::cannotCreate(m_store, error);
        takeAccessOfStore(access, m_handle.fd(), false);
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
        if (m_handle.sync() != 0)
            throw StreamError::writeFailed();
        if (m_unnamed)
            linkToName();
        if (m_handle.close() != 0)
            throw StreamError::writeFailed();
        // hold the old store while replacing it, so that a routine using it makes this fail at
        // once; a link in its place is replaced, never followed
        FileHandle old;
        if (const int error = old.open(m_store, O_RDONLY | O_NOFOLLOW); error == EWOULDBLOCK)
            throw StreamError::cannotCreate(m_store, error);
        if (renameat(m_name.folder, m_name.name.c_str(), m_store.folder, m_store.name.c_str()) != 0)
            throw StreamError::cannotCreate(m_store, errno);
        m_name.name.clear();
    }

  private:
    // Gives the unnamed file a name of ours.
    void linkToName()
    {
        // link needs the file open; /proc names it for every user, AT_EMPTY_PATH only for root
        const std::string self = "/proc/self/fd/" + std::to_string(m_handle.fd());
        const int fd = m_handle.fd();
        if (const int error = MakeUnderUnguessableName(m_store, m_name, [&](const FilePath &file) {
                if (linkat(AT_FDCWD, self.c_str(), file.folder, file.name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return 0;
                // a taken name asks for another; the second way only where /proc is refused
                const int viaProc = errno;
                if (viaProc == EEXIST)
                    return EEXIST;
                return linkat(fd, "", file.folder, file.name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : viaProc;
            }))
            throw StreamError::cannotCreate(m_store, error);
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

// Moves the store aside under its name and suffix, numbered from the second on ("<suffix>-2"...),
// never over an earlier one; sets aside to the name taken. A store that is gone is fine. 0, or the
// errno value of the failure.
int renameAside(const FilePath &store, const std::string &suffix, FilePath &aside)
{
    constexpr int Attempts = 100;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        aside = store.beside(store.baseName() + suffix + (attempt == 1 ? "" : "-" + std::to_string(attempt)));
        int result =
            renameat2(store.folder, store.name.c_str(), aside.folder, aside.name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // no such rename on this file system: a link keeps an earlier file too
            result = linkat(store.folder, store.name.c_str(), aside.folder, aside.name.c_str(), 0);
            if (result == 0)
                unlinkat(store.folder, store.name.c_str(), 0);
        }
        if (result == 0 || errno == ENOENT)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    aside = store.beside(store.baseName() + suffix);
    return EEXIST;
}

// Moves a store that could not be read aside as ".damaged", so that the close that replaces it
// loses nothing. Throws "Cannot create file" when it cannot be moved.
void moveAside(const FilePath &store)
{
    FilePath aside(std::string{});
    if (const int error = renameAside(store, ".damaged", aside))
        throw StreamError::cannotCreate(aside, error);
}

// Makes a rename in the folder of file durable. The rename itself is done, so a folder that cannot
// be flushed (some file systems refuse) is no failure.
void syncFolderOf(const FilePath &file)
{
    if (const UniqueFd folder = openFolderOf(file); folder.valid())
        fsync(folder.get());
}

// Keeps the store of a list the user emptied aside as ".emptied", so that a slip onto Clear list
// before a close loses nothing, while the next start shows the empty list. A missing store, or a
// folder of that name, is left alone; a link in its place is moved, not followed. Throws IoError.
void keepEmptiedStoreAside(const FilePath &store)
{
    FileHandle held;
    const int error = held.open(store, O_RDONLY | O_NOFOLLOW);
    if (error == ENOENT || error == EISDIR)
        return;
    if (error == EWOULDBLOCK)
        IoError::raise(error, store);
    FilePath aside(std::string{});
    if (const int moved = renameAside(store, ".emptied", aside))
        IoError::raise(moved, store);
}

// The cells of the list's items.
std::vector<ItemTable::Row> itemsOf(const ItemList &list)
{
    std::vector<ItemTable::Row> items;
    for (int32_t row = 1; row < list.NextRow; ++row)
        items.push_back({list.cells.cell(ColType, row), list.cells.cell(ColName, row),
                         list.cells.cell(ColDone, row), list.cells.cell(ColText, row)});
    return items;
}

bool isRegularFile(const FilePath &file)
{
    struct stat st {};
    return fstatat(file.folder, file.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The store file's identity and last change, to tell whether it is still the one a start read.
StoreStamp stampOf(const struct stat &st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// True when the list holds exactly these items.
bool sameItems(const ItemList &list, const std::vector<ItemTable::Row> &items)
{
    if (static_cast<size_t>(std::max(list.NextRow - 1, 0)) != items.size())
        return false;
    for (int32_t row = 1; row < list.NextRow; ++row)
        for (int32_t col = 0; col < ColumnCount; ++col)
            if (list.cells.cell(col, row) != items[static_cast<size_t>(row - 1)][static_cast<size_t>(col)])
                return false;
    return true;
}

// Opens the store to read it. A symbolic link in its place is followed only where it is the user's
// or the folder owner's, as the kernel's protection of shared folders allows: one that another user
// planted could lead to a list of the user's kept elsewhere, which the close would then write here.
FileHandle openStore(const FilePath &store)
{
    struct stat link {};
    if (fstatat(store.folder, store.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
        link.st_uid != geteuid()) {
        const FilePath folder = store.folderOfFile();
        struct stat owner {};
        if (fstatat(folder.folder, folder.name.c_str(), &owner, 0) != 0 || owner.st_uid != link.st_uid)
            throw StreamError::cannotOpen(store, NotOwnFile);
    }
    return OpenStreamSource(store);
}

// Removes the working file of an empty list. Removing a name never reaches what a link there
// leads to; a folder of that name is left alone.
void removeWorkFile(const FilePath &work)
{
    if (unlinkat(work.folder, work.name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
        IoError::raise(errno, work);
}

// How much of the working file the start writes whole, zeros and all, before it leaves its blocks
// of zeros as holes. That file lives as long as the program, often long enough to be written back
// to the disk, and freeing a file on the disk costs for each stretch of data it holds (a discard
// request each, where the file system discards freed blocks): a hole in every record makes every
// record a stretch, so that deleting 1,000 records written back took seconds against a few tens of
// milliseconds for the same records dense. Past this size writing the zeros would cost the start
// seconds and fill the page cache, so the rest keeps its holes.
constexpr off_t StartDenseBytes = off_t{1} << 30;

// True when the name leads to the open file itself: the same file, no link, no other name.
bool isNameOf(const FilePath &file, const FileHandle &open)
{
    struct stat named {
    }, held{};
    return fstatat(file.folder, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(open.fd(), &held) == 0 && S_ISREG(named.st_mode) && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino && named.st_nlink == 1;
}

// Hands the records written to it to a packer.
class PackingSink : public ByteSink {
  public:
    explicit PackingSink(Packer &packer) : m_packer(packer) {}
    int write(const void *data, size_t size) override
    {
        m_packer.add(data, size);
        return 0;
    }

  private:
    Packer &m_packer;
};

// Makes the folders of path that are missing, each for the user alone. 0 or an errno value.
int makeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

// The local time as it stands in a rescue store's name: yyyymmdd-hhmmss.
std::string timeInName()
{
    const time_t now = time(nullptr);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&now, &local))
        strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

Store::Store(const std::string &folder) : m_folder(folder) {}

void Store::start(ItemList &list)
{
    ItemTable &table = list.cells;
    int32_t &nextRow = list.NextRow;
    struct AtLeastOne {
        int32_t &row;
        ~AtLeastOne() { row = std::max(row, int32_t{1}); }
    } atLeastOne{nextRow};

    removeStaleTemporaries(storeFile());
    dropWorkFile();
    m_workUnmade = false;
    m_loaded.reset();
    if (!isRegularFile(storeFile())) {
        m_storeUnread = false;
        loadWorkFile(list);
        return;
    }
    // counts as unread until the unpacking got through, so a failed start keeps it from removal;
    // a store cut short was not read whole either
    m_storeUnread = true;
    FileHandle in = openStore(storeFile());
    FileRewrite work;
    if (const int error = work.createOwn(workFile(), StartDenseBytes)) {
        // a folder the user may read but not write: the list is shown all the same, and the
        // failure still says why the working file could not be made
        loadWithoutWorkFile(in, list);
        throw StreamError::cannotCreate(workFile(), error);
    }
    takeAccessOfStore(storeAccess(storeFile()), work.fd(), true);
    // one decoding pass: each batch of records goes to the working file and then into the table
    RecordLoader loader(table);
    UnloadOnFailure unload(table, loader);
    struct stat read {};
    const bool stamped = fstat(in.fd(), &read) == 0;
    const bool whole = UnpackFile(in, work, loader, RecordsPerBatch * RecordSize, &m_work);
    unload.done();
    nextRow = loader.records() + 1;
    m_storeUnread = !whole;
    if (whole && stamped)
        m_loaded = Loaded{stampOf(read), itemsOf(list)};
}

void Store::loadWorkFile(ItemList &list)
{
    // a working file left by an earlier run, read as one of the program's own files: what a link in
    // its place leads to would otherwise go into the store at close
    FileHandle in;
    if (const int error = in.openOwn(workFile())) {
        if (error == NotOwnFile)
            throw StreamError::cannotOpen(workFile(), error);
        return; // as a data file that cannot be opened: no list
    }
    LoadItems(list, in, workFile());
}

void Store::loadWithoutWorkFile(FileHandle &in, ItemList &list)
{
    m_workUnmade = true;
    RecordLoader loader(list.cells);
    UnloadOnFailure unload(list.cells, loader);
    const UnpackEnd end = Unpack(in, loader, RecordsPerBatch * RecordSize);
    if (end == UnpackEnd::Damaged)
        throw StreamError::dataError();
    unload.done();
    list.NextRow = loader.records() + 1;
    m_storeUnread = end != UnpackEnd::Whole;
    m_loaded = Loaded{{}, itemsOf(list)};
}

void Store::openWorkFile(FileRewrite &work)
{
    const FilePath file = workFile();
    if (m_work.isOpen() && isNameOf(file, m_work)) {
        if (const int error = work.reuse(std::move(m_work)))
            IoError::raise(error, file);
        return;
    }
    dropWorkFile();
    // a new file of the program's own; a name that another user's link or file holds and that
    // cannot be taken says so, naming the file
    if (const int error = work.createOwn(file)) {
        if (error == NotOwnFile)
            throw StreamError::cannotCreate(file, error);
        IoError::raise(error, file);
    }
}

void Store::dropWorkFile()
{
    m_work.close();
}

bool Store::asLoaded(const ItemList &list) const
{
    if (!m_loaded || !sameItems(list, m_loaded->items))
        return false;
    // where no working file could be made, nothing can be written, and the list needs no writing
    if (m_workUnmade)
        return true;
    // the store must still be the one read: one replaced or gone since then needs the list written
    struct stat now {};
    return fstatat(storeFile().folder, storeFile().name.c_str(), &now, 0) == 0 &&
           stampOf(now) == m_loaded->store;
}

void Store::close(const ItemList &list)
{
    // the list exactly as loaded from the store, which is still there as read: the store is left
    // alone, bytes and time stamp
    if (asLoaded(list)) {
        if (!m_workUnmade)
            removeWorkFile(workFile());
        return;
    }
    if (list.NextRow <= 1) {
        removeWorkFile(workFile());
        // the user emptied the list: the next start must show it empty
        if (!m_storeUnread)
            keepEmptiedStoreAside(storeFile());
        return;
    }
    // one pass: each batch of records goes to the working file and then into the new store
    FileRewrite work;
    openWorkFile(work);
    const StoreAccess access = storeAccess(storeFile());
    takeAccessOfStore(access, work.fd(), true);
    RemoveOnExit removeWork(workFile());
    TemporaryStore temporary(storeFile(), access);
    Packer packer(temporary.handle());
    CloseSink sink(work, removeWork, packer);
    WriteRecords(list, sink);
    if (const int error = work.finish(m_work)) {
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
    // a second close of the same list (a session that saves, then ends) writes nothing again
    struct stat written {};
    if (!m_workUnmade && fstatat(storeFile().folder, storeFile().name.c_str(), &written, 0) == 0)
        m_loaded = Loaded{stampOf(written), itemsOf(list)};
}

std::string RescueFolder()
{
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/quenlo";
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd *user = getpwuid(geteuid());
        home = user && user->pw_dir ? user->pw_dir : "/";
    }
    return std::string(home) + "/.local/state/quenlo";
}

std::string WriteRescueStore(const ItemList &list)
{
    const std::string folder = RescueFolder();
    const FilePath where(folder);
    if (const int error = makeFolders(folder))
        throw StreamError::cannotCreate(where, error);
    // named after the time; a second one in the same second gets a number
    const std::string stem = folder + "/quenlo-" + timeInName();
    FileHandle out;
    std::string path = stem + ".qnz";
    constexpr int Attempts = 100;
    for (int attempt = 2;; ++attempt) {
        const int error = out.open(FilePath(path), O_WRONLY | O_CREAT | O_EXCL);
        if (error == 0)
            break;
        if (error != EEXIST || attempt > Attempts)
            throw StreamError::cannotCreate(FilePath(path), error);
        path = stem + "-" + std::to_string(attempt) + ".qnz";
    }
    fchmod(out.fd(), 0600);
    RemoveOnExit removeOnFailure{FilePath(path)};
    {
        Packer packer(out);
        PackingSink sink(packer);
        WriteRecords(list, sink);
        packer.finish();
    }
    if (out.sync() != 0 || out.close() != 0)
        throw StreamError::writeFailed();
    removeOnFailure.keep();
    return path;
}
