// A folder's store written from items and read back to items, the way the program's start and
// close do, for tests that prepare a folder or check what a close left there.
#pragma once

#include "DataFile.h"
#include "Items.h"
#include "Packing.h"
#include "Store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Writes items as the store of folder (the current one by default).
inline void writeStore(const std::vector<Item> &items, const std::string &folder = ".")
{
    ItemList list;
    const std::string data = folder + "/made.qnl";
    ASSERT_TRUE(SaveItems(fill(list, items), FilePath(data))) << data;
    PackFile(FilePath(data), FilePath(folder + "/" + std::string(StoreFileName)));
    std::filesystem::remove(data);
}

// The items of a store file.
inline std::vector<Item> readStoreFile(const std::string &store)
{
    const std::string data = store + ".check";
    UnpackFile(FilePath(store), FilePath(data));
    ItemList list;
    EXPECT_TRUE(LoadItems(list, FilePath(data))) << data;
    std::filesystem::remove(data);
    return itemsOf(list);
}

// The items of the store of folder (the current one by default).
inline std::vector<Item> readStore(const std::string &folder = ".")
{
    return readStoreFile(folder + "/" + std::string(StoreFileName));
}
