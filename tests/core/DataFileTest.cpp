// The data file: record layout, the line slots, the writer and reader, and their I/O failures.
#include "DataFile.h"
#include "Items.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Errors.h"
#include "FileHandle.h"
#include "FileSizeLimit.h"
#include "FullText.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "Vocabulary.h"

namespace {

// Checks how an item list becomes bytes on disk and comes back, from single line slots through
// whole records to saving and loading files. Item text passes through TextToLines into a record's
// slots and returns through LinesToText; the row and file tests add the type, name and done fields
// around it. Expected records are built by recordBytes from literal offsets, not from TItemRecord,
// so a change in the layout shows up as a difference. Files are named relatively, and the tests
// that touch them hold a TempDir. The last tests cover how errno values become IoError codes and
// messages.
const std::string &Sep = LineSeparator;

// The text of lines, each followed by the separator.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    // The last line gets a separator too, since TextToLines drops a tail that follows the last
    // separator. No lines give an empty text.
    for (const std::string &line : lines)
        text += line + Sep;
    return text;
}

// Where two byte strings part, for a short failure message; empty when they are equal.
std::string difference(const std::string &actual, const std::string &expected)
{
    // The common length is compared first, so a wrong byte is reported even where the sizes differ
    // too. The casts to uint8_t make bytes above 127 print as 128 to 255 instead of as negative
    // numbers.
    const size_t size = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < size; ++i) {
        if (actual[i] != expected[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(static_cast<uint8_t>(actual[i])) +
                   " instead of " + std::to_string(static_cast<uint8_t>(expected[i]));
    }
    // Reached only when the shorter string is the beginning of the longer one.
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
    return "";
}

// Writes a length byte and then the characters, leaving the rest of the field as it was. The text
// may hold at most 255 bytes: 256 would give a length byte of 0. The field must lie inside bytes,
// or replace would make the string longer.
void putField(std::string &bytes, size_t offset, const std::string &text)
{
    bytes[offset] = static_cast<char>(text.size());
    bytes.replace(offset + 1, text.size(), text);
}

// One record as the layout gives it, with zeros in every byte that carries no meaning.
std::string recordBytes(const std::string &type, const std::string &name,
                        const std::vector<std::string> &lines, uint8_t done)
{
    std::string bytes(RecordSize, '\0');
    for (size_t k = 0; k < lines.size(); ++k)
        putField(bytes, k * LineSlotSize, lines[k]);
    // The marker takes the slot after the last line, so lines may hold at most 254 entries. With
    // 255 it would start at 255 * 256 = 65280, which is the type field.
    putField(bytes, lines.size() * LineSlotSize, EndMarker);
    // The offsets follow from the field sizes: 255 slots of 256 bytes end at 65280, the type takes
    // 26 bytes up to 65306, and the name takes 126 bytes up to 65432, where the done byte stands.
    // They are written out so that the test does not depend on the struct it checks.
    putField(bytes, 65280, type);
    putField(bytes, 65306, name);
    bytes[65432] = static_cast<char>(done);
    return bytes;
}

// Copies the bytes into a real record instead of casting the string's buffer to one. The string
// must hold at least RecordSize bytes.
std::unique_ptr<TItemRecord> recordOf(const std::string &bytes)
{
    auto record = std::make_unique<TItemRecord>();
    std::memcpy(record.get(), bytes.data(), RecordSize);
    return record;
}

// Takes the whole buffer, with the bytes behind each line's length, so that leftovers count in a
// comparison.
std::string bytesOf(const TLineBuffer &lines)
{
    return std::string(reinterpret_cast<const char *>(lines), sizeof(TLineBuffer));
}

using Notifications = std::vector<std::pair<int32_t, int32_t>>;

// A line buffer on the heap: 65280 bytes are too many for a test's stack frame.
struct LineBox {
    // Being a struct member lets std::make_unique allocate the array, which it refuses to do for a
    // bare array of fixed size.
    TLineBuffer lines;
};

// A function, not a global: the core's words are globals of another file, set up in any order.
Item fix()
{
    // The text ends with a separator and no field is too long, so this item comes back from a file
    // unchanged and can serve as both input and expectation.
    return {words::TypeFix, "Fix", words::DoneNo, "a" + Sep + "b" + Sep};
}

class DataFileTest : public ::testing::Test {
  protected:
    TempDir m_dir;
    ItemList m_list;
    // Another name for the cells of m_list: rows set through m_table are the ones
    // SaveItems(m_list) writes. It must stay declared after m_list, which it refers to.
    ItemTable &m_table = m_list.cells;
};

} // namespace

// TextToLines, then LinesToText on its result.
struct LinesCase {
    const char *name;
    std::string text;
    std::vector<std::string> slots; // the slots before the marker
    // What LinesToText gives for those slots. It differs from text where a line is cut, a tail is
    // dropped, a separator is added or a marker ends the reading early.
    std::string readBack;
};

// GoogleTest finds this overload through the namespace of LinesCase and prints the case's name in
// failures instead of a dump of its bytes. It has to stay in the same namespace as the struct.
void PrintTo(const LinesCase &c, std::ostream *out)
{
    *out << c.name;
}

class LineSlotsTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineSlotsTest, FillsSlotsAndReadsBack)
{
    const LinesCase &c = GetParam();
    auto box = std::make_unique<LineBox>();
    TLineBuffer &lines = box->lines;
    std::memset(lines, 0xAB, sizeof(TLineBuffer)); // nothing stale may survive
    TextToLines(c.text, lines);
    // The expected record is cut down to its line slots, since TextToLines fills no other field.
    // All 65280 bytes are compared, so a 0xAB left behind a short line or after the marker fails
    // the test.
    EXPECT_EQ(difference(bytesOf(lines), recordBytes("", "", c.slots, 0).substr(0, sizeof(TLineBuffer))), "");
    EXPECT_EQ(LinesToText(lines), c.readBack);
}

const std::string Long(300, 'x');
// 255 is the longest line a slot can hold, because its length is a single byte.
const std::string Cut(255, 'x');

INSTANTIATE_TEST_SUITE_P(
    DataFile, LineSlotsTest,
    ::testing::Values(
        LinesCase{"TwoLines", "a" + Sep + "b" + Sep, {"a", "b"}, "a" + Sep + "b" + Sep},
        LinesCase{"NoSeparator", "abc", {"abc"}, "abc" + Sep}, LinesCase{"Empty", "", {""}, Sep},
        LinesCase{"OneEmptyLine", Sep, {""}, Sep},
        LinesCase{"TailDropped", "a" + Sep + "b", {"a"}, "a" + Sep},
        LinesCase{"LongLineCut", Long + Sep + "z" + Sep, {Cut, "z"}, Cut + Sep + "z" + Sep},
        LinesCase{"LongTextWithoutSeparatorCut", Long, {Cut}, Cut + Sep},
        LinesCase{"MarkerAsSecondLine", joined({"a", EndMarker, "c"}), {"a", EndMarker, "c"}, "a" + Sep},
        LinesCase{"MarkerAsFirstLine", joined({EndMarker, "b"}), {EndMarker, "b"}, joined({EndMarker, "b"})},
        LinesCase{"MaxLines", joined(numberedLines(254, 3)), numberedLines(254, 3),
                  joined(numberedLines(254, 3))},
        LinesCase{"TooManyLines", joined(numberedLines(300, 3)), numberedLines(254, 3),
                  joined(numberedLines(254, 3))},
        LinesCase{"BinaryBytes",
                  std::string("\0\xff\x01", 3) + Sep,
                  {std::string("\0\xff\x01", 3)},
                  std::string("\0\xff\x01", 3) + Sep}),
    [](const ::testing::TestParamInfo<LinesCase> &info) { return std::string(info.param.name); });

// LineReadsBack says of a line exactly whether it comes back from a record as itself, after a
// first line (where the end marker would end the text).
TEST(LineSlots, LineReadsBackSaysWhatComesBack)
{
    // The cases sit on both sides of each limit: 255 characters fit and 256 do not; the marker is
    // refused only as a complete line, not as part of one; a piece of the separator is plain text.
    const struct {
        const char *name;
        std::string line;
        bool readsBack;
    } cases[] = {
        {"Plain", "C:\\share", true},
        {"Empty", "", true},
        {"Longest", std::string(255, 'l'), true},
        {"TooLong", std::string(256, 'l'), false},
        {"Separator", "C:" + Sep + "share", false},
        {"SeparatorAtTheEnd", "C:" + Sep, false},
        {"SeparatorCutShort", "C://n\\", true},
        {"EndMarker", std::string(EndMarker), false},
        {"EndMarkerInsideALine", "x" + std::string(EndMarker), true},
        {"Nul", std::string("a\0b", 3), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The prediction is tested first and the real conversion below it, against the same flag,
        // so LineReadsBack and the slot functions cannot drift apart unnoticed.
        EXPECT_EQ(LineReadsBack(c.line), c.readsBack);
        auto box = std::make_unique<LineBox>();
        TextToLines(MemoToText({"first", c.line}), box->lines);
        std::vector<std::string> back;
        TextToMemo(LinesToText(box->lines), [&back](const std::string &line) { back.push_back(line); });
        // The complete list is compared, so a shortened line and a wrong number of lines both
        // count as not coming back. The 256-character line, for instance, returns with 255.
        EXPECT_EQ(back == (std::vector<std::string>{"first", c.line}), c.readsBack);
    }
}

TEST(LineSlots, SlotsWithoutMarkerReadAsAll255)
{
    auto box = std::make_unique<LineBox>();
    TLineBuffer &lines = box->lines;
    // no marker anywhere: every slot is a line, the empty ones too
    std::memset(lines, 0, sizeof(TLineBuffer));
    std::string allEmpty;
    // Zeroed slots have length 0, so each of the 255 slots reads as an empty line and adds one
    // separator.
    for (int k = 0; k < LineSlots; ++k)
        allEmpty += Sep;
    EXPECT_EQ(LinesToText(lines), allEmpty);

    // a marker in slot 1 only counts as a line
    std::string bytes = recordBytes("", "", {}, 0);
    std::memcpy(lines, bytes.data(), sizeof(TLineBuffer));
    // The marker line replaces the first empty line, so one separator is taken off allEmpty and
    // 254 remain for the other slots.
    EXPECT_EQ(LinesToText(lines), EndMarker + Sep + allEmpty.substr(Sep.size()));

    // a marker in the last slot ends 254 lines
    const std::vector<std::string> full = numberedLines(254, 255);
    bytes = recordBytes("", "", full, 0);
    std::memcpy(lines, bytes.data(), sizeof(TLineBuffer));
    EXPECT_EQ(LinesToText(lines), joined(full));

    // a slot that differs from the marker in its length byte only is a line
    const std::vector<std::string> almost = {"a", EndMarker + "!", "c"};
    bytes = recordBytes("", "", almost, 0);
    std::memcpy(lines, bytes.data(), sizeof(TLineBuffer));
    EXPECT_EQ(LinesToText(lines), joined(almost));
}

// One row saved and loaded again.
struct RoundTripCase {
    const char *name;
    Item saved;
    Item loaded;
};

void PrintTo(const RoundTripCase &c, std::ostream *out)
{
    *out << c.name;
}

// Value-parameterized tests need a fixture derived from TestWithParam, so this one keeps its own
// temporary folder instead of using DataFileTest.
class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
  protected:
    TempDir m_dir;
};

TEST_P(RoundTripTest, RowComesBackAsExpected)
{
    const RoundTripCase &c = GetParam();
    ItemList list;
    ASSERT_TRUE(SaveItems(fill(list, {c.saved}), FilePath("items.qnl")));

    // A second, empty list, so that nothing left over from the saved one can pass for loaded data.
    ItemList loaded;
    ASSERT_TRUE(LoadItems(loaded, FilePath("items.qnl")));
    // NextRow is the row after the last item, so one item gives 2.
    EXPECT_EQ(loaded.NextRow, 2);
    EXPECT_EQ(itemAt(loaded.cells, 1), c.loaded);
}

const std::string Name200(200, 'n');
// The name field has 126 bytes, one of them the length, so 125 characters of a 200-character name
// survive.
const std::string Name125(125, 'n');
const std::string Type30(30, 't');
// The type field has 26 bytes, which leaves 25 characters after the length byte.
const std::string Type25(25, 't');

// An item with an empty text is saved with its name as the only line, cut to 125 characters like
// the name itself; if the name is empty too, one empty line comes back. Only the exact word
// DoneYes is stored as done, and every other value in these cases loads as DoneNo. GoogleTest
// evaluates the list after main has started, so the core's words are set up by then.
INSTANTIATE_TEST_SUITE_P(
    DataFile, RoundTripTest,
    ::testing::Values(
        // clang-format off
        //             name                  saved: type, name, done, text                          loaded
        RoundTripCase{"TwoLines",            fix(),                                                  fix()},
        RoundTripCase{"EmptyTextGivesName",  {words::TypeFix, "Fix", words::DoneYes, ""},          {words::TypeFix, "Fix", words::DoneYes, "Fix" + Sep}},
        RoundTripCase{"LongLine",            {words::TypeFix, "n", words::DoneNo, Long + Sep},     {words::TypeFix, "n", words::DoneNo, Cut + Sep}},
        RoundTripCase{"LongType",            {Type30, "n", words::DoneNo, Sep},                    {Type25, "n", words::DoneNo, Sep}},
        RoundTripCase{"LongName",            {words::TypeFix, Name200, words::DoneNo, Sep},        {words::TypeFix, Name125, words::DoneNo, Sep}},
        RoundTripCase{"LongNameAsText",      {words::TypeFix, Name200, words::DoneNo, ""},         {words::TypeFix, Name125, words::DoneNo, Name125 + Sep}},
        RoundTripCase{"DoneEmpty",           {words::TypeFix, "n", "", Sep},                       {words::TypeFix, "n", words::DoneNo, Sep}},
        RoundTripCase{"DoneCapital",         {words::TypeFix, "n", "\xc4\xe0", Sep},               {words::TypeFix, "n", words::DoneNo, Sep}},
        RoundTripCase{"DoneOther",           {words::TypeFix, "n", "yes", Sep},                    {words::TypeFix, "n", words::DoneNo, Sep}},
        RoundTripCase{"AdditionDone",        {words::TypeAddition, "n", words::DoneYes, Sep},      {words::TypeAddition, "n", words::DoneYes, Sep}},
        RoundTripCase{"CancelledNotDone",    {words::TypeCancelled, "n", words::DoneNo, Sep},      {words::TypeCancelled, "n", words::DoneNo, Sep}},
        RoundTripCase{"EmptyType",           {"", "untyped", words::DoneYes, "a" + Sep},           {"", "untyped", words::DoneYes, "a" + Sep}},
        RoundTripCase{"EmptyTypeAndText",    {"", "untyped", words::DoneNo, ""},                   {"", "untyped", words::DoneNo, "untyped" + Sep}},
        RoundTripCase{"AllEmpty",            {"", "", "", ""},                                     {"", "", words::DoneNo, Sep}},
        RoundTripCase{"TextWithoutSeparator",{words::TypeFix, "n", words::DoneNo, "tail"},         {words::TypeFix, "n", words::DoneNo, "tail" + Sep}} // clang-format on
        ),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

TEST_F(DataFileTest, WritesExactRecordsWithoutStaleBytes)
{
    // a long record first, so that stale bytes of it would show in the shorter ones after it
    const std::vector<std::string> longLines = numberedLines(20, 200);
    setItem(m_table, 1, {words::TypeFix, "first", words::DoneYes, joined(longLines)});
    setItem(m_table, 2, {"", "no type", words::DoneNo, ""});
    setItem(m_table, 3, {words::TypeAddition, "third", words::DoneYes, "x" + Sep});
    // Row 4 equals the NextRow passed below, so it lies outside the list and must not reach the
    // file.
    setItem(m_table, 4, {"beyond the list", "", "", ""});

    ASSERT_TRUE(SaveItems(withNextRow(m_list, 4), FilePath("items.qnl")));
    const std::string expected = recordBytes(words::TypeFix, "first", longLines, 1) +
                                 recordBytes("", "no type", {"no type"}, 0) +
                                 recordBytes(words::TypeAddition, "third", {"x"}, 1);
    // The expected bytes are zero wherever the layout gives them no meaning, so text of the long
    // first record left in a reused buffer would show here.
    EXPECT_EQ(difference(readFileBytes("items.qnl"), expected), "");
}

TEST_F(DataFileTest, SavingThreeItemsGivesThreeRecords)
{
    for (int32_t row = 1; row <= 3; ++row)
        setItem(m_table, row, fix());
    ASSERT_TRUE(SaveItems(withNextRow(m_list, 4), FilePath("items.qnl")));
    // The file is nothing but records: no header, no trailer and no count.
    EXPECT_EQ(readFileBytes("items.qnl").size(), 3 * RecordSize);
}

TEST_F(DataFileTest, SavingReplacesLongerFile)
{
    // Five records of old content against one new one: without truncation, four stale records
    // would stay behind and load as items.
    writeFileBytes("items.qnl", std::string(5 * RecordSize, '\xaa'));
    setItem(m_table, 1, fix());
    ASSERT_TRUE(SaveItems(withNextRow(m_list, 2), FilePath("items.qnl")));
    EXPECT_EQ(difference(readFileBytes("items.qnl"), recordBytes(words::TypeFix, "Fix", {"a", "b"}, 0)), "");
}

TEST_F(DataFileTest, SavingNoItemsRemovesFileAndReportsNothingWritten)
{
    // The row stays in the table throughout, so NextRow alone decides that the list is empty: 1
    // means no items, and 0 and -4 are treated alike.
    setItem(m_table, 1, fix());
    for (int32_t count : {1, 0, -4}) {
        // The second round creates no file and relies on the first having removed it. A missing
        // file must give the same result, not an error.
        for (bool existed : {true, false}) {
            if (existed)
                writeFileBytes("items.qnl", "old");
            EXPECT_FALSE(SaveItems(withNextRow(m_list, count), FilePath("items.qnl"))) << count;
            EXPECT_FALSE(fileExists("items.qnl")) << count << " " << existed;
        }
    }
}

TEST_F(DataFileTest, LoadingReadsWholeRecordsOnly)
{
    const std::string records = recordBytes(words::TypeFix, "one", {"a"}, 1) +
                                recordBytes(words::TypeCancelled, "two", {"b", "c"}, 0);
    writeFileBytes("items.qnl", records + std::string(100, '\x01'));
    setItem(m_table, 3, fix()); // a longer list already in the table keeps its later rows

    Notifications order;
    // The listener is set after row 3 was filled, so it records only the cells that the load sets.
    m_table.setListener([&order](int32_t col, int32_t row) { order.push_back({col, row}); });
    ASSERT_TRUE(LoadItems(m_list, FilePath("items.qnl")));
    // Two whole records give NextRow 3; the 100 bytes behind them are less than a record and are
    // ignored.
    EXPECT_EQ(m_list.NextRow, 3);
    EXPECT_EQ(itemAt(m_table, 1), (Item{words::TypeFix, "one", words::DoneYes, "a" + Sep}));
    EXPECT_EQ(itemAt(m_table, 2), (Item{words::TypeCancelled, "two", words::DoneNo, joined({"b", "c"})}));
    EXPECT_EQ(itemAt(m_table, 3), fix());
    // cells are set in the order type, short name, full text, done
    const Notifications expected = {{ColType, 1}, {ColName, 1}, {ColText, 1}, {ColDone, 1},
                                    {ColType, 2}, {ColName, 2}, {ColText, 2}, {ColDone, 2}};
    EXPECT_EQ(order, expected);
}

TEST_F(DataFileTest, ManyRecordsLoadInOrder)
{
    const int32_t items = 21; // more than one batch of records, and an odd remainder
    for (int32_t row = 1; row <= items; ++row)
        setItem(m_table, row,
                {words::TypeFix, "item " + std::to_string(row), words::DoneNo, std::to_string(row) + Sep});
    ASSERT_TRUE(SaveItems(withNextRow(m_list, items + 1), FilePath("items.qnl")));
    ItemList loaded;
    ASSERT_TRUE(LoadItems(loaded, FilePath("items.qnl")));
    ASSERT_EQ(loaded.NextRow, items + 1);
    for (int32_t row = 1; row <= items; ++row)
        EXPECT_EQ(itemAt(loaded.cells, row), itemAt(m_table, row));
}

// Bytes handed over in pieces of any size, cut anywhere in a record, load as the file would.
TEST_F(DataFileTest, LoaderTakesRecordsInPiecesOfAnySize)
{
    std::string bytes;
    std::vector<Item> items;
    // Record i holds i lines, so the marker stands in a different slot each time and records mixed
    // up while being put together would not match. Types alternate and every third record is done.
    for (int i = 1; i <= 11; ++i) {
        items.push_back({i % 2 ? words::TypeFix : words::TypeAddition, "item " + std::to_string(i),
                         i % 3 ? words::DoneNo : words::DoneYes, joined(numberedLines(i, 4))});
        bytes += recordBytes(items.back().type, items.back().name, numberedLines(i, 4), i % 3 ? 0 : 1);
    }
    bytes += std::string(RecordSize / 2, '\x01'); // a record cut short stays out
    // The sizes reach the loader's different paths: several records at once, exactly one batch,
    // exactly one record, and cuts that move by one byte per record. With 4099 bytes a record is
    // put together from many calls.
    for (size_t piece : {size_t{1} << 20, RecordsPerBatch * RecordSize, RecordSize + 1, RecordSize,
                         RecordSize - 1, size_t{4099}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        ItemTable table;
        RecordLoader loader(table);
        // The last piece is usually shorter than the others, hence the min. The loader must carry
        // an unfinished record over from one call to the next.
        for (size_t at = 0; at < bytes.size(); at += piece)
            ASSERT_EQ(loader.write(bytes.data() + at, std::min(piece, bytes.size() - at)), 0);
        ASSERT_EQ(loader.records(), 11);
        for (int32_t row = 1; row <= 11; ++row)
            EXPECT_EQ(itemAt(table, row), items[static_cast<size_t>(row) - 1]) << row;
        // The half record at the end must not leave even a partly filled row.
        EXPECT_EQ(itemAt(table, 12), Item{});
    }
}

TEST_F(DataFileTest, ShortFileLoadsNoItem)
{
    for (size_t size : {size_t{0}, size_t{1}, RecordSize - 1}) {
        writeFileBytes("items.qnl", std::string(size, '\x05'));
        setItem(m_table, 1, fix());
        // A stale NextRow, which the load has to reset to 1 even though it finds no item.
        m_list.NextRow = 9;
        // A file that opens but holds no whole record counts as loaded, with no items; false is
        // for a file that cannot be opened. The old cells stay in the table, but NextRow puts them
        // outside the list.
        EXPECT_TRUE(LoadItems(m_list, FilePath("items.qnl"))) << size;
        EXPECT_EQ(m_list.NextRow, 1) << size;
        EXPECT_EQ(itemAt(m_table, 1), fix()) << size;
    }
}

TEST_F(DataFileTest, FileThatCannotBeOpenedLoadsNothing)
{
    ASSERT_EQ(mkdir("folder.qnl", 0777), 0);
    writeFileBytes("held.qnl", recordBytes("t", "n", {"l"}, 0));
    // Taken after the content is written, and held until the test ends, so that held.qnl is
    // refused for the lock and not for being absent.
    HeldLock lock("held.qnl");
    for (const char *name : {"missing.qnl", "no/such/folder.qnl", "folder.qnl", "held.qnl"}) {
        setItem(m_table, 1, fix());
        m_list.NextRow = 7;
        EXPECT_FALSE(LoadItems(m_list, FilePath(name))) << name;
        // A failed load also empties the list through NextRow, so a caller that ignores the result
        // does not go on with the earlier items.
        EXPECT_EQ(m_list.NextRow, 1) << name;
        EXPECT_EQ(itemAt(m_table, 1), fix()) << name;
    }
}

TEST_F(DataFileTest, ReadOnlyFileLoads)
{
    writeFileBytes("items.qnl", recordBytes("t", "n", {"l"}, 0));
    // Loading must not ask for write access. Run as root the test passes either way, since root is
    // not bound by permission bits.
    ASSERT_EQ(chmod("items.qnl", 0444), 0);
    EXPECT_TRUE(LoadItems(m_list, FilePath("items.qnl")));
    EXPECT_EQ(m_list.NextRow, 2);
}

// A field of size bytes: the length byte, then fill up to the field's end.
std::string field(uint8_t length, char fill, size_t size)
{
    // The length need not match the size: field(200, 'T', 26) claims 200 characters in a field
    // that holds 25.
    return std::string(1, static_cast<char>(length)) + std::string(size - 1, fill);
}

// Records that SaveItems never writes, read without taking a byte outside a field.
TEST_F(DataFileTest, DamagedRecordsReadWithinTheirFields)
{
    const std::string T25(25, 'T');
    const std::string N125(125, 'N');
    // A length beyond its field is cut to the field: 200 loads as 25 characters, where taking it
    // literally would run on into the name. In the fields of length 4 the filler goes on behind
    // the text, so reading past the length would show as extra letters.
    const struct {
        const char *name;
        std::string typeField;
        std::string nameField;
        uint8_t done;
        Item loaded;
    } cases[] = {
        {"TypeLengthOverField",
         field(200, 'T', 26),
         field(4, 'N', 126),
         0,
         {T25, "NNNN", words::DoneNo, "l" + Sep}},
        {"NameLengthOverField",
         field(4, 'T', 26),
         field(255, 'N', 126),
         0,
         {"TTTT", N125, words::DoneNo, "l" + Sep}},
        {"FullFields", field(25, 'T', 26), field(125, 'N', 126), 0, {T25, N125, words::DoneNo, "l" + Sep}},
        {"AnyNonzeroDoneIsDone",
         field(4, 'T', 26),
         field(4, 'N', 126),
         7,
         {"TTTT", "NNNN", words::DoneYes, "l" + Sep}},
    };
    for (const auto &c : cases) {
        std::string bytes = recordBytes("", "", {"l"}, c.done);
        // The replacements are exactly 26 and 126 bytes, as long as what they replace; any other
        // size would shift the fields behind them.
        bytes.replace(65280, 26, c.typeField);
        bytes.replace(65306, 126, c.nameField);
        writeFileBytes("items.qnl", bytes);
        ItemList list;
        ASSERT_TRUE(LoadItems(list, FilePath("items.qnl"))) << c.name;
        EXPECT_EQ(itemAt(list.cells, 1), c.loaded) << c.name;
    }
}

TEST_F(DataFileTest, RecordWithoutMarkerReadsAllSlots)
{
    // The marker that recordBytes puts into the first slot is overwritten by the loop, which fills
    // all 255 slots.
    std::string bytes = recordBytes("t", "n", {}, 1);
    for (int k = 0; k < LineSlots; ++k)
        putField(bytes, static_cast<size_t>(k) * LineSlotSize,
                 std::string(255, static_cast<char>('a' + k % 26)));
    writeFileBytes("items.qnl", bytes);
    ASSERT_TRUE(LoadItems(m_list, FilePath("items.qnl")));
    std::string expected;
    // Neighbouring slots hold different letters (slot 25 has 'z', slot 26 'a' again), so a slot
    // read twice, skipped or run into the next one changes the text.
    for (int k = 0; k < LineSlots; ++k)
        expected += std::string(255, static_cast<char>('a' + k % 26)) + Sep;
    EXPECT_EQ(m_table.cell(ColText, 1), expected);
}

TEST_F(DataFileTest, RowConversionKeepsEveryByteDefined)
{
    // the same row converted into records full of different garbage gives the same bytes
    setItem(m_table, 1, {"", "n", words::DoneYes, ""});
    auto a = std::make_unique<TItemRecord>();
    auto b = std::make_unique<TItemRecord>();
    std::memset(a.get(), 0x00, RecordSize);
    std::memset(b.get(), 0xEE, RecordSize);
    RowToRecord(m_table, 1, *a);
    RowToRecord(m_table, 1, *b);
    // Compares the whole record, including the bytes behind each text and any the struct does not
    // use.
    EXPECT_EQ(std::memcmp(a.get(), b.get(), RecordSize), 0);

    ItemTable back;
    RecordToRow(*recordOf(recordBytes("", "n", {"n"}, 1)), back, 4);
    EXPECT_EQ(itemAt(back, 4), (Item{"", "n", words::DoneYes, "n" + Sep}));
}

TEST_F(DataFileTest, HeldFileIsNeitherWrittenNorDeleted)
{
    const std::string old = recordBytes("old", "old", {"old"}, 0);
    writeFileBytes("items.qnl", old);
    HeldLock lock("items.qnl");
    setItem(m_table, 1, fix());

    // Code 32 is what a refused lock (EWOULDBLOCK) maps to. The save must throw instead of
    // returning false, which would mean that there was nothing to write.
    EXPECT_EQ(thrownMessage<IoError>([&] { SaveItems(withNextRow(m_list, 2), FilePath("items.qnl")); }),
              "I/O error 32");
    EXPECT_TRUE(readFileBytes("items.qnl") == old) << "the content goes only once the lock is ours";
    // With no items to save, a held file is left in place and no error is raised, unlike the save
    // above.
    EXPECT_FALSE(SaveItems(withNextRow(m_list, 1), FilePath("items.qnl")));
    EXPECT_TRUE(fileExists("items.qnl"));
}

TEST_F(DataFileTest, SaveFailuresGiveTheirMessages)
{
    ASSERT_EQ(mkdir("folder.qnl", 0777), 0);
    setItem(m_table, 1, fix());
    const struct {
        const char *fileName;
        bool noDescriptors;
        const char *message;
        int code;
    } cases[] = {
        {"no/such/folder.qnl", false, "Invalid filename", 3},
        {"folder.qnl", false, "File access denied", 5},
        {"/dev/full", false, "File access denied", 5}, // a device is not a data file
        {"items.qnl", true, "Too many open files", 4},
    };
    for (const auto &c : cases) {
        // Created only for the case that needs it, so the other cases can open files normally.
        std::unique_ptr<NoFreeDescriptors> limit;
        if (c.noDescriptors)
            limit = std::make_unique<NoFreeDescriptors>();
        try {
            SaveItems(withNextRow(m_list, 2), FilePath(c.fileName));
            ADD_FAILURE() << c.fileName << ": no error";
        } catch (const IoError &error) {
            // Gives the descriptors back before the checks, so that reporting a failure can open
            // what it needs.
            limit.reset();
            EXPECT_STREQ(error.what(), c.message) << c.fileName;
            EXPECT_EQ(error.code(), c.code) << c.fileName;
        }
    }
}

TEST_F(DataFileTest, DiskFullLeavesTheWholeBatchesWritten)
{
    for (int32_t row = 1; row <= 20; ++row)
        setItem(m_table, row, fix());
    writeFileBytes("items.qnl", std::string(30 * RecordSize, 'o')); // old content longer than the list
    {
        // Room for one batch and 100 bytes more: the first batch is written in full and the next
        // one breaks off inside its first record. The inner block lifts the limit before the file
        // is looked at.
        FileSizeLimit limit(RecordsPerBatch * RecordSize + 100);
        EXPECT_EQ(thrownMessage<IoError>([&] { SaveItems(withNextRow(m_list, 21), FilePath("items.qnl")); }),
                  "Disk full"); // EFBIG
    }
    // Exactly one batch remains: the 100 bytes of the broken record are cut off again, and nothing
    // of the 30 old records is left.
    EXPECT_EQ(readFileBytes("items.qnl").size(), RecordsPerBatch * RecordSize);
}

TEST_F(DataFileTest, FifoIsRefusedWithoutWaiting)
{
    alarm(30); // an open, read or write that waits on the FIFO ends the test here
    ASSERT_EQ(mkfifo("items.qnl", 0666), 0);
    setItem(m_table, 1, fix());
    EXPECT_FALSE(LoadItems(m_list, FilePath("items.qnl")));
    EXPECT_EQ(m_list.NextRow, 1);
    EXPECT_EQ(thrownMessage<IoError>([&] { SaveItems(withNextRow(m_list, 2), FilePath("items.qnl")); }),
              "File access denied");
    EXPECT_FALSE(SaveItems(withNextRow(m_list, 1), FilePath("items.qnl")));
    EXPECT_TRUE(fileExists("items.qnl")) << "only a data file is deleted";
    // Cancels the pending alarm, whose signal would otherwise end the process during a later test.
    alarm(0);
}

TEST(IoErrorText, MessagesByCode)
{
    // 32 and 7 get the general text with their number; the other codes have a message of their
    // own.
    const struct {
        int code;
        const char *message;
    } cases[] = {
        {2, "File not found"},     {3, "Invalid filename"},        {4, "Too many open files"},
        {5, "File access denied"}, {32, "I/O error 32"},           {100, "Read beyond end of file"},
        {101, "Disk full"},        {106, "Invalid numeric input"}, {7, "I/O error 7"},
    };
    for (const auto &c : cases) {
        const IoError error(c.code);
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(error.code(), c.code);
    }
}

TEST(IoErrorText, SystemErrorsMapToCodes)
{
    TempDir dir;
    // clang-format off
    const struct {
        int error;
        // Matters for ENOENT: if the folder exists the file is missing (2), and if the folder is
        // missing the name is invalid (3).
        const char *path;
        // An errno without a code of its own becomes 1000 plus its number. On Linux EIO is 5 and
        // gives 1005; as a plain 5 it would read "File access denied".
        int code;
        const char *message;
    } cases[] = {
        {ENOENT,      "missing.qnl",        2,    "File not found"},
        {ENOENT,      "no/folder/file.qnl", 3,    "Invalid filename"},
        {ENOENT,      "/no-such-folder/f",  3,    "Invalid filename"},
        {ENOTDIR,     "a/b",                3,    "Invalid filename"},
        {EMFILE,      "f",                  4,    "Too many open files"},
        {ENFILE,      "f",                  4,    "Too many open files"},
        {EACCES,      "f",                  5,    "File access denied"},
        {EPERM,       "f",                  5,    "File access denied"},
        {EROFS,       "f",                  5,    "File access denied"},
        {EISDIR,      "f",                  5,    "File access denied"},
        {NotRegularFile, "f",               5,    "File access denied"},
        {NotOwnFile,  "f",                  5,    "File access denied"},
        {ENOSPC,      "f",                  101,  "Disk full"},
        {EFBIG,       "f",                  101,  "Disk full"},
        {EDQUOT,      "f",                  101,  "Disk full"},
        {EWOULDBLOCK, "f",                  32,   "I/O error 32"},
        // errno values that are themselves listed codes, or near them, keep to their own numbers
        {EIO,         "f",                  1005, "I/O error 1005"},
        {ENETDOWN,    "f",                  1100, "I/O error 1100"},
        {ENETUNREACH, "f",                  1101, "I/O error 1101"},
        {EISCONN,     "f",                  1106, "I/O error 1106"},
        {ESRCH,       "f",                  1003, "I/O error 1003"},
        {EINVAL,      "f",                  1022, "I/O error 1022"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(std::strerror(c.error)) + " " + c.path);
        const int code = IoError::codeFor(c.error, FilePath(c.path));
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(IoError(code).what(), c.message);
    }
    // Without a path no folder can be looked up, so ENOENT means a missing file.
    EXPECT_EQ(IoError::codeFor(ENOENT), 2);

    // no errno without a code of its own reads like one that has it
    const std::set<int> mapped = {ENOENT, ENOTDIR, EMFILE, ENFILE, EACCES,      EPERM,          EROFS,
                                  EISDIR, ENOSPC,  EFBIG,  EDQUOT, EWOULDBLOCK, NotRegularFile, NotOwnFile};
    const std::set<int> listed = {2, 3, 4, 5, 32, 100, 101, 106};
    // Linux keeps its error numbers below 4096, so the loop covers the whole range, including
    // numbers that have no name.
    for (int error = 1; error < 4096; ++error) {
        if (!mapped.count(error)) {
            EXPECT_FALSE(listed.count(IoError::codeFor(error))) << error;
        }
    }
}
