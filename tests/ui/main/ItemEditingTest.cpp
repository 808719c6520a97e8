// Editing the selected item: loading a row into the fields, the choice boxes and the memo
// writing back, the double click, and the keyboard ways around the window.
#include "FullText.h"
#include "MainWindowFixture.h"
#include "Vocabulary.h"

#include <functional>

namespace {

// These tests drive a real window: each starts from five known rows, sends mouse, wheel or key
// events, then compares the fields, boxes, memo and raw cells with what the rule under test
// predicts. Data runs both ways, from the selected row into the fields and from the memo and boxes
// back into that row, so most tests also check that neighbouring rows or the header stayed as they
// were. Four parameter tables or case lists share one fixture, and the order of steps inside a
// test matters because later steps build on the row and box state left by earlier ones.
const std::string &Sep = LineSeparator;
// What the memo shows until a first item is loaded.
const std::vector<std::string> DefaultMemo = {cp("Введите полное описание записи")};

// Rows 1 to 5; row 4 has no short name, row 5 a capital done word. Built on first use: the
// vocabulary lives in another library's statics.
const std::vector<Item> &sample()
{
    // Index i holds row i + 1, so row 3 is sample()[2]. Each text ends with a separator because
    // loading writes the cell back in that form; a text without one would change when its row is
    // clicked and fail the comparisons with sample().
    static const std::vector<Item> items = {
        {words::TypeFix, cp("Первый"), words::DoneYes, cp("строка 1") + Sep + cp("строка 2") + Sep},
        {words::TypeCancelled, cp("Второй"), words::DoneNo, cp("вторая") + Sep},
        {words::TypeAddition, cp("Третий"), words::DoneNo, cp("одна") + Sep},
        {words::TypeAddition, "", words::DoneNo, cp("скрытая") + Sep},
        {words::TypeFix, cp("Пятый"), cp("Да"), "x" + Sep},
    };
    return items;
}
// Equals a row that was never filled. Tests use it both as the expected value and to blank a row.
const Item Empty = {};

// Members are public because the case tables hold lambdas and free helper functions that work on
// the fixture from outside.
class ItemEditing : public MainWindowFixture {
  public:
    void SetUp() override
    {
        // The base goes first so that the rows go into a window that is ready. Filling the rows
        // selects nothing: SelectedRow stays 0 and the fields keep their defaults until a test
        // picks a row.
        MainWindowFixture::SetUp();
        putItems(sample());
    }

    // Counts memo change events, noting how many lines the memo had at each.
    void watchMemo()
    {
        // The form's own handler is kept and called from the new one, since it is what writes the
        // memo back to the cell; replacing it outright would stop that. It is captured by value
        // because this local ends with the call. Calling watchMemo twice in a test would record
        // each change twice.
        const TNotifyEvent handler = form.Memo1->onChange;
        form.Memo1->onChange = [this, handler](QObject *sender) {
            // Recorded before the form's handler runs, so the count is the memo's state at the
            // moment the event was raised.
            memoChanges.push_back(form.Memo1->lineBytes().size());
            handler(sender);
        };
    }

    // Index 1 is "добавление" in the type box and "нет" in the done box. The memo is left out
    // because selecting a header or empty row resets these three fields but keeps the memo's
    // lines.
    void expectDefaults()
    {
        EXPECT_EQ(form.Edit1->textBytes(), words::DefaultName);
        EXPECT_EQ(form.ComboBox1->itemIndex(), 1);
        EXPECT_EQ(form.ComboBox2->itemIndex(), 1);
    }

    // Grows by one entry per change and is not cleared, so start watching just before the action
    // to be measured.
    std::vector<size_t> memoChanges;
};

// --- selecting a row loads the fields ---

struct Selection {
    const char *name;
    int startRow; // made current by the program first, which loads it
    // Runs after startRow has been loaded, so a memo that the action leaves alone still shows the
    // start row's lines.
    std::function<void(ItemEditing &)> act;
    int selected;
    std::string edit;
    // Expected box indexes: type 0 fix, 1 addition, 2 cancelled; done 0 yes, 1 no. The done word
    // is matched exactly, so row 5 with its capital "Да" gives 1.
    int type, done;
    std::vector<std::string> memo;
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const Selection &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface rather than TestWithParam, because ItemEditing already brings in the test
// base class and a second copy would be ambiguous.
class SelectionLoads : public ItemEditing, public ::testing::WithParamInterface<Selection> {};

// Items fill all the fields, even row 4 with its blank name. The header and empty rows restore the
// defaults but leave the memo: Page Down from row 1 lands on row 19 with row 1's two lines still
// showing.
TEST_P(SelectionLoads, FieldsFollowTheSelectedRow)
{
    const Selection &c = GetParam();
    form.StringGrid1->setRow(c.startRow);

    c.act(*this);

    // The form keeps its own row number beside the grid's; both must agree, since write-back goes
    // by the selected row.
    EXPECT_EQ(form.SelectedRow, c.selected);
    EXPECT_EQ(form.StringGrid1->row(), c.selected);
    EXPECT_EQ(form.Edit1->textBytes(), c.edit);
    EXPECT_EQ(form.ComboBox1->itemIndex(), c.type);
    EXPECT_EQ(form.ComboBox2->itemIndex(), c.done);
    EXPECT_EQ(form.Memo1->lineBytes(), c.memo);
    EXPECT_TRUE(form.ComboBox2->isEnabled()) << "loading changed the done box's enabled state";
    // Resetting the fields while row 0 is selected can raise change events, and none of them may
    // write into the header.
    EXPECT_EQ(item(0), header());
}

// The lines of rows 1 to 3 as the memo shows them, without the separators that the cells carry.
const std::vector<std::string> Memo1 = {cp("строка 1"), cp("строка 2")};
const std::vector<std::string> Memo2 = {cp("вторая")};
const std::vector<std::string> Memo3 = {cp("одна")};

// Rows must not be empty, as the first and last entries give the press and release points. Only
// the release loads: with row 1 loaded, dragging over 3, 6 and 9 ends on empty row 9 with row 1's
// lines still in the memo, so row 3 was never loaded on the way.
void drag(ItemEditing &t, std::vector<int> rows)
{
    QTest::mousePress(t.form.StringGrid1, Qt::LeftButton, Qt::NoModifier, t.cellCentre(0, rows.front()));
    for (int row : rows)
        QTest::mouseMove(t.form.StringGrid1, t.cellCentre(0, row));
    QTest::mouseRelease(t.form.StringGrid1, Qt::LeftButton, Qt::NoModifier, t.cellCentre(0, rows.back()));
}

void gridKey(ItemEditing &t, Qt::Key key)
{
    t.focus(t.form.StringGrid1);
    QTest::keyClick(t.form.StringGrid1, key);
}

// One notch is 120 and moves the current row by one: -120 takes row 2 to 3, and 120 takes row 1 to
// the header. The pointer rests over row 1 in each case, so its position does not decide the row.
void gridWheel(ItemEditing &t, int delta)
{
    t.focus(t.form.StringGrid1);
    turnWheel(t.form.StringGrid1, delta, t.cellCentre(1, 1));
}

using E = ItemEditing;
// clang-format off
INSTANTIATE_TEST_SUITE_P(ItemEditing, SelectionLoads, ::testing::Values(
    //        name                     start action                                      selected short name       type done memo
    Selection{"ClickItem",             0, [](E &t) { t.clickCell(1, 1); },                1, cp("Первый"),         0, 0, Memo1},
    Selection{"ClickCancelledItem",    0, [](E &t) { t.clickCell(2, 2); },                2, cp("Второй"),         2, 1, Memo2},
    Selection{"ClickCapitalDoneWord",  3, [](E &t) { t.clickCell(0, 5); },                5, cp("Пятый"),          0, 1, {"x"}},
    Selection{"DragFromItem1ToItem3",  0, [](E &t) { drag(t, {1, 2, 3}); },               3, cp("Третий"),         1, 1, Memo3},
    Selection{"KeyDown",               1, [](E &t) { gridKey(t, Qt::Key_Down); },         2, cp("Второй"),         2, 1, Memo2},
    Selection{"KeyUp",                 3, [](E &t) { gridKey(t, Qt::Key_Up); },           2, cp("Второй"),         2, 1, Memo2},
    Selection{"WheelTowardsUser",      2, [](E &t) { gridWheel(t, -120); },               3, cp("Третий"),         1, 1, Memo3},
    Selection{"ProgramSetsRow",        0, [](E &t) { t.form.StringGrid1->setRow(3); },    3, cp("Третий"),         1, 1, Memo3},
    Selection{"PageDownToEmptyRow",    1, [](E &t) { gridKey(t, Qt::Key_PageDown); },     19, words::DefaultName,  1, 1, Memo1},
    Selection{"WheelAwayToHeader",     1, [](E &t) { gridWheel(t, 120); },                0, words::DefaultName,   1, 1, Memo1},
    Selection{"ClickHeader",           3, [](E &t) { t.clickCell(0, 0); },                0, words::DefaultName,   1, 1, Memo3},
    Selection{"ClickNamelessItem",     1, [](E &t) { t.clickCell(1, 4); },                4, "",                   1, 1, {cp("скрытая")}},
    Selection{"ClickEmptyRow",         2, [](E &t) { t.clickCell(1, 7); },                7, words::DefaultName,   1, 1, Memo2},
    Selection{"DragToEmptyRow",        1, [](E &t) { drag(t, {3, 6, 9}); },               9, words::DefaultName,   1, 1, Memo1}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ItemEditing, PressSelectsTheRowAndReleaseLoadsIt)
{
    // A press alone moves the selection; the fields must still hold the defaults here, or a drag
    // would load each row it crosses.
    QTest::mousePress(form.StringGrid1, Qt::LeftButton, Qt::NoModifier, cellCentre(1, 3));
    EXPECT_EQ(form.SelectedRow, 3);
    expectDefaults();
    EXPECT_EQ(form.Memo1->lineBytes(), DefaultMemo);

    QTest::mouseRelease(form.StringGrid1, Qt::LeftButton, Qt::NoModifier, cellCentre(1, 3));
    EXPECT_EQ(form.Edit1->textBytes(), cp("Третий"));
    EXPECT_EQ(form.Memo1->lineBytes(), Memo3);
}

TEST_F(ItemEditing, ClickOnTheCurrentRowLoadsAgain)
{
    clickCell(1, 1);
    focus(form.Edit1);
    typeKeys(form.Edit1, QStringLiteral(" правка"));
    EXPECT_EQ(item(1), sample()[0]) << "the short name wrote back";

    // The row does not change here, so a load tied only to row changes would leave the typed text
    // in the field.
    clickCell(2, 1);
    EXPECT_EQ(form.Edit1->textBytes(), sample()[0].name);
}

// --- the memo on loading ---

struct Refill {
    const char *name;
    std::string text;
    std::vector<std::string> lines;
    // May differ from the text before: an empty cell becomes a single separator, a missing final
    // separator is added, and text after the last separator is lost, as "tail" is. Text with no
    // separator at all is kept as one line.
    std::string cellAfter;
};

void PrintTo(const Refill &c, std::ostream *os)
{
    *os << c.name;
}

class MemoRefill : public ItemEditing, public ::testing::WithParamInterface<Refill> {};

TEST_P(MemoRefill, OneChangePerLineAndTheCellKept)
{
    const Refill &c = GetParam();
    putItem(1, {words::TypeFix, "n", words::DoneNo, c.text});
    // Set after the row is written and before the click, so only changes raised by loading are
    // counted.
    watchMemo();

    clickCell(1, 1);

    EXPECT_EQ(form.Memo1->lineBytes(), c.lines);
    // Expected counts are 1, 2, up to the number of lines: two lines give {1, 2}, and an empty
    // text gives {1} for its one empty line. A change raised by clearing would add a 0.
    std::vector<size_t> oneMoreEach(c.lines.size());
    for (size_t i = 0; i < oneMoreEach.size(); ++i)
        oneMoreEach[i] = i + 1;
    EXPECT_EQ(memoChanges, oneMoreEach) << "clearing raised a change, or a line raised none or two";
    // Each change writes the memo to the cell while the load is still running. This catches a load
    // that reads its remaining lines from the half-rewritten cell.
    EXPECT_EQ(item(1).text, c.cellAfter);
}

// Longer than the 4096 bytes a line may keep, so the last 904 are lost from the memo and then from
// the cell as well.
const std::string LongLine(5000, 'z');
// clang-format off
INSTANTIATE_TEST_SUITE_P(ItemEditing, MemoRefill, ::testing::Values(
    //     name                  full text                                   memo lines                 cell afterwards
    Refill{"TwoLines",           "a" + Sep + cp("бэ") + Sep,                 {"a", cp("бэ")},           "a" + Sep + cp("бэ") + Sep},
    Refill{"EmptyText",          "",                                         {""},                      Sep},
    Refill{"NoSeparator",        cp("без конца"),                            {cp("без конца")},          cp("без конца") + Sep},
    Refill{"TailDropped",        "a" + Sep + "tail",                         {"a"},                     "a" + Sep},
    Refill{"EmptyLines",         Sep + Sep + "x" + Sep,                      {"", "", "x"},             Sep + Sep + "x" + Sep},
    Refill{"LastLineEmpty",      "x" + Sep + Sep,                            {"x", ""},                 "x" + Sep + Sep},
    Refill{"HighBytes",          "\xa0" "a\xa0" + Sep + "\xa8\xb8\x98" + Sep, {"\xa0" "a\xa0", "\xa8\xb8\x98"}, "\xa0" "a\xa0" + Sep + "\xa8\xb8\x98" + Sep},
    Refill{"LongLineCut",        LongLine + Sep,                             {LongLine.substr(0, 4096)}, LongLine.substr(0, 4096) + Sep}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// --- the memo typed into ---

TEST_F(ItemEditing, TypedMemoRewritesTheCellAtOnceAndRoundTrips)
{
    clickCell(1, 3);
    focus(form.Memo1);
    // Selects the loaded text so that the first typed letter replaces it.
    QTest::keyClick(form.Memo1, Qt::Key_A, Qt::ControlModifier);
    typeKeys(form.Memo1, QStringLiteral("п"));
    // Checked after one letter, while the memo still has the focus, to show that writing does not
    // wait for the focus to leave.
    EXPECT_EQ(item(3).text, cp("п") + Sep);

    typeKeys(form.Memo1, QStringLiteral("ервая\nвторая\n\nпоследняя\n"));
    // The final newline only ends the last line and adds no empty one; the empty string comes from
    // the double newline in the middle.
    const std::vector<std::string> lines = {cp("первая"), cp("вторая"), "", cp("последняя")};
    const std::string text = MemoToText(lines);
    EXPECT_EQ(item(3).text, text);
    EXPECT_EQ(item(3).name, sample()[2].name);

    // Going to another row and back forces a reload from the cell, so the lines are no longer just
    // what was typed.
    clickCell(1, 1);
    clickCell(1, 3);
    EXPECT_EQ(form.Memo1->lineBytes(), lines);
    EXPECT_EQ(item(3).text, text);
}

TEST_F(ItemEditing, TypedMemoWritesTheSelectedRowWhateverItHolds)
{
    // Selecting either row keeps the memo's old lines, and one typed letter then writes all of
    // them into that row's text. Only the text changes: the header keeps its type word and row 7
    // keeps its empty one.
    for (int row : {0, 7}) {
        SCOPED_TRACE(row);
        clickCell(0, row);
        focus(form.Memo1);
        QTest::keyClick(form.Memo1, Qt::Key_End, Qt::ControlModifier);
        typeKeys(form.Memo1, QStringLiteral("q"));
        EXPECT_EQ(item(row).text, MemoToText(form.Memo1->lineBytes()));
        EXPECT_EQ(item(row).type, row == 0 ? words::HeaderType : std::string());
    }
}

TEST_F(ItemEditing, TypedMemoOfANamelessItemEditsItsOwnText)
{
    // Row 1 is loaded first so that leftover lines or a write to the previously selected row would
    // show up in the checks below.
    clickCell(1, 1);
    clickCell(1, 4);
    focus(form.Memo1);
    QTest::keyClick(form.Memo1, Qt::Key_End, Qt::ControlModifier);
    typeKeys(form.Memo1, QStringLiteral("!"));

    Item expected = sample()[3];
    // A loaded memo ends with a line break, so Ctrl+End puts the cursor on a fresh line and "!"
    // becomes a second line: "скрытая", separator, "!", separator.
    expected.text += "!" + Sep;
    EXPECT_EQ(item(4), expected);
    EXPECT_EQ(item(1), sample()[0]);
}

// Undo in the memo takes back what the user typed, never the lines that loading put there.
TEST_F(ItemEditing, UndoTakesBackOnlyWhatTheUserTyped)
{
    const struct {
        const char *name;
        std::function<void(ItemEditing &)> load;
        int row;
    } cases[] = {
        {"ClickedItem", [](E &t) { t.clickCell(1, 1); }, 1},
        {"ItemMovedUpByDelete",
         [](E &t) {
             // Deleting row 2 moves the third item up into it and loads it without a click on that
             // row, a second way for lines to enter the memo.
             t.clickCell(1, 2);
             t.click(t.form.Button5);
         },
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putItems(sample());
        c.load(*this);
        const Item loaded = item(c.row);
        const std::vector<std::string> lines = form.Memo1->lineBytes();
        // A real click on the viewport, which is where a Qt text edit receives the mouse, gives
        // the focus as a user would.
        QTest::mouseClick(form.Memo1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_TRUE(form.Memo1->hasFocus());
        // Nothing has been typed yet, so undo must find nothing to take back; otherwise it would
        // empty the memo and, through the change event, the cell.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(form.Memo1, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(form.Memo1->lineBytes(), lines);
        EXPECT_EQ(item(c.row), loaded);

        QTest::keyClick(form.Memo1, Qt::Key_End, Qt::ControlModifier);
        typeKeys(form.Memo1, QStringLiteral("ab"));
        // Without this, the undo check below would also pass if the typing had never reached the
        // memo.
        ASSERT_FALSE(item(c.row) == loaded);
        // Three undos cover "ab" whether it counts as one step or two, and any left over must stop
        // at the loaded lines.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(form.Memo1, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(form.Memo1->lineBytes(), lines);
        EXPECT_EQ(item(c.row), loaded);
    }
}

// --- the choice boxes ---

struct BoxEdit {
    const char *name;
    int row;       // clicked first
    int box;       // 1: type box, 2: done box
    Qt::Key arrow; // a pick with this key, or
    // Empty means the arrow key is used instead. A backspace inside it tests that a match already
    // written stays written.
    QString typed; // typed over the box's text
    Item after;    // the clicked row afterwards
    // -1 when the text in the done box matches no entry.
    int doneIndex;
    bool doneEnabled;
};

void PrintTo(const BoxEdit &c, std::ostream *os)
{
    *os << c.name;
}

class BoxEdits : public ItemEditing, public ::testing::WithParamInterface<BoxEdit> {};

// Picking fix or addition sets done to "да" and enables the done box; picking cancelled sets "нет"
// and disables it. Typing counts as a pick when it matches an entry, ignoring case: "О" finds
// "отменено", while "я" finds nothing and changes nothing. On the header or an empty row the boxes
// still react to each other, but the row is not written.
TEST_P(BoxEdits, WriteIntoTheSelectedItem)
{
    const BoxEdit &c = GetParam();
    clickCell(1, c.row);
    TComboBox *box = c.box == 1 ? form.ComboBox1 : form.ComboBox2;
    if (c.typed.isEmpty()) {
        focus(box);
        QTest::keyClick(box, c.arrow);
    } else {
        typeOver(box, c.typed);
    }

    EXPECT_EQ(item(c.row), c.after);
    EXPECT_EQ(form.ComboBox2->itemIndex(), c.doneIndex);
    EXPECT_EQ(form.ComboBox2->isEnabled(), c.doneEnabled);
    EXPECT_EQ(item(0), header());
    // A write that went to the wrong row would show here.
    for (int r = 1; r <= 5; ++r) {
        if (r != c.row) {
            EXPECT_EQ(item(r), sample()[r - 1]) << "row " << r;
        }
    }
}

// Takes its own copy of the item, so the shared sample is not changed.
Item with(Item item, const std::string &type, const std::string &done)
{
    item.type = type;
    item.done = done;
    return item;
}

// NoKey fills the key column of typed cases and is never pressed, because their typed text is not
// empty.
const Qt::Key Up = Qt::Key_Up, Down = Qt::Key_Down, NoKey = Qt::Key_unknown;
using words::TypeFix, words::TypeAddition, words::TypeCancelled, words::DoneYes, words::DoneNo;
// clang-format off
INSTANTIATE_TEST_SUITE_P(ItemEditing, BoxEdits, ::testing::Values(
    //      name                         row box key   typed                 row afterwards                                  done box
    BoxEdit{"PickFix",                   3,  1,  Up,   {},                   with(sample()[2], TypeFix, DoneYes),               0,  true},
    BoxEdit{"PickCancelled",             3,  1,  Down, {},                   with(sample()[2], TypeCancelled, DoneNo),          1,  false},
    BoxEdit{"PickAdditionOnCancelled",   2,  1,  Up,   {},                   with(sample()[1], TypeAddition, DoneYes),          0,  true},
    BoxEdit{"TypeCancelled",             1,  1,  NoKey, QStringLiteral("О"), with(sample()[0], TypeCancelled, DoneNo),          1,  false},
    BoxEdit{"TypeNoEntry",               1,  1,  NoKey, QStringLiteral("я"), sample()[0],                                    0,  true},
    BoxEdit{"TypeNoEntryOnNotDone",      3,  1,  NoKey, QStringLiteral("я"), sample()[2],                                    1,  true},
    BoxEdit{"TypeThenBackspace",         3,  1,  NoKey, QStringLiteral("и\b"), with(sample()[2], TypeFix, DoneYes),         0,  true},
    BoxEdit{"PickNo",                    1,  2,  Down, {},                   with(sample()[0], TypeFix, DoneNo),                1,  true},
    BoxEdit{"TypeYes",                   3,  2,  NoKey, QStringLiteral("Д"), with(sample()[2], TypeAddition, DoneYes),          0,  true},
    BoxEdit{"TypeNoEntryInDoneBox",      1,  2,  NoKey, QStringLiteral("x"), sample()[0],                                    -1, true},
    BoxEdit{"TypeYesThenBackspace",      3,  2,  NoKey, QStringLiteral("д\b"), with(sample()[2], TypeAddition, DoneYes),      -1, true},
    BoxEdit{"NamelessItemStillWritten",  4,  1,  Up,   {},                   with(sample()[3], TypeFix, DoneYes),               0,  true},
    BoxEdit{"PickOnHeader",              0,  1,  Up,   {},                   header(),                                         0,  true},
    BoxEdit{"DonePickOnHeader",          0,  2,  Up,   {},                   header(),                                         0,  true},
    BoxEdit{"PickOnEmptyRow",            8,  1,  Down, {},                   Empty,                                          1,  false}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ItemEditing, ItemWithEmptyTypeDoesNotFollowTheBoxes)
{
    // added while the type box had no entry selected
    const Item emptied = with(sample()[0], "", DoneYes);
    putItem(1, emptied);
    clickCell(1, 1);

    typeOver(form.ComboBox1, QStringLiteral("о"));
    // The boxes still follow each other although the item's type is empty: cancelled sets "нет"
    // and greys the done box, and going back up to addition undoes both.
    EXPECT_EQ(form.ComboBox1->itemIndex(), 2);
    EXPECT_EQ(form.ComboBox2->itemIndex(), 1);
    EXPECT_FALSE(form.ComboBox2->isEnabled());
    QTest::keyClick(form.ComboBox1, Qt::Key_Up);
    EXPECT_EQ(form.ComboBox2->itemIndex(), 0);
    EXPECT_TRUE(form.ComboBox2->isEnabled());
    focus(form.ComboBox2);
    QTest::keyClick(form.ComboBox2, Qt::Key_Down);

    // An empty type blocks writing from both boxes, even though this row has a name and a text.
    EXPECT_EQ(item(1), emptied);
}

TEST_F(ItemEditing, GreyedDoneBoxStaysGreyThroughLoadsAndDoubleClicks)
{
    clickCell(1, 3);
    focus(form.ComboBox1);
    QTest::keyClick(form.ComboBox1, Qt::Key_Down); // "отменено"
    ASSERT_FALSE(form.ComboBox2->isEnabled());

    clickCell(1, 1);
    EXPECT_EQ(form.ComboBox2->itemIndex(), 0);
    // Loading sets the done box's index but not its enabled state, so the box stays grey for an
    // item that is not cancelled.
    EXPECT_FALSE(form.ComboBox2->isEnabled());

    doubleClickCell(1, 2); // the cancelled item reading "нет"
    // The double click works on the row itself, so a grey box does not stop it and "нет" becomes
    // "да".
    EXPECT_EQ(item(2).done, DoneYes);
    EXPECT_EQ(form.ComboBox2->itemIndex(), 0);
    EXPECT_FALSE(form.ComboBox2->isEnabled());

    focus(form.ComboBox1);
    QTest::keyClick(form.ComboBox1, Qt::Key_Up); // "добавление"
    // Only a pick in the type box brings the done box back.
    EXPECT_TRUE(form.ComboBox2->isEnabled());
    EXPECT_EQ(item(2), with(sample()[1], TypeAddition, DoneYes));
}

TEST_F(ItemEditing, PicksBeforeAnySelectionSwitchTheDoneBoxOnly)
{
    // The type box starts on addition, index 1, so these keys visit 0, 1 and 2.
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}) { // fix, addition, cancelled
        focus(form.ComboBox1);
        QTest::keyClick(form.ComboBox1, key);
    }
    EXPECT_FALSE(form.ComboBox2->isEnabled());
    QTest::keyClick(form.ComboBox1, Qt::Key_Up);
    EXPECT_EQ(form.ComboBox2->itemIndex(), 0);
    EXPECT_TRUE(form.ComboBox2->isEnabled());
    EXPECT_EQ(form.SelectedRow, 0);
    // With nothing picked the selected row is 0, the header, so the picks above were aimed at it
    // and must have been ignored.
    EXPECT_EQ(item(0), header());
    EXPECT_EQ(items(1, 5), sample());
}

TEST_F(ItemEditing, ChoiceHandlerRaisedForAnotherControlWritesNothing)
{
    clickCell(1, 2);
    // Called directly with a sender that is neither choice box. Row 2 is selected, so a handler
    // that ignored its sender would have an item to write to.
    form.ComboBoxChange(form.Edit1);
    EXPECT_EQ(items(1, 5), sample());
}

// --- double click ---

TEST_F(ItemEditing, DoubleClickTogglesTheDoneWord)
{
    const ToggleCase cases[] = {
        // the words each toggle writes are the core's; here the window's part: the double click
        // reaches the selected row and the done box follows, or stays for the header
        {"DoneItem", 1, 1, DoneNo, 1},
        {"TwiceBack", 1, 2, DoneYes, 0},
        {"EmptyRow", 8, 1, DoneYes, 0},
        {"Header", 0, 1, words::HeaderDone, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putItems(sample());
        // putItems covers rows 1 to 5 only; the empty-row case leaves "да" in row 8, which must
        // not leak into the next case.
        for (int r = 6; r < 20; ++r)
            putItem(r, Empty);
        for (int i = 0; i < c.times; ++i)
            doubleClickCell(1, c.row);

        EXPECT_EQ(form.SelectedRow, c.row);
        EXPECT_EQ(item(c.row).done, c.done);
        EXPECT_EQ(form.ComboBox2->itemIndex(), c.doneIndex);
        // Start from what the row held before, then change only the done word, so a toggle that
        // touched another field fails.
        Item expected = c.row == 0 ? header() : c.row <= 5 ? sample()[c.row - 1] : Empty;
        expected.done = c.done;
        EXPECT_EQ(item(c.row), expected);
        // Marking an empty row done must not count as adding an item: the next free row is still
        // 6.
        EXPECT_EQ(form.list().NextRow, 6);
    }
}

// --- keyboard ---

TEST_F(ItemEditing, ArrowKeysOnPushButtonsReachTheArrowPair)
{
    // Down and Right go forward and Up and Left go back along ComboBox2, Button1, Button5,
    // SpinButton1, Button7, Memo1.
    const struct {
        QWidget *from;
        Qt::Key key;
        QWidget *to;
    } cases[] = {
        {form.Button5, Qt::Key_Down, form.SpinButton1}, {form.Button5, Qt::Key_Right, form.SpinButton1},
        {form.Button7, Qt::Key_Up, form.SpinButton1},   {form.Button7, Qt::Key_Left, form.SpinButton1},
        {form.Button1, Qt::Key_Down, form.Button5},     {form.Button5, Qt::Key_Up, form.Button1},
        {form.Button7, Qt::Key_Right, form.Memo1},      {form.Button1, Qt::Key_Left, form.ComboBox2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from->objectName().toStdString() + " key " + std::to_string(c.key));
        focus(c.from);
        QTest::keyClick(c.from, c.key);
        EXPECT_EQ(QApplication::focusWidget(), c.to);
    }
    // The arrows only move the focus; none of them may press the button they leave or reach.
    EXPECT_EQ(items(1, 5), sample());
}

TEST_F(ItemEditing, KeysOnTheArrowPairMoveTheSelectedItem)
{
    clickCell(1, 3);
    focus(form.Button5);
    // This key only brings the focus to the pair and moves no item, so the steps below start from
    // row 3.
    QTest::keyClick(form.Button5, Qt::Key_Down);
    ASSERT_TRUE(form.SpinButton1->hasFocus());

    const struct {
        Qt::Key key;
        int selected;
        int itemAt; // where the third item is afterwards
    } steps[] = {
        // Up and Down press their arrow, Space and Enter the last one chosen, Left chooses up
        {Qt::Key_Down, 4, 4}, {Qt::Key_Up, 3, 3},     {Qt::Key_Space, 2, 2},
        {Qt::Key_Left, 2, 2}, {Qt::Key_Return, 1, 1}, {Qt::Key_Space, 1, 1},
    };
    // The steps depend on each other. From row 3: Down to 4, Up to 3, Space repeats up to 2, Left
    // only chooses, Return goes to 1, and the last Space finds the item at the top and leaves it
    // there, clear of the header.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.key);
        QTest::keyClick(form.SpinButton1, s.key);
        EXPECT_EQ(form.SelectedRow, s.selected);
        EXPECT_EQ(item(s.itemAt), sample()[2]);
        EXPECT_TRUE(form.SpinButton1->hasFocus());
    }
}

} // namespace
