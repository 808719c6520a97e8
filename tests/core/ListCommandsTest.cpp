// The list commands over the item table: Add, Delete, the two arrows and Load, with their
// boundaries.
#include "ListCommands.h"
#include "Items.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the list commands against small tables whose contents follow from the row number. List
// writes each item to the cells and to its own items vector, so the vector still shows the table
// as it was before the command. A test runs one command, then compares the rows, NextRow and the
// header with what that vector or the item numbers predict. ShownRows is the limit handed to
// MoveItemDown: with 20, row 19 is the lowest row an item may move to, even when row 20 is filled.
constexpr int32_t ShownRows = 20;

// A list with the header in row 0 and items nth(1)..nth(count) below it; NextRow is count + 1.
struct List : ItemList {
    // typeless is the number of the item that gets an empty type; the default 0 matches none, as
    // items count from 1.
    explicit List(int count, int typeless = 0)
    {
        setItem(cells, 0, header());
        for (int n = 1; n <= count; ++n) {
            Item item = nth(n);
            if (n == typeless)
                item.type.clear();
            setItem(cells, n, item);
            // Copied after the type may have been cleared, so items equals the cells for a
            // typeless item too.
            items.push_back(item);
        }
        NextRow = count + 1;
    }
    static Item nth(int n)
    {
        // The type repeats every three items and the done word every two, but name and text differ
        // for each n, so a swapped or shifted row cannot pass for another.
        const std::string types[] = {words::TypeFix, words::TypeAddition, words::TypeCancelled};
        return {types[n % 3], "item " + std::to_string(n), n % 2 ? words::DoneYes : words::DoneNo,
                "line " + std::to_string(n) + LineSeparator};
    }
    // Rows from..to of the table.
    std::vector<Item> rows(int from, int to) const
    {
        std::vector<Item> result;
        // Both ends are included, and from above to gives no rows: rows(1, 0) equals the items of
        // an empty list.
        for (int r = from; r <= to; ++r)
            result.push_back(itemAt(cells, r));
        return result;
    }

    // Item n is at index n - 1. The commands do not update this vector.
    std::vector<Item> items;
};

} // namespace

TEST(ListCommands, AddFillsRowNextRowAndASecondAddAddsACopy)
{
    const Item added = {words::TypeCancelled, "", "", ""}; // nothing is checked
    for (int count : {0, 3, 19, 25}) {
        SCOPED_TRACE(count);
        List list(count);
        EXPECT_EQ(AddItem(list, {added.type, added.name, added.done, added.text}), count + 1);
        EXPECT_EQ(AddItem(list, {added.type, added.name, added.done, added.text}), count + 2);
        EXPECT_EQ(list.NextRow, count + 3);
        EXPECT_EQ(list.rows(1, count), list.items);
        // The third row read, count + 3, is the new NextRow and must still be empty.
        EXPECT_EQ(list.rows(count + 1, count + 3), (std::vector<Item>{added, added, {}}));
        EXPECT_EQ(itemAt(list.cells, 0), header());
    }
}

TEST(ListCommands, DeleteRemovesAnItemRowOnly)
{
    const struct {
        const char *name;
        int32_t row;
        std::vector<int> after; // item numbers in rows 1 to 4, 0 for an empty row
        int32_t nextRow;
    } cases[] = {
        {"Second", 2, {1, 3, 4, 0}, 4},     {"First", 1, {2, 3, 4, 0}, 4},
        {"Last", 4, {1, 2, 3, 0}, 4},       {"Header", 0, {1, 2, 3, 4}, 5},
        {"RowNextRow", 5, {1, 2, 3, 4}, 5}, {"BelowTheList", 9, {1, 2, 3, 4}, 5},
        {"Negative", -1, {1, 2, 3, 4}, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        List list(4);
        const Item stray = {"", "stray", "", ""};
        // Row 9 lies beyond NextRow, which is 5, so a delete that shifted the whole table would
        // pull this item up to row 8.
        setItem(list.cells, 9, stray);

        // Of four items, NextRow falls to 4 only when one was removed, so it also tells the
        // expected result.
        EXPECT_EQ(DeleteItem(list, c.row), c.nextRow == 4);

        std::vector<Item> expected;
        for (int n : c.after)
            expected.push_back(n ? List::nth(n) : Item{});
        EXPECT_EQ(list.rows(1, 4), expected);
        EXPECT_EQ(list.NextRow, c.nextRow);
        EXPECT_EQ(itemAt(list.cells, 0), header());
        EXPECT_EQ(itemAt(list.cells, 9), stray) << "a row below the list moved";
    }
}

// --- the arrows ---

using Move = MoveCase;

class Moves : public ::testing::TestWithParam<Move> {};

TEST_P(Moves, SwapWithTheNeighbourAndReturnTheItemsNewRow)
{
    const Move &c = GetParam();
    List list(c.count, c.typeless);

    const std::optional<int32_t> to =
        c.arrow == 'u' ? MoveItemUp(list, c.selected) : MoveItemDown(list, c.selected, ShownRows);

    std::vector<Item> expected = list.items;
    // An empty swapped means the move is refused; the row afterwards is not compared then.
    if (c.swapped.empty()) {
        EXPECT_EQ(to, std::nullopt);
    } else {
        // swapped holds table rows, which start at 1 below the header: {4, 5} exchanges
        // expected[3] and expected[4].
        std::swap(expected[static_cast<size_t>(c.swapped[0] - 1)],
                  expected[static_cast<size_t>(c.swapped[1] - 1)]);
        EXPECT_EQ(to, c.selectedAfter);
    }
    EXPECT_EQ(list.rows(1, c.count), expected);
    // A move at the end of the list must not carry an item into the free row.
    EXPECT_EQ(itemAt(list.cells, c.count + 1), Item{});
    EXPECT_EQ(itemAt(list.cells, 0), header());
    EXPECT_EQ(list.NextRow, c.count + 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ListCommands, Moves, ::testing::Values(
    //   name                   items row arrow swapped   row afterwards
    Move{"UpOnSecond",          5,    2,  'u',  {1, 2},   1},
    Move{"UpOnLast",            5,    5,  'u',  {4, 5},   4},
    Move{"UpOnFirst",           5,    1,  'u',  {},       1},
    Move{"UpOnHeader",          5,    0,  'u',  {},       0},
    Move{"UpBelowLast",         5,    6,  'u',  {},       6},
    Move{"UpOnRow19",           20,   19, 'u',  {18, 19}, 18},
    Move{"UpOnRow20",           21,   20, 'u',  {19, 20}, 19},
    Move{"UpBelowTypeless",     5,    4,  'u',  {},       4,  3},
    Move{"DownOnFirst",         5,    1,  'd',  {1, 2},   2},
    Move{"DownOnNextToLast",    5,    4,  'd',  {4, 5},   5},
    Move{"DownOnLast",          5,    5,  'd',  {},       5},
    Move{"DownOnHeader",        5,    0,  'd',  {},       0},
    Move{"DownBelowLast",       5,    6,  'd',  {},       6},
    Move{"DownOnRow18",         20,   18, 'd',  {18, 19}, 19},
    Move{"DownOnRow19",         20,   19, 'd',  {},       19},
    Move{"DownAboveTypeless",   5,    2,  'd',  {},       2,  3},
    Move{"DownOnTypeless",      5,    3,  'd',  {3, 4},   4,  3}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(ListCommands, MoveUpStopsAtTheHeaderWordAsAtAnEmptyType)
{
    // a list whose first item reads like the header: the item below it does not pass it
    List list(3);
    setItem(list.cells, 1, {words::HeaderType, "x", words::DoneNo, ""});
    // Read back from the cells, because list.items still has the first item as it was before the
    // line above.
    const std::vector<Item> before = list.rows(1, 3);
    EXPECT_EQ(MoveItemUp(list, 2), std::nullopt);
    EXPECT_EQ(list.rows(1, 3), before);
    EXPECT_EQ(MoveItemUp(list, 3), 2);
}

// --- Load ---

TEST(ListCommands, ReplaceListTakesTheLoadedRowsAndEmptiesTheRest)
{
    // An empty list, one shorter than the four loaded items and one longer, whose rows 5 and 6
    // must be emptied.
    for (int before : {0, 2, 6}) {
        SCOPED_TRACE(before);
        List list(before);
        // This item lies beyond NextRow for each of the three lengths, and the replacement must
        // clear it as well.
        setItem(list.cells, 12, {"", "stray", "", ""});
        List loaded(4);
        setItem(loaded.cells, 7, {"", "beyond the loaded count", "", ""});
        std::vector<std::pair<int32_t, int32_t>> written;
        // Set only after the rows are filled, so written records the replacement alone. Both lists
        // hold the same nth(n): with 2 items before, rows 1 and 2 already match and only rows from
        // 3 on may be written; with 6, only rows from 5 on.
        list.cells.setListener([&](int32_t col, int32_t row) { written.emplace_back(col, row); });

        ReplaceList(list, loaded);

        EXPECT_EQ(list.NextRow, 5);
        EXPECT_EQ(list.rows(1, 4), loaded.items);
        EXPECT_EQ(itemAt(list.cells, 0), header()) << "the header is not the list's";
        for (int32_t r = 5; r < 14; ++r)
            EXPECT_EQ(itemAt(list.cells, r), Item{}) << "row " << r;
        // rows that held the loaded item already are not written again
        for (const auto &[col, row] : written)
            EXPECT_GT(row, std::min(before, 4))
                << "cell " << col << " of a row that held its item was written";
    }
}
