// The packed store, and the start and close sequences that move the list through it.
#pragma once

#include <cstdint>
#include <string>

#include "ItemTable.h"

inline const std::string WorkFileName = "quenlo.qnl";
inline const std::string StoreFileName = "quenlo.qnz";

// Compresses source into destination as one zlib stream at level 1. Both files are held
// exclusively while it runs. Throws StreamError with the user-visible text.
void PackFile(const std::string &source, const std::string &destination);

// Decompresses the zlib stream in source into destination. A stream that ends early writes
// what it decoded; bytes after the stream's end are never read as data. A damaged stream
// (also one that asks for a dictionary) throws StreamError("data error"). Throws StreamError.
void UnpackFile(const std::string &source, const std::string &destination);

// The working file and the store of one folder, and the sequences that run at start and close.
class Store {
  public:
    // Files resolve against folder; the empty folder means the current directory now.
    explicit Store(std::string folder = {});

    const std::string &folder() const { return m_folder; }
    std::string workPath() const;
    std::string storePath() const;

    // Unpacks the store (when a regular file of that name exists) into the working file and
    // loads it into rows 1 onwards. nextRow ends at 1 or more, also when this throws.
    void start(ItemTable &table, int32_t &nextRow);

    // Saves rows 1..nextRow-1 into the working file, packs it into a temporary file that then
    // replaces the store, and deletes the working file. An empty list removes the store, unless
    // start() could not read it. On failure the old store is kept and the error is thrown.
    void close(const ItemTable &table, int32_t nextRow);

  private:
    std::string m_folder;
    bool m_storeUnread = false; // the store exists but start() could not read it
};
