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
    // created, the store is loaded all the same and that failure thrown. NextRow ends at 1 or more,
    // also when this throws.
    // The folder may be one that other users write too: the working file is never written or read
    // through a link (FileHandle::createOwn, openOwn) and is no more readable than the store, and a store
    // reached through another user's link is not read.
    // The working file made is kept open for the close, and its first GiB is written dense (see
    // StartDenseBytes in Store.cpp).
    void start(ItemList &list);

    // Writes the list's items into the working file and, from the same records in the same pass,
    // packs them into a temporary file that then replaces the store; deletes the working file. An
    // empty list moves the store aside as quenlo.qnz.emptied (-2, -3 ... beside earlier ones),
    // unless start() could not read it, which leaves it where it is. On failure the old store is
    // kept and the error is thrown; a working file that failed keeps what was written to it.
    // A list exactly as loaded (every cell of every item, and their number) from a store that
    // start() read whole, and that is still that file unchanged, is not written: the store keeps
    // its bytes and time stamp, and the working file is deleted. When start() could not create the
    // working file, a list unchanged since then is not written either.
    // The new store takes the old one's mode and group where the old one is the user's (and, for
    // root, its owner where it is the folder owner's); otherwise the usual mode.
    // The working file the start made is written again in place where its name still leads to it,
    // otherwise a new one is made. Deleting it removes its name at once; its blocks are freed when
    // the next start() or the end of this object lets go of it.
    void close(const ItemList &list);

  private:
    FilePath workFile() const { return m_folder.file(WorkFileName); }
    FilePath storeFile() const { return m_folder.file(StoreFileName); }

    void loadWorkFile(ItemList &list);
    void loadWithoutWorkFile(FileHandle &in, ItemList &list);
    // Opens the working file for the close to write: the one the start made, in place, where
    // its name still leads to it; otherwise a new one.
    void openWorkFile(FileRewrite &work);
    // Lets go of the working file held (m_work), which frees its blocks once its name is gone.
    void dropWorkFile();

    // True when close() has nothing to write.
    bool asLoaded(const ItemList &list) const;

    // The list as a start loaded it (or a close wrote it), and the store it came from.
    struct Loaded {
        StoreStamp store;
        std::vector<ItemTable::Row> items;
    };

    Folder m_folder;
    bool m_storeUnread = false; // the store exists but start() could not read it
    bool m_workUnmade = false;  // start() could not create the working file
    std::optional<Loaded> m_loaded;
    // the working file the start made, held open (unlocked) so that the close writes it again in
    // place instead of freeing its blocks and taking new ones while the user waits; after the
    // close, the file it wrote, its name removed, held until the next start or the end of this
    // object, so that freeing its blocks comes after the list is stored and the window gone
    FileHandle m_work;
};

// Where a list that could not be stored in its folder goes when the program must end all the same:
// $XDG_STATE_HOME/quenlo, by default ~/.local/state/quenlo.
std::string RescueFolder();

// Writes the list's items as a store (what quenlo.qnz holds) into a new file of the rescue folder
// that the user alone may read, named after the local time ("quenlo-<yyyymmdd-hhmmss>.qnz"), and
// gives its path. The folder is made where missing. Throws StreamError.
std::string WriteRescueStore(const ItemList &list);
