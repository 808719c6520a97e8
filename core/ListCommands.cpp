// The list commands.
#include "ListCommands.h"

#include "Vocabulary.h"

int32_t AddItem(ItemTable &table, int32_t &nextRow, const ItemValues &item)
{
    const int32_t r = nextRow;
    table.setCell(ColType, r, item.type);
    table.setCell(ColName, r, item.name);
    table.setCell(ColDone, r, item.done);
    table.setCell(ColText, r, item.text);
    nextRow = r + 1;
    return r;
}

bool DeleteItem(ItemTable &table, int32_t row, int32_t &nextRow)
{
    if (row < 1 || row >= nextRow)
        return false;
    RemoveRow(table, row, nextRow);
    return true;
}

std::optional<int32_t> MoveItemUp(ItemTable &table, int32_t row, int32_t nextRow)
{
    if (row <= 1 || row >= nextRow)
        return std::nullopt;
    const std::string &above = table.cell(ColType, row - 1);
    if (above.empty() || above == words::HeaderType)
        return std::nullopt;
    SwapRows(table, row, row - 1);
    return row - 1;
}

std::optional<int32_t> MoveItemDown(ItemTable &table, int32_t row, int32_t shownRows)
{
    if (row < 1 || row + 1 >= shownRows || table.cell(ColType, row + 1).empty())
        return std::nullopt;
    SwapRows(table, row, row + 1);
    return row + 1;
}

void ReplaceList(ItemTable &table, int32_t &nextRow, const ItemTable &loaded, int32_t count)
{
    for (int32_t r = 1; r < count; ++r)
        for (int32_t c = 0; c < ColumnCount; ++c)
            if (table.cell(c, r) != loaded.cell(c, r))
                table.setCell(c, r, loaded.cell(c, r));
    // nothing of the previous list stays behind the loaded one
    table.clearRows(count, table.storedRows() - 1);
    nextRow = count;
}
