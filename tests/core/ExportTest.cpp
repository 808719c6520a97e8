// The text export: sort order and stability, line format, the written bytes and write failures.
#include "Export.h"
#include "Items.h"

#include "Errors.h"
#include "FileHandle.h"
#include "FileSizeLimit.h"
#include "FullText.h"
#include "TempDir.h"
#include "Vocabulary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

const std::string &Sep = LineSeparator;

// Takes rows 0 to rows - 1, so the header row is part of every comparison. Callers pass a count
// that reaches past the last item, which makes a stray write to the header row or to a row after
// the items show up as a difference.
std::vector<ItemTable::Row> rowsOf(const ItemTable &table, int32_t rows)
{
    std::vector<ItemTable::Row> result;
    for (int32_t r = 0; r < rows; ++r)
        result.push_back({table.cell(0, r), table.cell(1, r), table.cell(2, r), table.cell(3, r)});
    return result;
}

// The sort exactly as first written: a bubble sort of whole rows.
void bubbleSortByDone(ItemTable &table, int32_t nextRow)
{
    // m is the last row that takes part. With nextRow 4, m is 3: the first pass compares rows 1-2
    // and 2-3, the second only 1-2. With fewer than two items the loop does not run.
    const int32_t m = nextRow - 1;
    for (int32_t pass = m - 1; pass >= 1; --pass) {
        for (int32_t i = 1; i <= pass; ++i) {
            // The strict comparison puts greater done texts first and never swaps equal ones, so
            // rows with the same done cell keep their order. With <= the reference would no longer
            // be stable.
            if (table.cell(ColDone, i) < table.cell(ColDone, i + 1))
                SwapRows(table, i, i + 1);
        }
    }
}

// Turns the expected exception into its text, so a table of cases can compare messages. Only
// IoError is caught; another exception type leaves the helper and fails the test.
std::string exportFailure(const ItemList &list, const std::string &fileName)
{
    try {
        WriteExport(list, FilePath(fileName));
    } catch (const IoError &e) {
        return e.what();
    }
    // Matches none of the expected messages, so an export that wrongly succeeds fails the
    // comparison.
    return "no failure";
}

class Export : public ::testing::Test {
  protected:
    TempDir dir;
    ItemList list;
    // An alias for the list's own cells: rows set through it are the ones SortByDone and
    // WriteExport see when they are given list.
    ItemTable &table = list.cells;
};

TEST_F(Export, ThreeItemExampleSortsTheTableAndWritesExactBytes)
{
    const std::string cyrillic = "\xe0\xe1\xe2 \xdf"; // "абв Я"
    const Item fix{words::TypeFix, "Fix", words::DoneYes, "a" + Sep + "b" + Sep};
    const Item open{words::TypeAddition, "Open", words::DoneNo, cyrillic + Sep + Sep};
    const Item added{words::TypeAddition, "Added", words::DoneYes, "c" + Sep};
    setItem(table, 1, fix);
    setItem(table, 2, open);
    setItem(table, 3, added);

    // The items fill rows 1 to 3, so the next row is 4. The sort has to come before the export
    // because the number in a line is the current row: Open is entered on row 2 but is written as
    // "1. ".
    SortByDone(withNextRow(list, 4));
    WriteExport(list, FilePath("list.txt"));

    // Open moves to the front, while Fix and Added share a done word and keep their order. The
    // blank rows 0 and 4 show that the sort touches neither side of the items.
    const std::vector<ItemTable::Row> expectedRows = {
        {"", "", "", ""},
        {open.type, open.name, open.done, open.text},
        {fix.type, fix.name, fix.done, fix.text},
        {added.type, added.name, added.done, added.text},
        {"", "", "", ""},
    };
    EXPECT_EQ(rowsOf(table, 5), expectedRows);
    // The separator is spelled out here instead of taken from Sep, so a changed LineSeparator
    // fails this test. Expectations built from Sep would follow the change unnoticed.
    EXPECT_EQ(readFileBytes("list.txt"), "1. \xe0\xe1\xe2 \xdf//n\\\\//n\\\\\r\n"
                                         "[f] a//n\\\\b//n\\\\\r\n"
                                         "[+] c//n\\\\\r\n");
}

// The type counts only when the done cell is exactly the yes word; a trailing blank or a capital
// letter already makes the item open, and it gets its row number. A done item whose type is not
// one of the three words gets no prefix at all.
TEST_F(Export, PrefixDependsOnDoneWordTypeAndRow)
{
    struct Case {
        std::string type, done;
        int32_t row;
        std::string prefix;
    };
    // clang-format off
    //   type                     done                  row    prefix
    const std::vector<Case> cases = {
        {words::TypeFix,          words::DoneYes,       1,     "[f] "},
        {words::TypeAddition,     words::DoneYes,       2,     "[+] "},
        {words::TypeCancelled,    words::DoneYes,       3,     "[-] "},
        {"other",                 words::DoneYes,       4,     ""},
        {words::TypeFix + " ",    words::DoneYes,       5,     ""},
        {words::TypeFix,          words::DoneNo,        6,     "6. "},
        {words::TypeCancelled,    words::DoneNo,        10,    "10. "},
        {words::TypeAddition,     "",                   123,   "123. "},
        {words::TypeFix,          "\xc4\xe0",           7,     "7. "}, // "Да"
        {words::TypeFix,          words::DoneYes + " ", 8,     "8. "},
        {"",                      words::DoneNo,        20000, "20000. "},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        // The item goes into the very row named in the case, since the number in the prefix comes
        // from the row and not from a stored value.
        setItem(table, c.row, {c.type, "name", c.done, "x" + Sep});
        EXPECT_EQ(ExportPrefix(table, c.row), c.prefix);
        EXPECT_EQ(ExportLine(table, c.row), c.prefix + "x" + Sep + "\r\n");
    }
}

// The cell is copied as it is: a missing separator is not added, and a NUL byte does not cut the
// line short. The explicit length 4 in the last case is what keeps the NUL in the test string.
TEST_F(Export, LineCarriesTheFullTextCellUnchanged)
{
    // clang-format off
    // full-text cell                           line
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"",                                       "1. \r\n"},
        {"no separator",                           "1. no separator\r\n"},
        {Sep,                                      "1. " + Sep + "\r\n"},
        {"a" + Sep + "tail without separator",     "1. a" + Sep + "tail without separator\r\n"},
        {std::string("\x98\xff\x00z", 4),          "1. " + std::string("\x98\xff\x00z", 4) + "\r\n"},
    };
    // clang-format on
    for (const auto &[text, line] : cases) {
        setItem(table, 1, {words::TypeFix, "n", words::DoneNo, text});
        EXPECT_EQ(ExportLine(table, 1), line);
    }
}

TEST_F(Export, SortMatchesTheBubbleSortOnRandomTables)
{
    // done texts around the vocabulary: prefixes, case, blanks, high bytes, the empty text
    const std::vector<std::string> doneWords = {
        words::DoneYes, words::DoneNo,       "",     "\xe4", words::DoneYes + " ",
        "\xc4\xe0",     words::DoneNo + "x", "\xff", "\x01", "a",
    };
    // A fixed seed repeats the same rounds on each run, so a failure can be reproduced from the
    // traced round number.
    std::mt19937 random(20240605);
    // Every fiftieth round, starting with round 0, may have up to 1500 items; the others stay at
    // 60 or fewer, as the reference sort takes quadratic time.
    for (int round = 0; round < 300; ++round) {
        // now and then a long list, for long cycles of moved rows
        const int32_t items = std::uniform_int_distribution<int32_t>(0, round % 50 == 0 ? 1500 : 60)(random);
        // the list may end before or after the last stored row
        int32_t nextRow = items + 1;
        // With three or more items nextRow stays at 2 or above: three items give 2 to 7.
        if (items > 2)
            nextRow += std::uniform_int_distribution<int32_t>(-2, 3)(random);
        // Limits the round to the first few done words. A small number gives many ties, which is
        // where an unstable sort would differ; with one kind nothing may move.
        const size_t kinds = std::uniform_int_distribution<size_t>(1, doneWords.size())(random);
        ItemList sorted;
        ItemTable reference;
        for (ItemTable *t : {&sorted.cells, &reference})
            t->setCell(ColType, 0, words::HeaderType);
        // one row past the items holds text too: it must stay where it is
        for (int32_t r = 1; r <= items + 1; ++r) {
            // The row number in the name makes each row unique, so two tied rows in the wrong
            // order cannot pass as equal.
            const Item item{r % 7 == 0 ? std::string() : words::TypeFix, "item " + std::to_string(r),
                            doneWords[std::uniform_int_distribution<size_t>(0, kinds - 1)(random)],
                            std::to_string(r % 3) + Sep};
            setItem(sorted.cells, r, item);
            setItem(reference, r, item);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(items) + " items, next row " +
                     std::to_string(nextRow));

        SortByDone(withNextRow(sorted, nextRow));
        bubbleSortByDone(reference, nextRow);

        // nextRow is at most items + 4, so the last row a sort may touch is items + 3, which is
        // also the last row compared here.
        ASSERT_EQ(rowsOf(sorted.cells, items + 4), rowsOf(reference, items + 4));
    }
}

TEST_F(Export, SortWritesExactlyTheCellsThatChange)
{
    struct Case {
        const char *name;
        std::vector<Item> items;
    };
    const Item yes{words::TypeFix, "same", words::DoneYes, "t" + Sep};
    const Item no{words::TypeFix, "same", words::DoneNo, "t" + Sep};
    const Item otherNo{words::TypeAddition, "other", words::DoneNo, "u" + Sep};
    const std::vector<Case> cases = {
        {"already sorted", {no, otherNo, yes, yes}},
        {"rows differing only in the done cell", {yes, no}},
        {"equal done cells never move", {yes, otherNo, no, yes}},
        {"all rows identical", {yes, yes, yes}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemList sorted;
        ItemTable &t = fill(sorted, c.items).cells;
        const int32_t nextRow = sorted.NextRow;
        const auto before = rowsOf(t, nextRow + 1);
        // A multiset keeps repeats, so a cell written twice fails even if its final value is
        // right.
        std::multiset<std::pair<int32_t, int32_t>> written;
        // Installed after the list is filled, so only the writes of the sort are recorded.
        t.setListener([&](int32_t col, int32_t row) { written.insert({col, row}); });

        SortByDone(sorted);

        const auto after = rowsOf(t, nextRow + 1);
        std::multiset<std::pair<int32_t, int32_t>> changed;
        for (int32_t r = 0; r <= nextRow; ++r)
            for (int32_t col = 0; col < ColumnCount; ++col)
                if (before[r][col] != after[r][col])
                    changed.insert({col, r});
        // For the case yes, otherNo, no, yes the sorted order is otherNo, no, yes, yes. Row 1
        // changes in all four cells, row 2 in type, name and text, row 3 only in done and row 4
        // not at all: eight writes.
        EXPECT_EQ(written, changed);
    }
}

TEST_F(Export, WritesRowsOneToNextRowThatHaveAType)
{
    table.setCell(ColType, 0, words::HeaderType);
    table.setCell(ColText, 0, "header" + Sep);
    setItem(table, 1, {words::TypeFix, "a", words::DoneNo, "one" + Sep});
    // Only the empty type drops this row; its name, done and text cells are filled.
    setItem(table, 2, {"", "typed text", words::DoneNo, "skipped" + Sep});
    setItem(table, 3, {words::TypeCancelled, "c", words::DoneYes, "three" + Sep});
    // row 4 is NextRow and still written; row 5 lies beyond it
    setItem(table, 4, {words::TypeAddition, "d", words::DoneYes, "four" + Sep});
    setItem(table, 5, {words::TypeAddition, "e", words::DoneYes, "five" + Sep});

    // The export includes the row NextRow itself, unlike the sort, which stops one row earlier.
    // Normally that row has no type and is skipped.
    WriteExport(withNextRow(list, 4), FilePath("out.txt"));

    EXPECT_EQ(readFileBytes("out.txt"),
              "1. one" + Sep + "\r\n[-] three" + Sep + "\r\n[+] four" + Sep + "\r\n");
}

TEST_F(Export, ReplacesAnOldFileAndWritesAnEmptyListAsAnEmptyFile)
{
    // Longer than the new export, so leftover old bytes would show if the file were not cut to
    // length.
    writeFileBytes("out.txt", std::string(1000, 'x'));
    setItem(table, 1, {words::TypeFix, "a", words::DoneNo, "one" + Sep});

    WriteExport(withNextRow(list, 2), FilePath("out.txt"));
    EXPECT_EQ(readFileBytes("out.txt"), "1. one" + Sep + "\r\n");

    WriteExport(ItemList(), FilePath("out.txt"));
    // The previous export left out.txt in place, so this checks that an empty list empties the
    // file and does not remove it.
    EXPECT_TRUE(fileExists("out.txt"));
    EXPECT_EQ(readFileBytes("out.txt"), "");
}

TEST_F(Export, FailuresToCreateOrWriteCarryThePlatformText)
{
    setItem(table, 1, {words::TypeFix, "a", words::DoneNo, "one" + Sep});
    ASSERT_EQ(mkdir("folder", 0777), 0);
    // Has to stay open until the loop is done, because the held.txt case depends on this handle.
    FileHandle holder;
    ASSERT_EQ(holder.open(FilePath("held.txt"), O_RDWR | O_CREAT), 0);
    // Opening a FIFO for writing normally waits for a reader, and this one has none.
    ASSERT_EQ(mkfifo("fifo.txt", 0666), 0);
    alarm(30); // an open or write that waits on the FIFO ends the test here

    // clang-format off
    // file name            message
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"folder",               "File access denied"},
        {"missing/out.txt",      "Invalid filename"},
        {"/dev/full",            "File access denied"},
        {"held.txt",             "I/O error 32"},
        {"fifo.txt",             "File access denied"},
    };
    // clang-format on
    for (const auto &[name, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(exportFailure(withNextRow(list, 2), name), message);
    }
    // Cancels the pending alarm, which would otherwise end the whole test program during a later
    // test.
    alarm(0);
    // The refused export must not have changed the file that the other handle holds.
    EXPECT_EQ(readFileBytes("held.txt"), "");
}

TEST_F(Export, FailureHalfWayLeavesWhatWasWritten)
{
    // lines of 2 kB, so the second cap falls inside the second piece that is written
    const std::string text = std::string(2000, 'q') + Sep;
    std::string all;
    for (int32_t r = 1; r <= 100; ++r) {
        setItem(table, r, {words::TypeFix, "n", words::DoneNo, text});
        all += ExportLine(table, r);
    }
    for (const rlim_t cap : {rlim_t(10), rlim_t(100000)}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        std::string message;
        {
            // The inner block confines the limit to the export; it is gone before the file is read
            // back.
            FileSizeLimit limit(cap);
            message = exportFailure(withNextRow(list, 101), "out.txt");
        }
        EXPECT_EQ(message, "Disk full"); // EFBIG
        // The partial file is kept, and it holds every byte up to the cap, with no rounding down
        // to whole lines.
        EXPECT_EQ(readFileBytes("out.txt"), all.substr(0, cap));
    }
}

} // namespace
