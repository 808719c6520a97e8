// The selected item's editor.
#include "ItemEditor.h"

#include "FullText.h"
#include "Vocabulary.h"

#include <iterator>

namespace {

// The sign is tested before the cast, since -1 as size_t would be a huge number; an index outside
// the list gives the empty word.
template <size_t N> std::string wordAt(const ConstText (&words)[N], int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? std::string(words[index]) : std::string();
}

} // namespace

ShownFields FieldsOfRow(const ItemList &list, int32_t row)
{
    const ItemTable &table = list.cells;
    const bool itemRow = row > 0 && row < list.NextRow;
    // Row 0 and below are turned away before their cells are read; a row past the list needs a
    // name to count, an item row does not.
    if (row <= 0 || (!itemRow && table.cell(ColName, row).empty()))
        return {std::string(words::DefaultName), 1, 1, std::nullopt};
    // The lines start as an empty vector, not as nullopt, because the callback below appends
    // through the optional.
    ShownFields fields{table.cell(ColName, row), TypeIndex(table.cell(ColType, row)),
                       DoneIndex(table.cell(ColDone, row)), std::vector<std::string>()};
    TextToMemo(table.cell(ColText, row),
               [&fields](const std::string &line) { fields.lines->push_back(line); });
    return fields;
}

void SetFullText(ItemTable &table, int32_t row, const std::vector<std::string> &lines)
{
    table.setCell(ColText, row, MemoToText(lines));
}

int ToggleDone(ItemTable &table, int32_t row)
{
    if (row <= 0)
        return -1;
    const bool done = table.cell(ColDone, row) == words::DoneYes;
    table.setCell(ColDone, row, std::string(done ? words::DoneNo : words::DoneYes));
    // The entries are fixed numbers here, 0 for "да" and 1 for "нет", and must agree with the
    // order of words::DoneWords, from which WriteChoice takes its words.
    return done ? 1 : 0;
}

std::optional<DoneBoxState> DoneBoxAfterTypePick(int typeIndex)
{
    if (typeIndex < 0)
        return std::nullopt;
    if (typeIndex == TypeIndex(words::TypeCancelled))
        return DoneBoxState{DoneIndex(words::DoneNo), false};
    return DoneBoxState{DoneIndex(words::DoneYes), true};
}

bool WriteChoice(ItemTable &table, int32_t row, int32_t column, int entry, int doneEntry)
{
    if (entry < 0 || row < 1 || table.cell(ColType, row).empty())
        return false;
    table.setCell(column, row,
                  column == ColType ? wordAt(words::TypeWords, entry) : wordAt(words::DoneWords, entry));
    // This runs last, so for a pick in ColDone the word of doneEntry replaces the one just written
    // from entry; the pick stays only if both are the same.
    table.setCell(ColDone, row, wordAt(words::DoneWords, doneEntry));
    return true;
}
