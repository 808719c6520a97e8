// The item table: cells, notifications, the full-text encoding and the row operations.
#include "ItemTable.h"
#include "Errors.h"
#include "FullText.h"
#include "Vocabulary.h"

#include <functional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Cell = std::pair<int32_t, int32_t>; // column, row
using Snapshot = std::vector<ItemTable::Row>;

// Records every notification of a table.
struct Notifications {
    // Kept in order of arrival with repeats, so a cell told twice can be detected.
    std::vector<Cell> cells;
    void attach(ItemTable &table)
    {
        // The listener holds this, so the recorder must stay in place and alive while the table is
        // being written. Tests attach it after the set-up, which keeps the filling out of the
        // record.
        table.setListener([this](int32_t col, int32_t row) { cells.emplace_back(col, row); });
    }
    // Drops order and repeats. Comparing its size with that of cells shows whether a cell was told
    // more than once.
    std::set<Cell> unique() const { return {cells.begin(), cells.end()}; }
};

Snapshot snapshot(const ItemTable &table, int32_t rows)
{
    // Rows past the stored ones may be asked for, because cell() reads them as empty; taking a
    // snapshot does not grow the table.
    Snapshot result(static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < ColumnCount; ++c)
            result[static_cast<size_t>(r)][static_cast<size_t>(c)] = table.cell(c, r);
    return result;
}

std::set<Cell> differences(const Snapshot &before, const Snapshot &after)
{
    // Both snapshots must cover the same number of rows, since after is indexed by the size of
    // before. The pairs are column first, as the listener reports them, so the two sets compare
    // directly.
    std::set<Cell> cells;
    for (size_t r = 0; r < before.size(); ++r)
        for (size_t c = 0; c < ColumnCount; ++c)
            if (before[r][c] != after[r][c])
                cells.emplace(static_cast<int32_t>(c), static_cast<int32_t>(r));
    return cells;
}

// The fault of the InternalError that call throws, whose text must be the program's own. Anything
// else, or nothing thrown, fails the test.
InternalFault thrownFault(const std::function<void()> &call)
{
    // Handlers are tried in order, so the specific one stands before std::exception.
    try {
        call();
        ADD_FAILURE() << "nothing thrown";
    } catch (const InternalError &error) {
        EXPECT_STREQ(error.what(), "Внутренняя ошибка программы");
        return error.fault();
    } catch (const std::exception &error) {
        ADD_FAILURE() << "thrown instead: " << error.what();
    }
    // Reached only after a failure has been recorded, so the test fails even if this value happens
    // to equal the expected fault.
    return InternalFault{};
}

// Row r filled as "<tag>0" .. "<tag>3"; the empty tag leaves it empty.
void fillRow(ItemTable &table, int32_t row, const std::string &tag)
{
    // Tag "a" gives a0, a1, a2 and a3. The column number in each cell lets rowTags notice cells
    // that ended up in the wrong column or were mixed between rows.
    for (int32_t c = 0; c < ColumnCount; ++c)
        table.setCell(c, row, tag.empty() ? std::string() : tag + std::to_string(c));
}

// The tag of each row, read back; "?" for a row whose cells do not follow the pattern.
std::vector<std::string> rowTags(const ItemTable &table, int32_t rows)
{
    std::vector<std::string> tags;
    for (int32_t r = 0; r < rows; ++r) {
        const std::string first = table.cell(0, r);
        // The tag is the first cell without its column digit, "a0" giving "a". An empty first cell
        // means an empty tag, and then the other cells must be empty too.
        std::string tag = first.empty() ? "" : first.substr(0, first.size() - 1);
        for (int32_t c = 0; c < ColumnCount; ++c) {
            const std::string expected = tag.empty() ? "" : tag + std::to_string(c);
            // Once set to "?", the tag stays so, because no later column restores it.
            if (table.cell(c, r) != expected)
                tag = "?";
        }
        tags.push_back(tag);
    }
    return tags;
}

// Lays a table out as layout, runs op on it, and checks the rows it leaves (expected, then empty
// rows up to rows) and that exactly the cells that changed were told, each once.
void checkRowOperation(const std::vector<std::string> &layout, int32_t rows,
                       const std::function<void(ItemList &)> &op, std::vector<std::string> expected,
                       int32_t nextRow = 1, int32_t nextRowAfter = 1)
{
    ItemList list;
    ItemTable &table = list.cells;
    // The rows are filled before the recorder is attached, so only what op does is counted.
    for (size_t r = 0; r < layout.size(); ++r)
        fillRow(table, static_cast<int32_t>(r), layout[r]);
    list.NextRow = nextRow;
    const Snapshot before = snapshot(table, rows);
    Notifications seen;
    seen.attach(table);

    op(list);
    EXPECT_EQ(list.NextRow, nextRowAfter);

    // Pads the expected tags with empty rows, so text left behind past the layout fails the
    // comparison.
    expected.resize(static_cast<size_t>(rows));
    EXPECT_EQ(rowTags(table, rows), expected);
    // Equality of the sets catches a changed cell that was not told and also an unchanged cell
    // that was. A notification for a row outside the snapshot fails too, since differences cannot
    // contain it.
    EXPECT_EQ(seen.unique(), differences(before, snapshot(table, rows)));
    EXPECT_EQ(seen.unique().size(), seen.cells.size()) << "a cell was notified twice";
}

const std::string &Sep = LineSeparator;

} // namespace

TEST(ItemTableCells, NeverSetCellsReadEmpty)
{
    ItemTable table;
    table.setCell(ColName, 3, "x");
    // Reading is lenient where writing is not: a column of -1 or 4, a negative row or a row far
    // past storage all read as empty, while setCell throws for a bad column or a negative row.
    for (int32_t row : {0, 2, 3, 19, 25, 100000}) {
        for (int32_t col : {-1, 0, 1, 2, 3, 4}) {
            // Skips the one cell that was set; the other columns of row 3 must still read as
            // empty.
            if (!(row == 3 && col == ColName)) {
                EXPECT_EQ(table.cell(col, row), "") << col << "," << row;
            }
        }
    }
    EXPECT_EQ(table.cell(ColName, -1), "");
}

TEST(ItemTableCells, RowBeyondDisplayHoldsTextAndNotifies)
{
    ItemTable table;
    Notifications seen;
    seen.attach(table);
    // setCell tells the listener on every valid write without comparing the texts, unlike the row
    // operations below, which report changed cells only.
    table.setCell(ColText, 25, "full text");
    EXPECT_EQ(table.cell(ColText, 25), "full text");
    EXPECT_EQ(seen.cells, (std::vector<Cell>{{ColText, 25}}));

    // the same text again still tells the view
    table.setCell(ColText, 25, "full text");
    EXPECT_EQ(seen.cells.size(), 2u);
}

TEST(ItemTableCells, EmptyTextBeyondStorageNotifiesWithoutGrowing)
{
    ItemTable table;
    table.setCell(ColType, 2, "t");
    Notifications seen;
    seen.attach(table);
    // Row 2 makes three stored rows. An empty text for row 500 already matches what would be read
    // there, so storage stays at three, but the listener is told all the same.
    table.setCell(ColDone, 500, "");
    EXPECT_EQ(table.storedRows(), 3);
    EXPECT_EQ(seen.cells, (std::vector<Cell>{{ColDone, 500}}));

    // inside storage an empty text does replace the cell
    table.setCell(ColType, 2, "");
    EXPECT_EQ(table.cell(ColType, 2), "");
}

TEST(ItemTableCells, BadAddressThrowsWithoutNotifying)
{
    ItemTable table;
    Notifications seen;
    seen.attach(table);
    // Columns run from 0 to ColumnCount - 1, that is 0 to 3, and rows start at 0. The cases share
    // one table, so a single write or notification from any of them shows in the checks after the
    // loop.
    const struct {
        const char *name;
        std::function<void()> call;
        InternalFault fault;
    } cases[] = {
        {"column -1", [&] { table.setCell(-1, 0, "x"); }, InternalFault::ColumnOutOfRange},
        {"column 4", [&] { table.setCell(4, 0, "x"); }, InternalFault::ColumnOutOfRange},
        {"row -1", [&] { table.setCell(0, -1, "x"); }, InternalFault::RowOutOfRange},
        {"swap from row -1", [&] { table.swapRows(-1, 2); }, InternalFault::RowOutOfRange},
        {"shift from row -1", [&] { table.shiftUp(-1, 2); }, InternalFault::RowOutOfRange},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownFault(c.call), c.fault);
    }
    EXPECT_TRUE(seen.cells.empty());
    // The address is checked before storage grows, so a refused call leaves no rows behind.
    EXPECT_EQ(table.storedRows(), 0);
}

TEST(ItemTableText, IsDoneText)
{
    // The comparison is exact, byte for byte. The case with '\0' appends a real zero byte, so a
    // comparison that stops at the first zero would wrongly accept it.
    const struct {
        std::string text;
        bool done;
    } cases[] = {
        {words::DoneYes, true},
        {"\xc4\xe0", false}, // the yes word with a capital first letter
        {words::DoneYes + " ", false},
        {" " + words::DoneYes, false},
        {std::string(words::DoneYes) + '\0', false},
        {"", false},
        {words::DoneNo, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsDoneText(c.text), c.done) << c.text;
}

TEST(ItemTableText, MemoToText)
{
    // Each line is followed by a separator, which keeps no lines, an empty text, apart from one
    // empty line, a single separator. That case spells the five bytes out instead of using Sep, so
    // a change to the constant fails here.
    const struct {
        std::vector<std::string> lines;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{""}, "//n\\\\"},
        {{"a", "b"}, "a" + Sep + "b" + Sep},
        {{"", "", "c"}, Sep + Sep + "c" + Sep},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemoToText(c.lines), c.text);
}

TEST(ItemTableText, TextToMemo)
{
    // A text without a separator comes back whole as one line, but once there is a separator only
    // what stands before one counts. In the mixed case the text is x, the five separator bytes, a
    // spare backslash and a separator; the search takes the earliest match, so the spare backslash
    // becomes the second line. Because "" reads as one empty line, a memo without lines does not
    // survive the round trip.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},
        {"no separator", {"no separator"}},
        {"a" + Sep + "b" + Sep, {"a", "b"}},
        {"a" + Sep + "b", {"a"}}, // what follows the last separator is dropped
        {Sep, {""}},
        {Sep + Sep, {"", ""}},
        {"//n\\", {"//n\\"}},                        // four of the five bytes are no separator
        {"x//n\\\\\\" + Sep, {"x", "\\"}},           // the first occurrence ends the line
        {MemoToText({"p" + Sep + "q"}), {"p", "q"}}, // a line holding the separator splits
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines;
        // Lines are handed over one at a time through the callback; collecting them checks their
        // order and number.
        TextToMemo(c.text, [&lines](const std::string &line) { lines.push_back(line); });
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

// RemoveRow on a table whose rows carry tags; "" is an empty row.
struct RemoveCase {
    const char *name;
    std::vector<std::string> before; // rows 0, 1, ...
    // The row the next item would take, so the items of the list are rows 1 to nextRow - 1.
    int32_t nextRow;
    int32_t remove;
    std::vector<std::string> after;
    int32_t nextRowAfter;
};

void PrintTo(const RemoveCase &c, std::ostream *out)
{
    *out << c.name;
}

class RemoveRowTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveRowTest, ShiftsEmptiesAndNotifiesChangedCells)
{
    const RemoveCase &c = GetParam();
    // Two rows more than the layout are checked, so writes just past its end are seen.
    checkRowOperation(
        c.before, static_cast<int32_t>(c.before.size()) + 2,
        [&](ItemList &list) { RemoveRow(list, c.remove); }, c.after, c.nextRow, c.nextRowAfter);
}

// Rows after the removed one, up to and including NextRow, move up by one; the row at NextRow is
// emptied, and NextRow drops by one but not below 1. In RowsPastNext, next 4 and remove 2 move c
// and x up and empty row 4, while y in row 5 stays. Removing at or past NextRow moves nothing but
// still empties the row at NextRow: BelowList, next 3 and remove 7, clears x in row 3 and lowers
// NextRow to 2.
INSTANTIATE_TEST_SUITE_P(
    ItemTable, RemoveRowTest,
    ::testing::Values(
        // clang-format off
        //          name            before                                    next remove after                             next after
        RemoveCase{"Middle",        {"h", "a", "b", "c", "d"},                5,   2,     {"h", "a", "c", "d", ""},          4},
        RemoveCase{"First",         {"h", "a", "b", "c"},                     4,   1,     {"h", "b", "c", ""},               3},
        RemoveCase{"LastItem",      {"h", "a", "b", "c", "d"},                5,   4,     {"h", "a", "b", "c", ""},          4},
        RemoveCase{"OnlyItem",      {"h", "a"},                               2,   1,     {"h", ""},                         1},
        RemoveCase{"BelowList",     {"h", "a", "b", "x", "y"},                3,   7,     {"h", "a", "b", "", "y"},          2},
        RemoveCase{"AtNextRow",     {"h", "a", "b", "x"},                     3,   3,     {"h", "a", "b", ""},               2},
        RemoveCase{"EmptyList",     {"h", "x", "y"},                          1,   1,     {"h", "", "y"},                    1},
        RemoveCase{"EmptyListFar",  {"h"},                                    1,   9,     {"h"},                             1},
        RemoveCase{"HeaderRow",     {"h", "a", "b"},                          3,   0,     {"a", "b", ""},                    2},
        RemoveCase{"RowsPastNext",  {"h", "a", "b", "c", "x", "y"},           4,   2,     {"h", "a", "c", "x", "", "y"},     3},
        RemoveCase{"ListPastStore", {"h", "a", "b"},                          9,   1,     {"h", "b", ""},                    8} // clang-format on
        ),
    [](const ::testing::TestParamInfo<RemoveCase> &info) { return std::string(info.param.name); });

TEST(ItemTableRows, ClearListMatchesRemovingRowByRow)
{
    // lists of 0 to 7 items, some with gaps, some with text left past the list
    const std::vector<std::vector<std::string>> layouts = {
        {"h"},
        {"h", "a"},
        {"h", "a", "b", "c", "d", "e"},
        {"h", "a", "", "c", "d", "x", "y"},
        {"h", "a", "b", "c", "d", "e", "f", "g", "z"},
    };
    for (const auto &layout : layouts) {
        // Each layout runs with every possible list end, so the same rows serve both as items and
        // as text left past the list.
        for (int32_t nextRow = 1; nextRow <= static_cast<int32_t>(layout.size()); ++nextRow) {
            ItemList byLoop;
            ItemList cleared;
            for (size_t r = 0; r < layout.size(); ++r) {
                fillRow(byLoop.cells, static_cast<int32_t>(r), layout[r]);
                fillRow(cleared.cells, static_cast<int32_t>(r), layout[r]);
            }
            byLoop.NextRow = cleared.NextRow = nextRow;
            // the literal command: RemoveRow(a) for a = 1 .. N
            for (int32_t a = 1; a <= nextRow; ++a)
                RemoveRow(byLoop, a);

            const int32_t rows = static_cast<int32_t>(layout.size()) + 2;
            // The snapshot is taken before ClearList runs, as the recorder is, so both describe
            // the same single operation.
            const Snapshot before = snapshot(cleared.cells, rows);
            Notifications seen;
            seen.attach(cleared.cells);
            ClearList(cleared);

            const Snapshot after = snapshot(cleared.cells, rows);
            EXPECT_EQ(after, snapshot(byLoop.cells, rows)) << layout.size() << " rows, next " << nextRow;
            EXPECT_EQ(cleared.NextRow, byLoop.NextRow);
            EXPECT_EQ(cleared.NextRow, 1);
            // ClearList must tell only cells that really change, so blank rows inside the list, as
            // in the layout with a gap, stay silent.
            EXPECT_EQ(seen.unique(), differences(before, after)) << "only cells that held text";
            EXPECT_EQ(seen.unique().size(), seen.cells.size());
        }
    }
}

TEST(ItemTableRows, SwapRows)
{
    // Swapping with row 6 moves b past the four filled rows and leaves row 2 empty. For SameRow
    // and BothEmpty nothing differs, so the shared check demands that no cell is told.
    const struct {
        const char *name;
        int32_t a, b;
        std::vector<std::string> after;
    } cases[] = {
        {"Neighbours", 1, 2, {"h", "b", "a", "c"}},
        {"Reversed", 3, 1, {"h", "c", "b", "a"}},
        {"WithEmptyRowBeyond", 2, 6, {"h", "a", "", "c", "", "", "b"}},
        {"SameRow", 2, 2, {"h", "a", "b", "c"}},
        {"BothEmpty", 7, 9, {"h", "a", "b", "c"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        checkRowOperation(
            {"h", "a", "b", "c"}, 10, [&](ItemList &list) { SwapRows(list.cells, c.a, c.b); }, c.after);
    }
}

TEST(ItemTableRows, SwapKeepsCellsThatAgree)
{
    ItemTable table;
    table.setCell(ColType, 1, words::TypeFix);
    table.setCell(ColName, 1, "one");
    table.setCell(ColType, 2, words::TypeFix);
    table.setCell(ColName, 2, "two");
    Notifications seen;
    seen.attach(table);
    SwapRows(table, 1, 2);
    EXPECT_EQ(table.cell(ColName, 1), "two");
    EXPECT_EQ(table.cell(ColName, 2), "one");
    EXPECT_EQ(table.cell(ColType, 1), words::TypeFix);
    // The swap compares cell by cell. The types agree and the done and text cells are empty in
    // both rows, so only the two names are reported.
    EXPECT_EQ(seen.unique(), (std::set<Cell>{{ColName, 1}, {ColName, 2}}));
}

TEST(ItemTableRows, ReorderMovesEachItemAndNotifiesEachChangedCellOnce)
{
    // Entry i of source is the old row that moves to row i. With {0, 4, 1, 2, 3}, row 1 takes the
    // empty row 4 and a, b, a each move down by one. Two rows carry the same tag, so trading rows
    // 1 and 3 changes no cell and must not notify. An empty source leaves the table alone.
    const struct {
        const char *name;
        std::vector<int32_t> source;
        std::vector<std::string> after;
    } cases[] = {
        {"Unchanged", {0, 1, 2, 3, 4}, {"h", "a", "b", "a", ""}},
        {"TwoCycles", {0, 2, 1, 4, 3}, {"h", "b", "a", "", "a"}},
        {"OneLongCycle", {0, 4, 1, 2, 3}, {"h", "", "a", "b", "a"}},
        {"EqualItemsTradePlaces", {0, 3, 2, 1, 4}, {"h", "a", "b", "a", ""}},
        {"PastStoredRows", {0, 1, 2, 3, 4, 6, 5}, {"h", "a", "b", "a", "", "", ""}},
        {"None", {}, {"h", "a", "b", "a", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        checkRowOperation(
            {"h", "a", "b", "a"}, 8, [&](ItemList &list) { list.cells.reorderRows(c.source); }, c.after);
    }
}

TEST(ItemTableRows, ReorderRefusesWhatIsNotAPermutation)
{
    // The three refusals are a repeated row, a row not below the length of source, and a negative
    // one. The element type is spelled out because the loop cannot deduce it from nested braces.
    for (const std::vector<int32_t> &source :
         {std::vector<int32_t>{0, 1, 1}, std::vector<int32_t>{0, 3, 1}, std::vector<int32_t>{-1, 0}}) {
        ItemTable table;
        fillRow(table, 1, "a");
        fillRow(table, 2, "b");
        Notifications seen;
        seen.attach(table);
        EXPECT_EQ(thrownFault([&] { table.reorderRows(source); }), InternalFault::NotAPermutation);
        // The whole source is checked before the first row moves, so a refusal leaves both rows in
        // place and tells the listener nothing.
        EXPECT_EQ(rowTags(table, 3), (std::vector<std::string>{"", "a", "b"}));
        EXPECT_TRUE(seen.cells.empty());
    }
}
