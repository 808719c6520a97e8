// The list commands worked from the window: Add, Delete, Clear list and the two arrows, with
// their boundaries, the held arrow's timing, and what each repaints.
#include "FullText.h"
#include "MainWindowFixture.h"
#include "ManualRepeatTimer.h"
#include "Vocabulary.h"

#include <QPaintEvent>
#include <QRegion>
#include <functional>

namespace {

// Ends a line of an item's text, the last line included, so a text of two lines holds it twice and
// an empty text not at all.
const std::string &Sep = LineSeparator;

// Item n (from 1) of a list: a distinct short name and text, types and done words alternating.
Item nth(int n)
{
    // The index is n % 3, so item 1 is an addition, item 2 is cancelled and item 3 is a fix;
    // neighbours differ in type as well as in done word, which makes a wrong swap show in more
    // than the name.
    const std::string types[] = {words::TypeFix, words::TypeAddition, words::TypeCancelled};
    const std::string name = cp("Пункт ") + std::to_string(n);
    // Odd numbers are done and even ones are not. The first line of the text repeats the name, and
    // the check of the memo in Moves relies on that.
    return {types[n % 3], name, n % 2 ? words::DoneYes : words::DoneNo, name + Sep + cp("вторая") + Sep};
}

// Item n lands at index n - 1 here and in row n once putItems has placed it. A count of 0 gives an
// empty vector, with which putItems leaves NextRow at 1.
std::vector<Item> list(int count)
{
    std::vector<Item> items;
    for (int n = 1; n <= count; ++n)
        items.push_back(nth(n));
    return items;
}

// The items of order (numbers for nth, 0 for an empty row).
std::vector<Item> rowsOf(std::initializer_list<int> order)
{
    std::vector<Item> rows;
    // The order {1, 3, 4, 0} gives items 1, 3 and 4 and then a blank item, so an expected list can
    // also state that the row behind it is empty.
    for (int n : order)
        rows.push_back(n ? nth(n) : Item{});
    return rows;
}

// Base of the plain tests here and of the parameterised suites Add and Moves. Its helper is public
// because the prepare functions of the Add cases call it from outside the class.
class ListCommands : public MainWindowFixture {
  public:
    // Selects row with a click, as the user does; -1 leaves the start state (nothing selected).
    void select(int row)
    {
        // Row 0 is clicked like any other, so a case can tell a click on the header from no click
        // at all.
        if (row >= 0)
            clickCell(1, row);
    }
};

// --- Add ---

struct AddCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char *name;
    int before; // items already in the list
    // Runs after the list is filled and before the first press of Button1; what it leaves in the
    // fields is what the press must store.
    std::function<void(ListCommands &)> prepare;
    Item added;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages; without
// it the parameter would appear as raw bytes.
void PrintTo(const AddCase &c, std::ostream *os)
{
    *os << c.name;
}

class Add : public ListCommands, public ::testing::WithParamInterface<AddCase> {};

// Adds twice from the same fields. With 3 items before, the first press must fill row 4 and move
// NextRow to 5, and the second must fill row 5 and move it to 6.
TEST_P(Add, FillsRowNextRowFromTheFields)
{
    const AddCase &c = GetParam();
    putItems(list(c.before));
    c.prepare(*this);
    // These three are read after prepare, since it may select a row or type, and before the press,
    // so that the later comparison shows what Add itself changed.
    const int32_t selected = form.SelectedRow;
    const std::string name = form.Edit1->textBytes();
    const auto memo = form.Memo1->lineBytes();

    click(form.Button1);

    EXPECT_EQ(item(c.before + 1), c.added);
    EXPECT_EQ(form.list().NextRow, c.before + 2);
    EXPECT_EQ(items(1, c.before), list(c.before));
    // The row behind the new item must still be blank, which shows that one press writes one row.
    EXPECT_EQ(item(c.before + 2), Item{});
    // the fields and the selection stay, so a second Add adds a copy
    EXPECT_EQ(form.SelectedRow, selected);
    EXPECT_EQ(form.Edit1->textBytes(), name);
    EXPECT_EQ(form.Memo1->lineBytes(), memo);
    click(form.Button1);
    EXPECT_EQ(item(c.before + 2), c.added);
    EXPECT_EQ(form.list().NextRow, c.before + 3);
    // The number of shown rows does not grow with the list. In the case with 19 items the two adds
    // go to rows 20 and 21, while the table shows rows 0 to 19.
    EXPECT_EQ(form.StringGrid1->rowCount(), 20);
}

// Empties the memo with keys rather than by setting its text, so the form sees the same events as
// from a user. Its signature fits prepare, so it serves as a whole case and as a step of
// TypedFields.
void clearMemo(ListCommands &t)
{
    t.focus(t.form.Memo1);
    QTest::keyClick(t.form.Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(t.form.Memo1, Qt::Key_Delete);
}

void clearName(ListCommands &t)
{
    t.focus(t.form.Edit1);
    QTest::keyClick(t.form.Edit1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(t.form.Edit1, Qt::Key_Delete);
}

const auto Nothing = [](ListCommands &) {};
using L = ListCommands;
// clang-format off
INSTANTIATE_TEST_SUITE_P(ListCommands, Add, ::testing::Values(
    AddCase{"DefaultFieldsOnEmptyList", 0, Nothing,
            {words::TypeAddition, words::DefaultName, words::DoneNo, cp("Введите полное описание записи") + Sep}},
    AddCase{"TypedFields", 3,
            [](L &t) {
                t.focus(t.form.Edit1);
                QTest::keyClick(t.form.Edit1, Qt::Key_A, Qt::ControlModifier);
                typeKeys(t.form.Edit1, QStringLiteral("Новый пункт"));
                // The case expects DoneYes without touching ComboBox2: choosing the fix type by
                // typing must also set the done box.
                t.typeOver(t.form.ComboBox1, QStringLiteral("и"));
                clearMemo(t);
                // The empty middle line must survive, which is why the expected text has two
                // separators in a row after the first word.
                typeKeys(t.form.Memo1, QStringLiteral("раз\n\nтри"));
            },
            {words::TypeFix, cp("Новый пункт"), words::DoneYes, cp("раз") + Sep + Sep + cp("три") + Sep}},
    AddCase{"LoadedItemAddsACopy", 4, [](L &t) { t.select(2); }, nth(2)},
    AddCase{"EmptyMemo", 1, clearMemo, {words::TypeAddition, words::DefaultName, words::DoneNo, ""}},
    AddCase{"EmptyName", 1, clearName,
            {words::TypeAddition, "", words::DoneNo, cp("Введите полное описание записи") + Sep}},
    // typing that selects no type leaves the done box as it was
    AddCase{"NoTypeSelected", 2, [](L &t) { t.typeOver(t.form.ComboBox1, QStringLiteral("я")); },
            {"", words::DefaultName, words::DoneNo, cp("Введите полное описание записи") + Sep}},
    AddCase{"NoDoneSelected", 2, [](L &t) { t.typeOver(t.form.ComboBox2, QStringLiteral("?")); },
            {words::TypeAddition, words::DefaultName, "", cp("Введите полное описание записи") + Sep}},
    AddCase{"CancelledType", 2, [](L &t) { t.typeOver(t.form.ComboBox1, QStringLiteral("о")); },
            {words::TypeCancelled, words::DefaultName, words::DoneNo, cp("Введите полное описание записи") + Sep}},
    AddCase{"BeyondTheShownRows", 19, Nothing,
            {words::TypeAddition, words::DefaultName, words::DoneNo, cp("Введите полное описание записи") + Sep}}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// --- Delete ---

TEST_F(ListCommands, DeleteRemovesAnItemRowOnly)
{
    // Neither value can be an item number, since those start at 1, so one field can name an item
    // or either of these outcomes.
    constexpr int Kept = 0, Defaults = -1;
    const struct {
        const char *name;
        int selected; // -1: nothing selected yet
        // Rows 1 to 4 after the press. A deletion closes the gap from below, so the list then ends
        // in a blank row, written as 0.
        std::vector<Item> after;
        int32_t nextRow;
        int shown; // the item the short-name field shows afterwards, Kept or Defaults
    } cases[] = {
        {"Second", 2, rowsOf({1, 3, 4, 0}), 4, 3},          {"First", 1, rowsOf({2, 3, 4, 0}), 4, 2},
        {"Last", 4, rowsOf({1, 2, 3, 0}), 4, Defaults},     {"Header", 0, rowsOf({1, 2, 3, 4}), 5, Kept},
        {"NothingYet", -1, rowsOf({1, 2, 3, 4}), 5, Kept},  {"RowNextRow", 5, rowsOf({1, 2, 3, 4}), 5, Kept},
        {"BelowTheList", 9, rowsOf({1, 2, 3, 4}), 5, Kept},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window. The case that selects nothing performs no click, so the
        // current cell and SelectedRow must be put back to the header row here.
        form.StringGrid1->setRow(0);
        form.SelectedRow = 0;
        // Blanks all shown rows below the header; putItem leaves NextRow alone, and the putItems
        // call that follows sets it to 5.
        for (int r = 1; r < 20; ++r)
            putItem(r, {});
        putItems(list(4));
        select(c.selected);
        // Read after the click, because selecting an item loads its name into the field; the Kept
        // cases must still show this name.
        const std::string name = form.Edit1->textBytes();

        click(form.Button5);

        EXPECT_EQ(items(1, 4), c.after);
        EXPECT_EQ(form.list().NextRow, c.nextRow);
        EXPECT_EQ(item(0), header());
        // Deleting does not move the selection: after the last of 4 items is removed, row 4 stays
        // current although it is now blank. The -1 of the case without a click becomes 0, the
        // start row.
        EXPECT_EQ(form.SelectedRow, std::max(c.selected, 0));
        EXPECT_EQ(form.StringGrid1->row(), std::max(c.selected, 0));
        const std::string shown = c.shown == Kept       ? name
                                  : c.shown == Defaults ? words::DefaultName
                                                        : nth(c.shown).name;
        EXPECT_EQ(form.Edit1->textBytes(), shown);
    }
}

// The fields show the item that moved up into the selected row, and edits change what they show.
TEST_F(ListCommands, AfterDeleteTheFieldsShowAndEditTheItemThatMovedUp)
{
    putItems(list(4));
    select(2);
    click(form.Button5);
    // The remaining checks make sense only if item 3 has moved up, so the test stops here if it
    // has not.
    ASSERT_EQ(item(2), nth(3));
    EXPECT_EQ(form.Edit1->textBytes(), nth(3).name);
    EXPECT_EQ(form.ComboBox1->selectedTextBytes(), nth(3).type);
    EXPECT_EQ(form.ComboBox2->selectedTextBytes(), nth(3).done);
    EXPECT_EQ(MemoToText(form.Memo1->lineBytes()), nth(3).text);

    focus(form.Memo1);
    // Ctrl+End puts the caret behind the last line break, so the typed X forms a third line, with
    // its own separator in the expected text.
    QTest::keyClick(form.Memo1, Qt::Key_End, Qt::ControlModifier);
    typeKeys(form.Memo1, QStringLiteral("X"));
    focus(form.ComboBox2);
    // Item 3 is odd and so starts as done; one step down the box takes it to DoneNo.
    QTest::keyClick(form.ComboBox2, Qt::Key_Down);

    Item expected = nth(3);
    expected.text += "X" + Sep;
    expected.done = words::DoneNo;
    EXPECT_EQ(item(2), expected);
    // The edits must reach row 2 alone: item 4, now in row 3, and the blank row 4 stay as the
    // deletion left them.
    EXPECT_EQ(items(3, 4), rowsOf({4, 0}));
}

// After the deletion the selected row 2 is also NextRow, the blank row behind the list. The fields
// return to the defaults, and typing there must neither alter item 1 nor lengthen the list.
TEST_F(ListCommands, AfterDeletingTheLastItemTheFieldsShowTheDefaults)
{
    putItems(list(2));
    select(2);
    click(form.Button5);

    EXPECT_EQ(form.Edit1->textBytes(), words::DefaultName);
    EXPECT_EQ(form.ComboBox1->itemIndex(), 1);
    EXPECT_EQ(form.ComboBox2->itemIndex(), 1);
    focus(form.Memo1);
    typeKeys(form.Memo1, QStringLiteral("y"));
    EXPECT_EQ(items(1, 1), rowsOf({1}));
    EXPECT_EQ(form.list().NextRow, 2);
}

// --- Clear list ---

TEST_F(ListCommands, ClearEmptiesTheListRowsOnly)
{
    // Clearing reaches one row past the last item. With 5 items a stray text in row 6 goes, but
    // one in row 9 stays; with 25 items the one in row 30 stays.
    const struct {
        int count;
        int stray; // a row below the list holding text, or 0
    } cases[] = {{0, 0}, {5, 9}, {5, 6}, {25, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        putItems(list(c.count));
        const Item stray = {"", cp("забытый"), "", ""};
        if (c.stray)
            putItem(c.stray, stray);
        select(2);
        // Taken after the click, which may load the fields. Clearing must leave them as they are,
        // and the Add further down must store exactly these values.
        const Item fields = {form.ComboBox1->selectedTextBytes(), form.Edit1->textBytes(),
                             form.ComboBox2->selectedTextBytes(), MemoToText(form.Memo1->lineBytes())};

        click(form.Button7);

        EXPECT_EQ(form.list().NextRow, 1);
        EXPECT_EQ(item(0), header());
        for (int r = 1; r <= c.count + 1; ++r) {
            if (r != c.stray) {
                EXPECT_EQ(item(r), Item{}) << "row " << r;
            }
        }
        if (c.stray) {
            EXPECT_EQ(item(c.stray), c.stray > c.count + 1 ? stray : Item{});
        }
        EXPECT_EQ(form.SelectedRow, 2);
        EXPECT_EQ(Item({form.ComboBox1->selectedTextBytes(), form.Edit1->textBytes(),
                        form.ComboBox2->selectedTextBytes(), MemoToText(form.Memo1->lineBytes())}),
                  fields);

        // An Add right after clearing must start again at row 1, which checks NextRow through its
        // use as well as its value.
        click(form.Button1);
        EXPECT_EQ(item(1), fields);
        EXPECT_EQ(form.list().NextRow, 2);
        // The next round uses the same window, so the added item and the stray text must go; the
        // next putItems resets NextRow.
        putItem(1, {});
        if (c.stray)
            putItem(c.stray, {});
    }
}

// --- the arrows ---

using Move = MoveCase;

class Moves : public ListCommands, public ::testing::WithParamInterface<Move> {};

TEST_P(Moves, SwapWithTheNeighbourAndFollowTheItem)
{
    const Move &c = GetParam();
    std::vector<Item> before = list(c.count);
    // typeless counts items from 1 and the vector from 0, hence the subtraction; 0 leaves the
    // types as they are.
    if (c.typeless)
        before[c.typeless - 1].type.clear();
    putItems(before);
    select(c.selected);
    const int col = form.StringGrid1->col();

    if (c.arrow == 'u')
        clickUpArrow();
    else
        clickDownArrow();

    std::vector<Item> expected = before;
    // swapped holds row numbers, so {18, 19} exchanges the elements 17 and 18. An empty pair means
    // that the list must stay as it was.
    if (!c.swapped.empty())
        std::swap(expected[c.swapped[0] - 1], expected[c.swapped[1] - 1]);
    // selecting an item refills the memo, which writes its text back unchanged
    EXPECT_EQ(items(1, c.count), expected);
    EXPECT_EQ(item(c.count + 1), Item{});
    EXPECT_EQ(item(0), header());
    EXPECT_EQ(form.list().NextRow, c.count + 1);
    // With 20 items, item 19 does not move down although item 20 lies below it: row 19 is the last
    // one the table shows.
    EXPECT_EQ(form.SelectedRow, c.selectedAfter);
    EXPECT_EQ(form.StringGrid1->row(), c.selectedAfter);
    EXPECT_EQ(form.StringGrid1->col(), col);
    if (!c.swapped.empty()) {
        EXPECT_EQ(form.Edit1->textBytes(), item(c.selectedAfter).name);
        EXPECT_EQ(form.Memo1->lineBytes(),
                  (std::vector<std::string>{item(c.selectedAfter).name, cp("вторая")}));
    }
}

// clang-format off
// The rows each arrow exchanges, at every boundary, are the core's; here the window's part: the
// current cell follows the item and the fields load it, or nothing moves.
INSTANTIATE_TEST_SUITE_P(ListCommands, Moves, ::testing::Values(
    //   name                   items selected arrow swapped  selected afterwards
    Move{"UpOnSecond",          5,    2,       'u',  {1, 2},  1},
    Move{"UpOnFirst",           5,    1,       'u',  {},      1},
    Move{"UpNothingSelected",   5,    -1,      'u',  {},      0},
    Move{"DownOnFirst",         5,    1,       'd',  {1, 2},  2},
    Move{"DownOnRow18",         20,   18,      'd',  {18, 19}, 19},
    Move{"DownOnRow19",         20,   19,      'd',  {},      19}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ListCommands, HeldDownArrowWalksTheItemToTheEnd)
{
    putItems(list(5));
    select(1);
    // The test moves this clock itself, so the times of the steps can be compared exactly and
    // nothing really waits.
    ManualRepeatTimer *clock = useManualRepeatTimer(form.SpinButton1); // the repeat's time, moved here
    std::vector<std::pair<qint64, int32_t>> moves; // time since the press, row of the item
    // The form's own handler is kept and called from the wrapper, so the arrow still works while
    // the wrapper notes its effect.
    const TNotifyEvent handler = form.SpinButton1->onDownClick;
    form.SpinButton1->onDownClick = [&](QObject *sender) {
        const int32_t before = form.SelectedRow;
        handler(sender);
        // Repeats that arrive after the item has reached the end leave SelectedRow unchanged and
        // are not recorded, so the time the button is held may exceed what the four steps need.
        if (form.SelectedRow != before)
            moves.push_back({clock->now(), form.SelectedRow});
    };

    QTest::mousePress(form.SpinButton1, Qt::LeftButton, Qt::NoModifier,
                      form.SpinButton1->downRect().center());
    clock->advance(1000);
    QTest::mouseRelease(form.SpinButton1, Qt::LeftButton, Qt::NoModifier,
                        form.SpinButton1->downRect().center());

    ASSERT_EQ(moves.size(), 4u);
    for (size_t i = 0; i < moves.size(); ++i)
        EXPECT_EQ(moves[i].second, static_cast<int32_t>(i) + 2);
    // The press alone moves nothing: the first step comes when the delay has run out, and the
    // others follow at the repeat interval.
    EXPECT_EQ(moves[0].first, TSpinButton::RepeatDelayMs);
    for (size_t i = 1; i < moves.size(); ++i)
        EXPECT_EQ(moves[i].first - moves[i - 1].first, TSpinButton::RepeatIntervalMs) << "step " << i;
    // Four swaps carry item 1 past items 2 to 5, which each move up by one row and keep their
    // order.
    EXPECT_EQ(items(1, 5), rowsOf({2, 3, 4, 5, 1}));
    EXPECT_EQ(form.SelectedRow, 5);
    EXPECT_EQ(form.Edit1->textBytes(), nth(1).name);
}

// --- repainting ---

// Collects the regions the table paints.
class PaintSpy : public QObject {
  public:
    explicit PaintSpy(QWidget *widget) { widget->installEventFilter(this); }
    QRegion painted;

  protected:
    // Returning false lets the event go on to the widget, so the table paints as usual while the
    // region is being noted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// Checks both directions: each row that changes must be touched by a repaint, and nothing outside
// these rows may be painted.
TEST_F(ListCommands, CommandsRepaintOnlyTheRowsTheyChange)
{
    const struct {
        const char *name;
        int count;
        int selected;
        // A pointer to a member, so the table of cases can name a button without a window;
        // form.*c.button then finds it in the fixture's form.
        TButton *TForm1::*button; // or nullptr for an arrow
        char arrow;
        // Shown rows only: an item added to row 25 repaints nothing, and clearing 30 items lists
        // rows 1 to 19. Deleting row 2 of 5 changes rows 2 to 5, as the later items move up and
        // the last row goes blank.
        std::vector<int> rows; // rows that change
    } cases[] = {
        {"Add", 5, 2, &TForm1::Button1, 0, {6}},
        {"AddBeyondTheShownRows", 24, 2, &TForm1::Button1, 0, {}},
        {"DeleteSecond", 5, 2, &TForm1::Button5, 0, {2, 3, 4, 5}},
        {"DeleteLast", 5, 5, &TForm1::Button5, 0, {5}},
        {"DeleteHeader", 5, 0, &TForm1::Button5, 0, {}},
        {"Clear", 5, 2, &TForm1::Button7, 0, {1, 2, 3, 4, 5}},
        {"ClearLongList",
         30,
         2,
         &TForm1::Button7,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"MoveUp", 5, 3, nullptr, 'u', {2, 3}},
        {"MoveDown", 5, 3, nullptr, 'd', {3, 4}},
        {"MoveDownOnLast", 5, 5, nullptr, 'd', {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        putItems(list(c.count));
        select(c.selected);
        if (c.button)
            focus(form.*c.button); // the focus moving off the table repaints its current cell
        // Paints what filling, selecting and focusing have asked for before the spy is attached;
        // otherwise those repaints would be counted as the command's.
        flushPaints();
        PaintSpy spy(form.StringGrid1);

        if (c.button)
            click(form.*c.button);
        else if (c.arrow == 'u')
            clickUpArrow();
        else
            clickDownArrow();
        flushPaints();

        QRegion allowed;
        for (int row : c.rows) {
            // The cells of columns 0 and 2 united span the whole row, column 1 included.
            const QRect rowRect =
                form.StringGrid1->cellRect(0, row).united(form.StringGrid1->cellRect(2, row));
            allowed += rowRect.adjusted(0, 0, 1, 1); // with the grid lines below and to the right
            EXPECT_TRUE(spy.painted.intersects(rowRect)) << "row " << row << " not repainted";
        }
        // What remains after subtracting the allowed rows must be empty. For a case without rows
        // nothing is subtracted, so any repaint at all fails it.
        const QRect extra = (spy.painted - allowed).boundingRect();
        EXPECT_TRUE(extra.isEmpty()) << "also painted y " << extra.top() << ".." << extra.bottom();

        // Empties the list for the next case; the repaints this asks for are flushed there before
        // the next spy is attached.
        ClearList(form.list());
        form.StringGrid1->removeEventFilter(&spy);
    }
}

} // namespace
