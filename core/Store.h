// The store of one folder and the start and close sequences that move the list through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConstText.h"
#include "FileHandle.h"
#include "FilePath.h"
#include "ItemTable.h"

inline constexpr ConstText WorkFileName{"quenlo.qnl"};
inline constexpr ConstText StoreFileName{"quenlo.qnz"};

// A store file's identity and last change: device, inode, size, modification time.
struct StoreStamp {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, seconds = 0, nanoseconds = 0;
    bool operator==(const StoreStamp &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
               nanoseconds == o.nanoseconds;
    }
};

// A digest of a store's bytes: its size and two check values over all of it, to tell a store
// rewritten with the same bytes (as sync tools do) from one with other bytes.
struct StoreDigest {
    uint64_t size = 0;
    uint32_t crc = 0, adler = 1;
    bool operator==(const StoreDigest &o) const { return size == o.size && crc == o.crc && adler == o.adler; }
    bool operator!=(const StoreDigest &o) const { return !(*this == o); }
};

// What a close did besides storing the list.
struct CloseOutcome {
    // The file the list went to because another writer replaced the store while the program ran
    // (full path); empty when there was no such conflict.
    std::string conflictCopy;
};

// The working file and the store of one folder, and the sequences that run at start and close.
class Store {
  public:
    // Files resolve against folder; the empty folder means the current directory now.
    explicit Store(const std::string &folder = {});

    // Where the folder and its two files are now.
    std::string folder() const { return m_folder.path(); }
    std::string workPath() const { return workFile().fullPath(); }
    std::string storePath() const { return storeFile().fullPath(); }

    // Unpacks the store (when a regular file of that name exists) into the working file and loads
    // its records into rows 1 onwards as they are decoded, in one pass; without a store, loads the
    // working file. A failed unpacking leaves rows 1 onwards empty. When the working file cannot be
    // created, or cannot take the list (a full disk: no part of it is left), the store is loaded
    // all the same and "Cannot create file" thrown with the reason. NextRow ends at 1 or more, also
    // when this throws.
    // The folder may be one that other users write too. The store is opened once and judged by
    // that descriptor: one reached through another user's link is not read, nor one whose name
    // was swapped for another link between the check and the open. The working file is never
    // written or read through a link (FileHandle::createOwn, openOwn), is made for the user alone
    // and then given no more than the store's permissions; a working file of another user's is
    // not loaded ("Cannot open file", naming its owner) and no close removes it.
    // The working file made is kept open for the close, and its first GiB is written dense (see
    // StartDenseBytes in Store.cpp).
    void start(ItemList &list);

    // Ends a start whose list goes unused (the program ends before its window opens): removes the
    // working file that start() made, and leaves the store as it was. Throws IoError.
    void abandonStart();

    // Writes the list's items into the working file and, from the same records in the same pass,
    // packs them into a temporary file that then replaces the store; deletes the working file. An
    // empty list moves the store aside as quenlo.qnz.emptied (-2, -3 ... beside earlier ones, and
    // past -100 a name no one can guess), unless start() could not read it or found none, which
    // leaves the name as it is. On failure the old store is
    // kept and the error is thrown; a working file that failed keeps what was written to it.
    // A list exactly as loaded (every cell of every item, and their number) from a store that
    // start() read whole, and that is still that file unchanged, is not written: the store keeps
    // its bytes and time stamp, and the working file is deleted. When start() could not create the
    // working file, a list unchanged since then is not written either.
    // The new store takes the old one's mode and group where the old one is the user's (and, for
    // root, its owner where it is the folder owner's); otherwise the usual mode. It is never more
    // readable than the file start() read the list from (through a link too), the user always
    // keeps reading and writing it, and it is made for the user alone and widened only then, as
    // are conflict copies and the working file. Where another user's file holds the working
    // file's name, the store is written without a working file and that file stays.
    // The working file the start made is written again in place where its name still leads to it,
    // otherwise a new one is made. Deleting it removes its name at once; its blocks are freed when
    // the next start() or the end of this object lets go of it.
    // Another writer's store is never written over: when the store now in the folder is not the
    // one start() read (another computer's close carried over by a sync tool, a restore), by its
    // identity and, where that changed, its bytes, a list unchanged here (or emptied) writes
    // nothing, and a changed one is written as a conflict copy beside it
    // ("quenlo.conflict-<host>-<yyyymmdd-hhmmss>.qnz", never over another file), which the outcome
    // names. A store removed meanwhile is written again only for a changed list (or where its
    // folder went with it).
    CloseOutcome close(const ItemList &list);

    // Before a close replaces a store it read, that store is copied to the folder's backups
    // (Backups.h); where that fails, standard error says that no backup was made, and the close
    // goes on. On by default; off only to measure what a backup costs.
    void setKeepsBackups(bool keep) { m_keepsBackups = keep; }

    // Puts the store file at path (a backup, or any store) in the folder's store's place, by a
    // new file as a close writes one, and keeps the store it replaces as a backup. Throws
    // StreamError: "data error" for a file that is not a whole store.
    void restore(const std::string &path);

    // The names of the conflict copies of the store in its folder, sorted: the program's own and
    // those sync tools make (a name that begins as the store's, holds "conflict" in any case and
    // ends in its extension), regular files only.
    std::vector<std::string> conflictCopies() const;

  private:
    FilePath workFile() const { return m_folder.file(WorkFileName); }
    FilePath storeFile() const { return m_folder.file(StoreFileName); }

    void loadWorkFile(ItemList &list);
    void loadWithoutWorkFile(ByteSource &in, ItemList &list);
    // Opens the working file for the close to write: the one the start made, in place, where
    // its name still leads to it; otherwise a new one.
    void openWorkFile(FileRewrite &work);
    // Lets go of the working file held (m_work), which frees its blocks once its name is gone.
    void releaseWorkFile();

    // How the store in the folder stands against the one the start read (or a close wrote).
    enum class StoreChange { Unchanged, Replaced, Removed };
    StoreChange storeChange();
    // Writes the list as a new conflict copy beside the store and gives its full path.
    std::string writeConflictCopy(const ItemList &list);
    // Removes the working file, unless start() could not make it (the name is not the program's).
    void dropWorkFile();
    // Copies the store in the folder to its backups, as it is about to be replaced.
    void keepBackupOfStore() const;

    // The store as the start found it, or as a close last wrote it.
    struct SeenStore {
        bool present = false; // a regular file
        StoreStamp stamp;
        std::optional<StoreDigest> digest; // none where it could not be read to its end
    };

    Folder m_folder;
    bool m_storeUnread = false; // the store exists but start() could not read it
    bool m_workUnmade = false;  // start() could not create the working file
    bool m_workMade = false;    // start() made the working file
    // another user's file or link holds the working file's name: it is neither read nor removed,
    // and a close writes the store alone
    bool m_workForeign = false;
    // the mode of the file the list was read from (the store, or a working file left by an earlier
    // run): no file the list goes to is made more readable than that
    std::optional<mode_t> m_sourceMode;
    // the list as a start loaded it whole (or a close wrote it)
    std::optional<std::vector<ItemTable::Row>> m_loaded;
    std::optional<SeenStore> m_seen; // none before a start
    bool m_keepsBackups = true;
    // the working file the start made, held open (unlocked) so that the close writes it again in
    // place instead of freeing its blocks and taking new ones while the user waits; after the
    // close, the file it wrote, its name removed, held until the next start or the end of this
    // object, so that freeing its blocks comes after the list is stored and the window gone
    FileHandle m_work;
};
