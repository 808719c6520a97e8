// The list commands.
#include "ListCommands.h"

#include "Vocabulary.h"

// Edits the item list in place, turning down a delete or move whose row does not qualify instead
// of throwing. Cell changes go through ItemTable, which calls its listener while the command is
// still running. Where the length changes, NextRow is set last, so a listener that reads it
// meanwhile sees the old value.
int32_t AddItem(ItemList &list, const ItemValues &item)
{
    const int32_t r = list.NextRow;
    list.cells.setCell(ColType, r, item.type);
    list.cells.setCell(ColName, r, item.name);
    list.cells.setCell(ColDone, r, item.done);
    list.cells.setCell(ColText, r, item.text);
    list.NextRow = r + 1;
    return r;
}

bool DeleteItem(ItemList &list, int32_t row)
{
    if (row < 1 || row >= list.NextRow)
        return false;
    RemoveRow(list, row);
    return true;
}

std::optional<int32_t> MoveItemUp(ItemList &list, int32_t row)
{
    if (row <= 1 || row >= list.NextRow)
        return std::nullopt;
    const std::string &above = list.cells.cell(ColType, row - 1);
    if (above.empty() || above == words::HeaderType)
        return std::nullopt;
    SwapRows(list.cells, row, row - 1);
    return row - 1;
}

std::optional<int32_t> MoveItemDown(ItemList &list, int32_t row, int32_t shownRows)
{
    // NextRow is not consulted: the empty type below the last item is what stops it. With
    // shownRows 5, row 3 may move to 4, but row 4 stays.
    if (row < 1 || row + 1 >= shownRows || list.cells.cell(ColType, row + 1).empty())
        return std::nullopt;
    SwapRows(list.cells, row, row + 1);
    return row + 1;
}

void ReplaceList(ItemList &list, const ItemList &loaded)
{
    // With NextRow 3, rows 1 and 2 are compared and clearing starts at row 3; row 0 is left alone.
    const int32_t count = loaded.NextRow;
    ItemTable &table = list.cells;
    for (int32_t r = 1; r < count; ++r)
        for (int32_t c = 0; c < ColumnCount; ++c)
            if (table.cell(c, r) != loaded.cells.cell(c, r))
                table.setCell(c, r, loaded.cells.cell(c, r));
    // nothing of the previous list stays behind the loaded one
    table.clearRows(count, table.storedRows() - 1);
    list.NextRow = count;
}
