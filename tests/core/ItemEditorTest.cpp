// The selected item's editor: the fields a row shows, the memo writing back, the double click and
// the choice boxes' picks.
#include "ItemEditor.h"
#include "Items.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// A reference to the shared separator, so the expected texts below follow whatever bytes
// LineSeparator holds.
const std::string &Sep = LineSeparator;
const std::string Default = words::DefaultName;
using Lines = std::vector<std::string>;
using words::DoneNo, words::DoneYes, words::TypeAddition, words::TypeCancelled, words::TypeFix;

// Rows 1 to 5, NextRow 6; row 4 has no short name, row 5 a capital done word and an unknown type;
// row 8, below the list, holds a stray name.
ItemTable sample()
{
    // Rows 6 and 7 are not set and read as empty, so the tests can tell a blank row from row 8
    // with its stray name.
    ItemTable table;
    setItem(table, 0, header());
    setItem(table, 1, {TypeFix, "first", DoneYes, "line 1" + Sep + "line 2" + Sep});
    setItem(table, 2, {TypeCancelled, "second", DoneNo, "second" + Sep});
    setItem(table, 3, {TypeAddition, "third", DoneNo, ""});
    setItem(table, 4, {TypeAddition, "", DoneNo, "hidden" + Sep});
    setItem(table, 5, {"Fix", "fifth", "Yes", "x" + Sep + "tail"});
    setItem(table, 8, {"", "stray", "", "s" + Sep});
    return table;
}
constexpr int32_t SampleNextRow = 6;

ItemList sampleList()
{
    return {sample(), SampleNextRow};
}

} // namespace

TEST(ItemEditor, FieldsOfRow)
{
    // The two numbers are choice box entries: type 0 is TypeFix, 1 TypeAddition and 2
    // TypeCancelled; done 0 is DoneYes and 1 DoneNo. A word that matches no entry exactly gives
    // -1, as "Fix" and "Yes" in row 5 do.
    const struct {
        const char *name;
        int32_t row;
        ShownFields shown;
    } cases[] = {
        {"Item", 1, {"first", 0, 0, Lines{"line 1", "line 2"}}},
        {"CancelledItem", 2, {"second", 2, 1, Lines{"second"}}},
        {"EmptyTextIsOneEmptyLine", 3, {"third", 1, 1, Lines{""}}},
        {"NamelessItemShowsItsText", 4, {"", 1, 1, Lines{"hidden"}}},
        {"UnknownWordsLeaveTheBoxes", 5, {"fifth", -1, -1, Lines{"x"}}},
        {"Header", 0, {Default, 1, 1, std::nullopt}},
        {"NothingSelected", -1, {Default, 1, 1, std::nullopt}},
        {"EmptyRowBelowTheList", 7, {Default, 1, 1, std::nullopt}},
        {"NamedRowBelowTheList", 8, {"stray", -1, -1, Lines{"s"}}},
    };
    // Rows 7 and 8 both lie past NextRow 6, yet only the blank one falls back to the defaults, so
    // between them the contents decide. A nullopt means no lines at all, unlike the empty text of
    // row 3, which shows as one empty line.
    const ItemList list = sampleList();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ShownFields shown = FieldsOfRow(list, c.row);
        EXPECT_EQ(shown.name, c.shown.name);
        EXPECT_EQ(shown.typeIndex, c.shown.typeIndex);
        EXPECT_EQ(shown.doneIndex, c.shown.doneIndex);
        EXPECT_EQ(shown.lines, c.shown.lines);
    }
}

// Loading appends the lines one by one and each writes the memo back: the cell ends as the text
// read through the memo.
TEST(ItemEditor, LoadingWritesTheTextBackAsTheMemoReadsIt)
{
    // The literals after \xa0 are split because "a" is a hex digit and would otherwise be read as
    // part of the escape.
    const struct {
        const char *name;
        std::string text;
        Lines lines;
        std::string cellAfter;
    } cases[] = {
        {"TwoLines", "a" + Sep + "b" + Sep, {"a", "b"}, "a" + Sep + "b" + Sep},
        {"EmptyText", "", {""}, Sep},
        {"NoSeparator", "no end", {"no end"}, "no end" + Sep},
        {"TailDropped", "a" + Sep + "tail", {"a"}, "a" + Sep},
        {"EmptyLines", Sep + Sep + "x" + Sep, {"", "", "x"}, Sep + Sep + "x" + Sep},
        {"LastLineEmpty", "x" + Sep + Sep, {"x", ""}, "x" + Sep + Sep},
        {"HighBytes",
         "\xa0"
         "a" +
             Sep + "\xa8\xb8\x98" + Sep,
         {"\xa0"
          "a",
          "\xa8\xb8\x98"},
         "\xa0"
         "a" +
             Sep + "\xa8\xb8\x98" + Sep},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ItemList list;
        const ShownFields shown = FieldsOfRow(fill(list, {{TypeFix, "n", DoneNo, c.text}}), 1);
        // An assertion that stops the test, since the next line dereferences the optional.
        ASSERT_TRUE(shown.lines.has_value());
        EXPECT_EQ(*shown.lines, c.lines);

        Lines memo;
        // The first pass already overwrites the cell, so the loop runs over the lines read
        // beforehand. For "a", separator, "b", separator, the cell holds only the "a" line after
        // one pass and both lines after two.
        for (const std::string &line : *shown.lines) {
            memo.push_back(line);
            SetFullText(list.cells, 1, memo);
        }
        EXPECT_EQ(list.cells.cell(ColText, 1), c.cellAfter);
        EXPECT_EQ(itemAt(list.cells, 1).name, "n");
    }
}

TEST(ItemEditor, SetFullTextWritesAnyRow)
{
    ItemTable table = sample();
    // The header and a row past the list are written like an item. Each line gets its own
    // separator, the last one too, so "q" and an empty line end in two separators.
    for (int32_t row : {0, 2, 7}) {
        SetFullText(table, row, {"q", ""});
        EXPECT_EQ(table.cell(ColText, row), "q" + Sep + Sep) << row;
    }
    // No lines at all give an empty cell, not a lone separator.
    SetFullText(table, 2, {});
    EXPECT_EQ(table.cell(ColText, 2), "");
    EXPECT_EQ(itemAt(table, 0).type, words::HeaderType);
}

TEST(ItemEditor, ToggleDone)
{
    // Only the exact DoneYes turns into DoneNo; the capital word and the empty cell both become
    // DoneYes. The header keeps its word and reports -1.
    const ToggleCase cases[] = {
        {"DoneItem", 1, 1, DoneNo, 1},           {"NotDoneItem", 3, 1, DoneYes, 0},
        {"CancelledItem", 2, 1, DoneYes, 0},     {"CapitalDoneWord", 5, 1, DoneYes, 0},
        {"TwiceBack", 1, 2, DoneYes, 0},         {"EmptyRow", 7, 1, DoneYes, 0},
        {"Header", 0, 1, words::HeaderDone, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ItemTable table = sample();
        // The expected results are -1, 0 and 1, so -2 cannot pass for one of them if the loop does
        // not run.
        int index = -2;
        for (int i = 0; i < c.times; ++i)
            index = ToggleDone(table, c.row);
        EXPECT_EQ(index, c.doneIndex);
        // The expectation differs from the untouched row in the done word alone, so a change to
        // type, name or text fails too.
        Item expected = itemAt(sample(), c.row);
        expected.done = c.done;
        EXPECT_EQ(itemAt(table, c.row), expected);
    }
}

TEST(ItemEditor, DoneBoxAfterTypePick)
{
    EXPECT_EQ(DoneBoxAfterTypePick(-1), std::nullopt);
    // Picking the cancelled type, entry 2, sets the done box to DoneNo and locks it; the other two
    // set DoneYes and leave it open. No pick, -1, gives no state at all.
    for (int type : {0, 1, 2}) {
        const std::optional<DoneBoxState> box = DoneBoxAfterTypePick(type);
        ASSERT_TRUE(box.has_value());
        const bool cancelled = words::TypeWords[type] == TypeCancelled;
        EXPECT_EQ(box->index, cancelled ? DoneIndex(DoneNo) : DoneIndex(DoneYes)) << type;
        EXPECT_EQ(box->enabled, !cancelled) << type;
    }
}

TEST(ItemEditor, WriteChoice)
{
    // A type pick writes two cells: the type from entry and the done word from doneEntry. On row
    // 3, entry 0 with doneEntry 0 turns TypeAddition and DoneNo into TypeFix and DoneYes. A
    // doneEntry of -1 then empties the done cell, while an entry of -1 refuses the write.
    const struct {
        const char *name;
        int32_t row;
        int32_t column;
        int entry, doneEntry;
        bool written;
        Item after; // when written
    } cases[] = {
        {"TypeFix", 3, ColType, 0, 0, true, {TypeFix, "third", DoneYes, ""}},
        {"TypeCancelled", 3, ColType, 2, 1, true, {TypeCancelled, "third", DoneNo, ""}},
        {"DoneNo", 1, ColDone, 1, 1, true, {TypeFix, "first", DoneNo, "line 1" + Sep + "line 2" + Sep}},
        {"DoneBoxWithoutEntry",
         1,
         ColType,
         1,
         -1,
         true,
         {TypeAddition, "first", "", "line 1" + Sep + "line 2" + Sep}},
        {"NamelessItem", 4, ColType, 0, 0, true, {TypeFix, "", DoneYes, "hidden" + Sep}},
        {"UnknownType", 5, ColDone, 1, 1, true, {"Fix", "fifth", DoneNo, "x" + Sep + "tail"}},
        {"NoEntry", 1, ColType, -1, 0, false, {}},
        {"NoDoneEntry", 1, ColDone, -1, -1, false, {}},
        {"Header", 0, ColType, 0, 0, false, {}},
        {"EmptyRow", 7, ColType, 1, 1, false, {}},
        {"RowWithoutType", 8, ColDone, 0, 0, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ItemTable table = sample();
        EXPECT_EQ(WriteChoice(table, c.row, c.column, c.entry, c.doneEntry), c.written);
        // A refused write must leave the row as it was. This covers the header and the rows with
        // an empty type cell, 7 and 8.
        EXPECT_EQ(itemAt(table, c.row), c.written ? c.after : itemAt(sample(), c.row));
        // Ten rows reach one past the stray row 8, so a write that lands in a neighbouring row
        // shows up.
        for (int32_t r = 0; r < 10; ++r) {
            if (r != c.row) {
                EXPECT_EQ(itemAt(table, r), itemAt(sample(), r)) << "row " << r;
            }
        }
    }
}
