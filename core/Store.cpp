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

// The mode a new file gets where nothing else decides: 0666 less the umask.
mode_t usualMode()
{
    // the kernel tells the umask; setting it to learn it would change it for a moment
    mode_t mask = 0;
    bool known = false;
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (!known && std::fgets(line, sizeof line, status))
            known = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
    }
    if (!known) {
        mask = umask(0);
        umask(mask);
    }
    return 0666 & ~mask;
}

// The store as found: what a file made from it carries of it, so that a list the user made private
// stays private.
struct StoreAccess {
    bool found = false; // a store (a regular file) is there
    bool keep = false;  // its mode, group and owner are the user's to pass on
    struct stat st {};  // of the file opened
};

// True where a symbolic link of owner in the store's place may be followed: the user's own, or the
// folder owner's, as the kernel's protection of shared folders allows. One that another user
// planted could lead to a list of the user's kept elsewhere, which the close would then write here.
bool trustedLinkOwner(const FilePath &store, uid_t owner)
{
    if (owner == geteuid())
        return true;
    const FilePath folder = store.folderOfFile();
    struct stat st {};
    return fstatat(folder.folder, folder.name.c_str(), &st, 0) == 0 && st.st_uid == owner;
}

// Opens the store once, to read it, and tells from that descriptor what it is. A symbolic link in
// its place is followed only where trustedLinkOwner() allows, and then only to the file that same
// link leads to once opened: a name swapped for another link meanwhile is refused. 0, or the errno
// value of the failure: ENOENT where there is no store (also behind a planted link that leads
// nowhere), EISDIR or NotRegularFile where something else holds the name, NotOwnFile for a link
// not to be followed.
// A store's permissions are passed on only where the store is the user's own or, for root, the
// store of the user whose folder it is: a store someone else put into a shared folder must not
// decide who may read the user's list, and root's close must not take a user's list from them.
int openStoreFile(const FilePath &store, FileHandle &in, StoreAccess &access)
{
    access = StoreAccess{};
    const uid_t self = geteuid();
    constexpr int Attempts = 3; // the name changed between the steps by a writer of the user's
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        struct stat link {};
        int error = in.open(store, O_RDONLY | O_NOFOLLOW);
        if (error == 0 && fstat(in.fd(), &access.st) != 0)
            error = errno;
        if (error == 0) {
            access.found = true;
            if (access.st.st_uid == self) {
                access.keep = true;
            } else if (self == 0) {
                const FilePath folder = store.folderOfFile();
                struct stat owner {};
                access.keep = fstatat(folder.folder, folder.name.c_str(), &owner, 0) == 0 &&
                              owner.st_uid == access.st.st_uid;
            }
            return 0;
        }
        if (error != ELOOP)
            return error;
        if (fstatat(store.folder, store.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode))
            continue; // the link went meanwhile
        if (!trustedLinkOwner(store, link.st_uid)) {
            struct stat behind {};
            if (fstatat(store.folder, store.name.c_str(), &behind, 0) != 0 && errno == ENOENT)
                return ENOENT;
            return NotOwnFile;
        }
        if (const int followed = in.open(store, O_RDONLY))
            return followed;
        // the file open is the one behind the link checked, which is still in place
        struct stat again {
        }, behind{};
        if (fstat(in.fd(), &access.st) == 0 &&
            fstatat(store.folder, store.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            again.st_dev == link.st_dev && again.st_ino == link.st_ino && again.st_uid == link.st_uid &&
            fstatat(store.folder, store.name.c_str(), &behind, 0) == 0 && behind.st_dev == access.st.st_dev &&
            behind.st_ino == access.st.st_ino) {
            access.found = true;
            access.keep = link.st_uid == self && access.st.st_uid == self;
            return 0;
        }
        in.close();
    }
    return NotOwnFile;
}

// True for what openStoreFile() answers where no store is there: nothing, or a folder, FIFO or
// device in its place.
bool isNoStore(int opened)
{
    return opened == ENOENT || opened == ENOTDIR || opened == EISDIR || opened == NotRegularFile;
}

// The store in the folder now, as openStoreFile() finds it; not found where it cannot be opened.
StoreAccess currentStoreAccess(const FilePath &store)
{
    FileHandle in;
    StoreAccess access;
    if (openStoreFile(store, in, access) != 0)
        return StoreAccess{};
    return access;
}

// The mode, group and owner of a new file of the list: the store, a conflict copy, the working file.
struct NewFileAccess {
    mode_t mode = 0600;
    uid_t owner = static_cast<uid_t>(-1); // -1: as made
    gid_t group = static_cast<gid_t>(-1);
};

// What a new file of the list takes: where the store in the folder is the user's to pass on, its
// mode and group (for root, also its owner), otherwise the usual mode; never more readable than
// source, the mode of the file the list was read from (none: nothing was read); always readable and
// writable by its owner, who must be able to open it again.
NewFileAccess newFileAccess(const StoreAccess &store, std::optional<mode_t> source)
{
    NewFileAccess made;
    made.mode = usualMode();
    if (store.found && store.keep) {
        made.mode = store.st.st_mode & 07777;
        made.group = store.st.st_gid;
        if (geteuid() == 0)
            made.owner = store.st.st_uid;
    }
    if (source)
        made.mode &= *source | S_IRUSR | S_IWUSR;
    made.mode |= S_IRUSR | S_IWUSR;
    return made;
}

// Gives the new file open at fd its access. It was made for its owner alone (mode 0600), so it is
// widened here, never narrowed once another could have opened it.
void giveAccess(int fd, const NewFileAccess &access)
{
    // owner and group first, as changing them may clear the set-ID bits; a group the user is not in
    // stays the user's own
    if (access.owner != static_cast<uid_t>(-1) || access.group != static_cast<gid_t>(-1)) [[maybe_unused]]
        const int owned = fchown(fd, access.owner, access.group);
    [[maybe_unused]] const int moded = fchmod(fd, access.mode);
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
    // Made for the user alone and only then given access, before anything is written, so that a
    // private list is never readable on its way.
    TemporaryStore(const FilePath &store, const NewFileAccess &access) : m_store(store)
    {
        m_unnamed = m_handle.open(store.folderOfFile(), O_RDWR | O_TMPFILE, 0600) == 0;
        // the file system has no unnamed files: a name of our own
        if (!m_unnamed)
            if (const int error = MakeUnderUnguessableName(store, m_name, [this](const FilePath &file) {
                    return m_handle.open(file, O_RDWR | O_CREAT | O_EXCL, 0600);
                }))
                throw StreamError::cannotCreate(m_store, error);
        giveAccess(m_handle.fd(), access);
        m_handle.nameFailuresAs(store);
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
        if (const int error = m_handle.sync())
            throw StreamError::writeFailed(m_store, error);
        if (m_unnamed)
            linkToName();
        if (const int error = m_handle.close())
            throw StreamError::writeFailed(m_store, error);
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
        if (const int error = m_handle.sync())
            throw StreamError::writeFailed(file, error);
        const int error = m_unnamed ? linkUnnamed(m_handle.fd(), file) : renameNoReplace(m_name, file);
        if (error != 0)
            return error;
        m_unnamed = false;
        m_name.name.clear();
        if (const int error = m_handle.close())
            throw StreamError::writeFailed(file, error);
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
// never over an earlier one; where all those names are taken (another user may have made them
// first), under a further name no one can guess. Sets aside to the name taken. A store that is
// gone is fine. 0, or the errno value of the failure.
int renameAside(const FilePath &store, const std::string &suffix, FilePath &aside)
{
    constexpr int Attempts = 100;
    const FilePath first = store.beside(store.baseName() + suffix);
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        aside = attempt == 1 ? first : store.beside(first.baseName() + "-" + std::to_string(attempt));
        const int error = renameNoReplace(store, aside);
        if (error == 0 || error == ENOENT)
            return 0;
        if (error != EEXIST)
            return error;
    }
    const int error = MakeUnderUnguessableName(
        first, aside, [&store](const FilePath &candidate) { return renameNoReplace(store, candidate); });
    return error == ENOENT ? 0 : error;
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

// Opens the store to read it, as openStoreFile() does. Throws "Cannot open file".
FileHandle openStore(const FilePath &store)
{
    FileHandle in;
    StoreAccess access;
    if (const int error = openStoreFile(store, in, access))
        throw StreamError::cannotOpen(store, error);
    return in;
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

// True when the name leads to the file open at fd itself: the same file, no link, no other name.
bool nameLeadsTo(const FilePath &file, int fd)
{
    struct stat named {
    }, held{};
    return fstatat(file.folder, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd, &held) == 0 && S_ISREG(named.st_mode) && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino && named.st_nlink == 1;
}

bool isNameOf(const FilePath &file, const FileHandle &open)
{
    return nameLeadsTo(file, open.fd());
}

// The start's one decoding pass: each batch of records goes to the working file, then into the
// table. Where the working file cannot take them (a full disk), it is given up and the records still
// reach the table; error() tells why.
class StartSink : public ByteSink {
  public:
    StartSink(FileRewrite &work, ByteSink &table) : m_work(work), m_table(table) {}
    int write(const void *data, size_t size) override
    {
        if (m_error == 0)
            m_error = m_work.write(data, size);
        return m_table.write(data, size);
    }
    int error() const { return m_error; }

  private:
    FileRewrite &m_work;
    ByteSink &m_table;
    int m_error = 0;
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
    m_workForeign = false;
    m_sourceMode.reset();
    m_loaded.reset();
    m_seen = SeenStore{};
    // the store is opened once, and all that is decided of it comes from that descriptor
    FileHandle in;
    StoreAccess access;
    const int opened = openStoreFile(storeFile(), in, access);
    if (isNoStore(opened)) {
        m_storeUnread = false;
        loadWorkFile(list);
        return;
    }
    // counts as unread until the unpacking got through, so a failed start keeps it from removal;
    // a store cut short was not read whole either
    m_storeUnread = true;
    if (opened != 0) {
        // there, but not to be read: the close must neither take it for gone nor replace it unseen
        struct stat named {};
        m_seen = SeenStore{true, stampOf(named), std::nullopt};
        if (fstatat(storeFile().folder, storeFile().name.c_str(), &named, 0) == 0)
            m_seen->stamp = stampOf(named);
        throw StreamError::cannotOpen(storeFile(), opened);
    }
    m_seen = SeenStore{true, stampOf(access.st), std::nullopt};
    m_sourceMode = access.st.st_mode & 07777;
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
        // a folder the user may read but not write, or a name another user holds: the list is
        // shown all the same, and the failure still says why the working file could not be made
        m_workForeign = error == NotOwnFile;
        loadWithoutWorkFile(digesting, list);
        throw StreamError::cannotCreate(workFile(), error);
    }
    m_workMade = true;
    giveAccess(work.fd(), newFileAccess(access, m_sourceMode));
    markNotForSync(work.fd());
    // one decoding pass: each batch of records goes to the working file and then into the table
    RecordLoader loader(table);
    UnloadOnFailure unload(table, loader);
    StartSink sink(work, loader);
    const UnpackEnd end = Unpack(digesting, sink, RecordsPerBatch * RecordSize);
    if (end == UnpackEnd::Damaged) {
        // the damage may be found only after some output, but no part of a damaged store is kept
        work.discard();
        throw StreamError::dataError();
    }
    int workError = sink.error();
    if (workError == 0)
        workError = work.finish(m_work);
    if (workError != 0) {
        // a working file that did not fit (a full disk): the list is shown from the store as where
        // none can be made, and the file cut short goes
        m_workUnmade = true;
        m_workMade = false;
        const bool ours = nameLeadsTo(workFile(), work.fd());
        work.discard();
        work.finish();
        if (ours)
            unlinkat(workFile().folder, workFile().name.c_str(), 0);
    }
    unload.done();
    nextRow = loader.records() + 1;
    m_storeUnread = end != UnpackEnd::Whole;
    if (!m_storeUnread)
        m_loaded = itemsOf(list);
    if (workError != 0)
        throw StreamError::cannotCreate(workFile(), workError);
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
    // its place leads to would otherwise go into the store at close; another user's file is not the
    // user's list, and stays where it is
    FileHandle in;
    if (const int error = in.openOwn(workFile())) {
        if (error == NotOwnFile) {
            struct stat named {};
            m_workForeign =
                fstatat(workFile().folder, workFile().name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_uid != geteuid();
            throw StreamError::cannotOpen(workFile(), error);
        }
        return; // as a data file that cannot be opened: no list
    }
    struct stat st {};
    if (fstat(in.fd(), &st) != 0)
        IoError::raise(errno, workFile());
    if (st.st_uid != geteuid()) {
        m_workForeign = true;
        throw StreamError::notOwned(workFile(), st.st_uid);
    }
    m_sourceMode = st.st_mode & 07777;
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
    FileHandle in;
    StoreAccess access;
    const int opened = openStoreFile(storeFile(), in, access);
    const bool present = !isNoStore(opened);
    if (!m_seen->present)
        return present ? StoreChange::Replaced : StoreChange::Unchanged;
    if (!present)
        return StoreChange::Removed;
    struct stat now = access.st;
    if (opened != 0 && fstatat(storeFile().folder, storeFile().name.c_str(), &now, 0) != 0)
        return StoreChange::Replaced;
    if (stampOf(now) == m_seen->stamp)
        return StoreChange::Unchanged;
    // another file or time stamp: a sync tool rewrites an equal store so, and that is no change;
    // one that cannot be read is not the one read
    if (!m_seen->digest || opened != 0)
        return StoreChange::Replaced;
    DigestingSource digesting(in);
    if (digesting.finish() != m_seen->digest)
        return StoreChange::Replaced;
    if (struct stat read{}; fstat(in.fd(), &read) == 0)
        m_seen->stamp = stampOf(read);
    return StoreChange::Unchanged;
}

void Store::dropWorkFile()
{
    if (!m_workUnmade)
        removeWorkFile(workFile());
}

std::string Store::writeConflictCopy(const ItemList &list)
{
    TemporaryStore temporary(storeFile(), newFileAccess(currentStoreAccess(storeFile()), m_sourceMode));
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
    TemporaryStore temporary(storeFile(), newFileAccess(currentStoreAccess(storeFile()), std::nullopt));
    if (lseek(in.fd(), 0, SEEK_SET) != 0)
        throw StreamError::readFailed(errno);
    std::vector<char> buffer(UnpackInputSize);
    for (size_t got = buffer.size(); got == buffer.size();) {
        if (const int error = in.read(buffer.data(), buffer.size(), got))
            throw StreamError::readFailed(error);
        if (got == 0)
            break;
        if (const int error = temporary.handle().write(buffer.data(), got))
            throw StreamError::writeFailed(error);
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
        if (!m_workForeign)
            removeWorkFile(workFile());
        // the user emptied the list: the next start must show it empty; where the start found no
        // store (a link planted there leading nowhere) there is none to keep
        if (!m_storeUnread && (!m_seen || m_seen->present))
            keepEmptiedStoreAside(storeFile());
        return {};
    }
    // one pass: each batch of records goes to the working file and then into the new store; where
    // another user's file holds the working file's name, into the store alone, and that file stays
    std::optional<FileRewrite> work;
    std::optional<RemoveOnExit> removeWork;
    if (!m_workForeign) {
        work.emplace();
        openWorkFile(*work);
    }
    const NewFileAccess access = newFileAccess(currentStoreAccess(storeFile()), m_sourceMode);
    if (work) {
        giveAccess(work->fd(), access);
        removeWork.emplace(workFile());
    }
    TemporaryStore temporary(storeFile(), access);
    DigestingSink packed(temporary.handle());
    Packer packer(packed);
    if (work) {
        CloseSink sink(*work, *removeWork, packer);
        WriteRecords(list, sink);
        if (const int error = work->finish(m_work)) {
            removeWork->keep();
            IoError::raise(error, workFile());
        }
    } else {
        PackingSink sink(packer);
        WriteRecords(list, sink);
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
