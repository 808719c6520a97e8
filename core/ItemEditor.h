// The selected item's editor: what the fields show when a row is selected, and what the fields
// write back into the item table when the user changes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ItemTable.h"

// What the fields show once a row was selected.
struct ShownFields {
    std::string name; // the short-name field's text
    int typeIndex;    // the type box's entry to select; -1 leaves the box as it is
    int doneIndex;    // the done box's entry to select; -1 leaves the box as it is
    // The memo's new lines, or none when the memo keeps its text. The window appends them one by
    // one, and each appended line writes the memo back into the row (SetFullText): so the row's
    // full text ends as MemoToText of these lines, the text it held read through the memo.
    std::optional<std::vector<std::string>> lines;
};

// The fields for row: an item row (1 <= row < NextRow), or a row below the list that still holds
// a short name, shows its item (an item without a name too, so that the memo shows the text it
// edits); the header and empty rows show the defaults and leave the memo as it is.
ShownFields FieldsOfRow(const ItemList &list, int32_t row);

// The memo changed, by the user or by a line appended while loading: row's full text becomes
// its lines, whatever the row holds (the header and empty rows too).
void SetFullText(ItemTable &table, int32_t row, const std::vector<std::string> &lines);

// A double click: the done word of row becomes "нет" when it was "да", and "да" for any other
// word (also none). Returns the done box's entry that shows it; -1, changing nothing, for row 0.
int ToggleDone(ItemTable &table, int32_t row);

// The done box as a type pick leaves it: "нет" and greyed for "отменено", "да" and enabled for
// the others.
struct DoneBoxState {
    int index;
    bool enabled;
};
// For the type box's entry typeIndex; nothing for no entry (-1): the done box stays as it is.
std::optional<DoneBoxState> DoneBoxAfterTypePick(int typeIndex);

// A pick in a choice box written into the item at row: column (ColType or ColDone) takes the
// word of entry and the done cell the word of doneEntry (an empty word for -1). Only an item row
// with a type is written, and never for a pick of no entry (-1): a slip of a key must not wipe a
// type or done word that no later pick could give back. True when the row was written.
bool WriteChoice(ItemTable &table, int32_t row, int32_t column, int entry, int doneEntry);
