// The item table: the program's list of work items as text cells, and its row helpers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Column indices of the item table. Columns 0 to 2 are shown, column 3 is storage only.
enum : int32_t { ColType = 0, ColName = 1, ColDone = 2, ColText = 3 };
constexpr int32_t ColumnCount = 4;

// First free row (number of items + 1); never below 1 outside a running load.
extern int32_t NextRow;
// Row reported by the last cell selection of the on-screen table; 0 until the user selects.
extern int32_t SelectedRow;

// Windows-1251 texts of the vocabulary. Inline, so that they are initialised before any
// global of another file that is built from them.
namespace words {
inline const std::string TypeFix = "\xe8\xf1\xef\xf0\xe0\xe2\xeb\xe5\xed\xe8\xe5";  // исправление
inline const std::string TypeAddition = "\xe4\xee\xe1\xe0\xe2\xeb\xe5\xed\xe8\xe5"; // добавление
inline const std::string TypeCancelled = "\xee\xf2\xec\xe5\xed\xe5\xed\xee";        // отменено
inline const std::string DoneYes = "\xe4\xe0";                                      // да
inline const std::string DoneNo = "\xed\xe5\xf2";                                   // нет
inline const std::string HeaderType = "\xd2\xe8\xef";                               // Тип
inline const std::string HeaderName = "\xca\xf0\xe0\xf2\xea\xe8\xe9\x20\xef\xf3\xed\xea\xf2"; // Краткий пункт
inline const std::string HeaderDone = "\xd1\xe4\xe5\xeb\xe0\xed\xee"; // Сделано
// Короткое имя пункта
inline const std::string DefaultName =
    "\xca\xee\xf0\xee\xf2\xea\xee\xe5\x20\xe8\xec\xff\x20\xef\xf3\xed\xea\xf2\xe0";
} // namespace words

// Ends every line of a full text inside its cell: "//n\\".
inline const std::string LineSeparator = "//n\\\\";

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

  private:
    void notify(int32_t col, int32_t row) const;
    Row &rowForWrite(int32_t row);

    std::vector<Row> m_rows;
    Listener m_listener;
};

// True exactly when text is the yes word "да".
bool IsDoneText(const std::string &text);

// Each line followed by LineSeparator; no lines give the empty text.
std::string MemoToText(const std::vector<std::string> &lines);

// Appends the lines of a full text, one call per line: each line ended by the separator,
// dropping what follows the last one; a text without any separator is one line.
void TextToMemo(std::string text, const std::function<void(const std::string &line)> &appendLine);

// Exchanges all four cells of rows a and b.
void SwapRows(ItemTable &table, int32_t a, int32_t b);

// Removes row r from the list that ends before nextRow: rows below it move up, row nextRow is
// emptied and nextRow drops by one, never below 1. With r >= nextRow nothing moves.
void RemoveRow(ItemTable &table, int32_t r, int32_t &nextRow);

// The net effect of removing rows 1 to nextRow one by one, in linear time: rows 1..nextRow are
// emptied and nextRow becomes 1.
void ClearList(ItemTable &table, int32_t &nextRow);
