// The start and close sequences: the store unpacked into the working file and loaded, the list
// saved and packed into a new store that replaces the old one.
#include "Store.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include "Backups.h"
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

// The process id in a name of this computer's temporary stores (UnguessableNameBeside the store),
// or 0 when the name is not one of them. Another computer's temporary in a folder a sync tool or a
// network share carries may be being written at this moment, and its process id means nothing here.
pid_t temporaryOwner(const std::string &name, const std::string &storeName, const std::string &host)
{
    const std::string prefix = storeName + "." + host + "-";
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

// Gives the open file without a name (O_TMPFILE) the name file, which must be free. 0 or an errno
// value: EEXIST when the name is taken.
int linkUnnamed(int fd, const FilePath &file)
{
    // link needs the file open; /proc names it for every user, AT_EMPTY_PATH only for root
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), file.folder, file.name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int viaProc = errno;
    if (viaProc == EEXIST)
        return EEXIST;
    return linkat(fd, "", file.folder, file.name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : viaProc;
}

// Renames from to to where to is free, never over a file there. 0 or an errno value: EEXIST when
// to is taken.
int renameNoReplace(const FilePath &from, const FilePath &to)
{
    if (renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // no such rename on this file system: a link keeps an earlier file too
    if (linkat(from.folder, from.name.c_str(), to.folder, to.name.c_str(), 0) != 0)
        return errno;
    unlinkat(from.folder, from.name.c_str(), 0);
    return 0;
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

    // Flushes the file and gives it the name file beside the store, never over a file there: 0,
    // EEXIST when the name is taken (the file is still this one's to place), or another errno value.
    int placeAs(const FilePath &file)
    {
        if (m_handle.sync() != 0)
            throw StreamError::writeFailed();
        const int error = m_unnamed ? linkUnnamed(m_handle.fd(), file) : renameNoReplace(m_name, file);
        if (error != 0)
            return error;
        m_unnamed = false;
        m_name.name.clear();
        if (m_handle.close() != 0)
            throw StreamError::writeFailed();
        return 0;
    }

  private:
    // Gives the unnamed file a name of ours.
    void linkToName()
    {
        const int fd = m_handle.fd();
        if (const int error = MakeUnderUnguessableName(
                m_store, m_name, [fd](const FilePath &file) { return linkUnnamed(fd, file); }))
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
// names this computer makes whose process is gone.
void removeStaleTemporaries(const FilePath &store)
{
    const UniqueFd folder = openFolderOf(store);
    const std::string storeName = store.baseName(), host = ThisComputerName();
    ForEachName(folder.get(), [&](int fd, const char *name) {
        const pid_t owner = temporaryOwner(name, storeName, host);
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH)
            unlinkat(fd, name, 0);
    });
}

// Moves the store aside under its name and suffix, numbered from the second on ("<suffix>-2"...),
// never over an earlier one; sets aside to the name taken. A store that is gone is fine. 0, or the
// errno value of the failure.
int renameAside(const FilePath &store, const std::string &suffix, FilePath &aside)
{
    constexpr int Attempts = 100;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        aside = store.beside(store.baseName() + suffix + (attempt == 1 ? "" : "-" + std::to_string(attempt)));
        const int error = renameNoReplace(store, aside);
        if (error == 0 || error == ENOENT)
            return 0;
        if (error != EEXIST)
            return error;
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

// Marks the working file, which belongs to the one program running here, to be left out by sync
// tools that take a mark on the file rather than a list of names: Dropbox's "ignored" attribute.
// A file system without user attributes keeps none, which is no failure.
void markNotForSync(int fd)
{
    [[maybe_unused]] const int marked = fsetxattr(fd, "user.com.dropbox.ignored", "1", 1, 0);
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

void addToDigest(StoreDigest &digest, const void *data, size_t size)
{
    const auto *bytes = static_cast<const Bytef *>(data);
    digest.size += size;
    digest.crc = static_cast<uint32_t>(crc32_z(digest.crc, bytes, size));
    digest.adler = static_cast<uint32_t>(adler32_z(digest.adler, bytes, size));
}

// Reads through to another source and keeps a digest of every byte that passed.
class DigestingSource : public ByteSource {
  public:
    explicit DigestingSource(ByteSource &in) : m_in(in) {}
    int read(void *data, size_t size, size_t &got) override
    {
        const int error = m_in.read(data, size, got);
        m_failed = m_failed || error != 0;
        addToDigest(m_digest, data, got);
        return error;
    }
    // Reads what the reader left of the source (bytes after a stream's end, or all after a
    // failure), so that the digest covers all of it; none when a read failed.
    std::optional<StoreDigest> finish()
    {
        std::vector<char> buffer(UnpackInputSize);
        for (size_t got = buffer.size(); !m_failed && got == buffer.size();)
            read(buffer.data(), buffer.size(), got);
        return m_failed ? std::nullopt : std::optional<StoreDigest>(m_digest);
    }

  private:
    ByteSource &m_in;
    StoreDigest m_digest;
    bool m_failed = false;
};

// Writes through to another sink and keeps a digest of every byte written.
class DigestingSink : public ByteSink {
  public:
    explicit DigestingSink(ByteSink &out) : m_out(out) {}
    int write(const void *data, size_t size) override
    {
        addToDigest(m_digest, data, size);
        return m_out.write(data, size);
    }
    const StoreDigest &digest() const { return m_digest; }

  private:
    ByteSink &m_out;
    StoreDigest m_digest;
};

// The store's name without its extension, and the extension ("quenlo", ".qnz").
std::pair<std::string, std::string> storeStemAndExtension()
{
    const std::string name = StoreFileName;
    const size_t dot = name.rfind('.');
    return {name.substr(0, dot), name.substr(dot)};
}

// True for the name of a conflict copy of the store: the program's own, Syncthing's
// ("quenlo.sync-conflict-<date>-<time>-<device>.qnz"), Nextcloud's ("quenlo (conflicted copy
// <date> <time>).qnz") and Dropbox's ("quenlo (<name>'s conflicted copy <date>).qnz").
bool isConflictCopyName(std::string name)
{
    const auto [stem, extension] = storeStemAndExtension();
    if (name.size() <= stem.size() + extension.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("conflict", stem.size()) != std::string::npos;
}

// The local time as it stands in a rescue store's name: yyyymmdd-hhmmss.
std::string timeInName()
{
    return LocalTimeText(time(nullptr), "%Y%m%d-%H%M%S");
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
    releaseWorkFile();
    m_workUnmade = m_workMade = false;
    m_loaded.reset();
    m_seen = SeenStore{};
    struct stat named {};
    if (fstatat(storeFile().folder, storeFile().name.c_str(), &named, 0) != 0 || !S_ISREG(named.st_mode)) {
        m_storeUnread = false;
        loadWorkFile(list);
        return;
    }
    // counts as unread until the unpacking got through, so a failed start keeps it from removal;
    // a store cut short was not read whole either
    m_storeUnread = true;
    m_seen = SeenStore{true, stampOf(named), std::nullopt};
    FileHandle in = openStore(storeFile());
    if (struct stat read{}; fstat(in.fd(), &read) == 0)
        m_seen->stamp = stampOf(read);
    // the close tells this store from another writer's by its bytes: all of them, however the
    // unpacking ends
    DigestingSource digesting(in);
    struct KeepDigest {
        DigestingSource &source;
        SeenStore &seen;
        ~KeepDigest() { seen.digest = source.finish(); }
    } keepDigest{digesting, *m_seen};
    FileRewrite work;
    if (const int error = work.createOwn(workFile(), StartDenseBytes)) {
        // a folder the user may read but not write: the list is shown all the same, and the
        // failure still says why the working file could not be made
        loadWithoutWorkFile(digesting, list);
        throw StreamError::cannotCreate(workFile(), error);
    }
    m_workMade = true;
    takeAccessOfStore(storeAccess(storeFile()), work.fd(), true);
    markNotForSync(work.fd());
    // one decoding pass: each batch of records goes to the working file and then into the table
    RecordLoader loader(table);
    UnloadOnFailure unload(table, loader);
    const bool whole = UnpackFile(digesting, work, loader, RecordsPerBatch * RecordSize, &m_work);
    unload.done();
    nextRow = loader.records() + 1;
    m_storeUnread = !whole;
    if (whole)
        m_loaded = itemsOf(list);
}

void Store::abandonStart()
{
    releaseWorkFile();
    if (std::exchange(m_workMade, false))
        removeWorkFile(workFile());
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

void Store::loadWithoutWorkFile(ByteSource &in, ItemList &list)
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
    m_loaded = itemsOf(list);
}

void Store::openWorkFile(FileRewrite &work)
{
    const FilePath file = workFile();
    if (m_work.isOpen() && isNameOf(file, m_work)) {
        if (const int error = work.reuse(std::move(m_work)))
            IoError::raise(error, file);
        return;
    }
    releaseWorkFile();
    // a new file of the program's own; a name that another user's link or file holds and that
    // cannot be taken says so, naming the file
    if (const int error = work.createOwn(file)) {
        if (error == NotOwnFile)
            throw StreamError::cannotCreate(file, error);
        IoError::raise(error, file);
    }
    markNotForSync(work.fd());
}

void Store::releaseWorkFile()
{
    m_work.close();
}

Store::StoreChange Store::storeChange()
{
    if (!m_seen)
        return StoreChange::Unchanged; // no start: nothing to tell it from
    struct stat now {};
    const bool present =
        fstatat(storeFile().folder, storeFile().name.c_str(), &now, 0) == 0 && S_ISREG(now.st_mode);
    if (!m_seen->present)
        return present ? StoreChange::Replaced : StoreChange::Unchanged;
    if (!present)
        return StoreChange::Removed;
    if (stampOf(now) == m_seen->stamp)
        return StoreChange::Unchanged;
    // another file or time stamp: a sync tool rewrites an equal store so, and that is no change
    if (!m_seen->digest)
        return StoreChange::Replaced;
    try {
        FileHandle in = openStore(storeFile());
        DigestingSource digesting(in);
        if (digesting.finish() != m_seen->digest)
            return StoreChange::Replaced;
        if (struct stat read{}; fstat(in.fd(), &read) == 0)
            m_seen->stamp = stampOf(read);
        return StoreChange::Unchanged;
    } catch (const FileError &) {
        return StoreChange::Replaced; // one that cannot be read is not the one read
    }
}

void Store::dropWorkFile()
{
    if (!m_workUnmade)
        removeWorkFile(workFile());
}

std::string Store::writeConflictCopy(const ItemList &list)
{
    TemporaryStore temporary(storeFile(), storeAccess(storeFile()));
    {
        Packer packer(temporary.handle());
        PackingSink sink(packer);
        WriteRecords(list, sink);
        packer.finish();
    }
    const auto [stem, extension] = storeStemAndExtension();
    const std::string name = stem + ".conflict-" + ThisComputerName() + "-" + timeInName();
    constexpr int Attempts = 100;
    for (int attempt = 1;; ++attempt) {
        const FilePath copy =
            storeFile().beside(name + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + extension);
        const int error = temporary.placeAs(copy);
        if (error == 0) {
            syncFolderOf(copy);
            return copy.fullPath();
        }
        if (error != EEXIST || attempt == Attempts)
            throw StreamError::cannotCreate(copy, error);
    }
}

std::vector<std::string> Store::conflictCopies() const
{
    std::vector<std::string> names;
    const UniqueFd folder = openFolderOf(storeFile());
    ForEachName(folder.get(), [&](int fd, const char *name) {
        struct stat st {};
        if (isConflictCopyName(name) && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            names.emplace_back(name);
    });
    std::sort(names.begin(), names.end());
    return names;
}

void Store::keepBackupOfStore() const
{
    struct stat st {};
    if (fstatat(storeFile().folder, storeFile().name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
        return; // none to keep
    try {
        const FileHandle old = openStore(storeFile());
        KeepBackup(folder(), old.fd(), time(nullptr));
    } catch (const FileError &e) {
        std::fprintf(stderr, "quenlo: no backup was made of the list in %s before it was replaced: %s\n",
                     folder().c_str(), e.what());
    }
}

void Store::restore(const std::string &path)
{
    FileHandle in = OpenStreamSource(FilePath(path));
    // the whole file as the new store, once it is known to be one
    struct Discard : ByteSink {
        int write(const void *, size_t) override { return 0; }
    } nowhere;
    if (Unpack(in, nowhere) == UnpackEnd::Damaged)
        throw StreamError::dataError();
    TemporaryStore temporary(storeFile(), storeAccess(storeFile()));
    if (lseek(in.fd(), 0, SEEK_SET) != 0)
        throw StreamError::readFailed();
    std::vector<char> buffer(UnpackInputSize);
    for (size_t got = buffer.size(); got == buffer.size();) {
        if (in.read(buffer.data(), buffer.size(), got) != 0)
            throw StreamError::readFailed();
        if (got > 0 && temporary.handle().write(buffer.data(), got) != 0)
            throw StreamError::writeFailed();
    }
    keepBackupOfStore();
    temporary.replaceStore();
    syncFolderOf(storeFile());
}

CloseOutcome Store::close(const ItemList &list)
{
    const bool asLoaded = m_loaded && sameItems(list, *m_loaded);
    // where no working file could be made, nothing can be written, and the list needs no writing
    if (asLoaded && m_workUnmade)
        return {};
    const StoreChange change = storeChange();
    if (change == StoreChange::Replaced) {
        // another writer's store stays byte for byte; a list changed here goes beside it
        dropWorkFile();
        if (asLoaded || list.NextRow <= 1)
            return {};
        CloseOutcome outcome{writeConflictCopy(list)};
        // a second close of this list (a session that saves, then ends) writes no second copy
        m_loaded = itemsOf(list);
        return outcome;
    }
    // the list exactly as loaded, from a store still as read or removed meanwhile: nothing is
    // written, and the store keeps its bytes and time stamp. A folder removed with its store took
    // the only copy: the list is written all the same (and rescued where that fails).
    if (asLoaded && (change != StoreChange::Removed || storeFile().folderExists())) {
        dropWorkFile();
        return {};
    }
    if (list.NextRow <= 1) {
        removeWorkFile(workFile());
        // the user emptied the list: the next start must show it empty
        if (!m_storeUnread)
            keepEmptiedStoreAside(storeFile());
        return {};
    }
    // one pass: each batch of records goes to the working file and then into the new store
    FileRewrite work;
    openWorkFile(work);
    const StoreAccess access = storeAccess(storeFile());
    takeAccessOfStore(access, work.fd(), true);
    RemoveOnExit removeWork(workFile());
    TemporaryStore temporary(storeFile(), access);
    DigestingSink packed(temporary.handle());
    Packer packer(packed);
    CloseSink sink(work, removeWork, packer);
    WriteRecords(list, sink);
    if (const int error = work.finish(m_work)) {
        removeWork.keep();
        IoError::raise(error, workFile());
    }
    packer.finish();
    // a store start could not read whole is kept, not replaced; one it read goes to the backups
    if (m_storeUnread) {
        moveAside(storeFile());
        m_storeUnread = false;
    } else if (m_keepsBackups) {
        keepBackupOfStore();
    }
    temporary.replaceStore();
    syncFolderOf(storeFile());
    // a second close of the same list (a session that saves, then ends) writes nothing again
    struct stat written {};
    if (!m_workUnmade && fstatat(storeFile().folder, storeFile().name.c_str(), &written, 0) == 0) {
        m_loaded = itemsOf(list);
        m_seen = SeenStore{true, stampOf(written), packed.digest()};
    }
    return {};
}
