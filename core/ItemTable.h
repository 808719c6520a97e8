// The item table: the program's list of work items as text cells; the list, which is the table and
// its length; and the row operations the commands share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Column indices of the item table. Columns 0 to 2 are shown, column 3 is storage only.
enum : int32_t { ColType = 0, ColName = 1, ColDone = 2, ColText = 3 };
constexpr int32_t ColumnCount = 4;

// Cells addressed by column 0..3 and any row from 0, each a Windows-1251 byte string.
// Never-set cells read as the empty text. Every write tells the listener which cell changed.
class ItemTable {
  public:
    using Row = std::array<std::string, ColumnCount>;
    using Listener = std::function<void(int32_t col, int32_t row)>;

    const std::string &cell(int32_t col, int32_t row) const;
    void setCell(int32_t col, int32_t row, std::string text);

    // Called after each cell write, with the cell's column and row.
    void setListener(Listener listener) { m_listener = std::move(listener); }

    // Rows [0, storedRows()) may hold text; every row from there on is empty.
    int32_t storedRows() const { return static_cast<int32_t>(m_rows.size()); }

    // Moves rows (r, end] one up onto [r, end) and empties row end; notifies every changed cell.
    void shiftUp(int32_t r, int32_t end);
    // Empties every cell of rows [first, last]; notifies only the cells that held text.
    void clearRows(int32_t first, int32_t last);
    // Exchanges the four cells of rows a and b; notifies the cells that differed.
    void swapRows(int32_t a, int32_t b);

    // Row t takes the item of row source[t], for every t below source.size(); source must be a
    // permutation of those rows. Moves the cells without copying them, then notifies each cell
    // that changed, once.
    void reorderRows(const std::vector<int32_t> &source);

  private:
    void notify(int32_t col, int32_t row) const;
    Row &rowForWrite(int32_t row);

    std::vector<Row> m_rows;
    Listener m_listener;
};

// The list of work items: the item table's cells, and NextRow, the first free row (the number of
// items + 1). The items are rows 1..NextRow-1; NextRow is never below 1 outside a running load.
struct ItemList {
    ItemTable cells;
    int32_t NextRow = 1;
};

// Exchanges all four cells of rows a and b.
void SwapRows(ItemTable &table, int32_t a, int32_t b);

// Removes row r from the list: rows below it move up, row NextRow is emptied and NextRow drops by
// one, never below 1. With r >= NextRow nothing moves.
void RemoveRow(ItemList &list, int32_t r);

// The net effect of removing rows 1 to NextRow one by one, in linear time: rows 1..NextRow are
// emptied and NextRow becomes 1.
void ClearList(ItemList &list);
