// The list commands: what Add, Delete, the two arrows and Load do to the list. Clear list is
// ClearList (ItemTable.h). The window reads its fields, calls these and shows the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ItemTable.h"

// An item as the fields give it, in the table's Windows-1251 bytes: the words of the boxes'
// selected entries (empty while a box has none selected), the short name and the full text.
struct ItemValues {
    std::string type;
    std::string name;
    std::string done;
    std::string text;
};

// Add: row NextRow takes the item and NextRow moves past it; returns that row. Nothing is checked:
// an empty or repeated name is added, also beyond the rows the table shows.
int32_t AddItem(ItemList &list, const ItemValues &item);

// Delete: removes the item at row when row is an item row (1 <= row < NextRow): the items below
// move up and NextRow drops by one. False, changing nothing, for any other row.
bool DeleteItem(ItemList &list, int32_t row);

// Move up: exchanges the item at row with the one above it, when row is an item row other than
// the first and the row above holds a type that is not the header's. Returns the row the item
// now stands in, or nothing when it stays.
std::optional<int32_t> MoveItemUp(ItemList &list, int32_t row);

// Move down: exchanges the item at row with the one below it, when row >= 1, the row below is one
// of the shownRows rows and holds a type. Returns the row the item now stands in, or nothing.
std::optional<int32_t> MoveItemDown(ItemList &list, int32_t row, int32_t shownRows);

// Load: the items of loaded become the list (only cells that differ are written), every row from
// loaded's NextRow on is emptied, and NextRow becomes loaded's.
void ReplaceList(ItemList &list, const ItemList &loaded);
