// The main window through Qt's accessibility interfaces, as a screen reader reads it: the item
// table's cells and states in each state of the list, the events that tell of changes, the arrow
// pair's press actions, and the windows' roles.
#include "AccessibleEvents.h"
#include "FullText.h"
#include "MainWindowFixture.h"
#include "Unit2.h"
#include "Vocabulary.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QTimer>
#include <functional>

namespace {

using Log = std::vector<std::string>;

using sample::First;
using sample::Second;
using sample::Third;

// Reads the shown controls through QAccessible instead of their own methods. Cells are addressed
// as (col, row) in grid terms throughout, with the header as row 0, and the event log uses the
// same order.
class AccessibilityTest : public MainWindowFixture {
  public:
    QAccessibleInterface *table() const { return QAccessible::queryAccessibleInterface(form.StringGrid1); }
    // The grid's cell (col, row): row 0 holds the column headers, the table's rows follow.
    QAccessibleInterface *cellAt(int col, int row) const
    {
        // The table interface counts rows from below the header and takes the row first. Grid cell
        // (1,3) is therefore its cellAt(2, 1), while the headers are reached as the table's first
        // children.
        return row == 0 ? table()->child(col) : table()->tableInterface()->cellAt(row - 1, col);
    }
    QString name(int col, int row) const { return cellAt(col, row)->text(QAccessible::Name); }
    // The cells reported selected or focused, as "col,row selected focused".
    Log currentCells() const
    {
        Log cells;
        // Twenty rows are the header and the 19 table rows. The walk goes row by row, so expected
        // lists must follow that order, with a focused and selected cell written as "0,2 selected
        // focused".
        for (int row = 0; row < 20; ++row)
            for (int col = 0; col < 3; ++col) {
                const QAccessible::State s = cellAt(col, row)->state();
                if (s.selected || s.focused)
                    cells.push_back(std::to_string(col) + "," + std::to_string(row) +
                                    (s.selected ? " selected" : "") + (s.focused ? " focused" : ""));
            }
        return cells;
    }
    QAccessibleInterface *arrow(const QString &name) const
    {
        return findAccessible(QAccessible::queryAccessibleInterface(form.SpinButton1),
                              QAccessible::PushButton, name);
    }
    // Asks for the press but does not wait for its effect: the click comes after doAction has
    // returned, so callers must let the event loop run before they check the result. The assertion
    // leaves only this helper, not the test that called it.
    void press(const QString &arrowName)
    {
        QAccessibleInterface *a = arrow(arrowName);
        ASSERT_NE(a, nullptr) << arrowName.toStdString();
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }

    Log log;
    // Must stay below log, which it is initialized with: members are constructed in the order of
    // their declaration.
    AccessibleEventLog events{log};
};

// --- the table in each state of the list ---

struct GridCase {
    // Also the suffix of the generated test's name, so it must be unique and made of letters and
    // digits.
    const char *name;
    std::function<void(AccessibilityTest &)> prepare; // before the log starts
    std::function<void(AccessibilityTest &)> act;
    std::vector<std::vector<const char *>> rows; // names of rows 0 onwards
    // Written in the format of currentCells, for the state after act.
    Log current;                                 // the cells reported selected or focused
    // The exact events raised by act, in order; empty means that none may come.
    Log events;
};

// Without this GoogleTest would print the raw bytes of the struct as the parameter's value.
void PrintTo(const GridCase &c, std::ostream *os)
{
    *os << c.name;
}

class GridStates : public AccessibilityTest, public ::testing::WithParamInterface<GridCase> {};

// Runs one case in three steps: prepare brings the list to its starting state, act makes the one
// change under test, and then the cells, the current cell and the events are compared. Either
// function may be null, as in EmptyList, which checks the untouched window.
TEST_P(GridStates, TableReadsTheListAndTellsOfEachChange)
{
    const GridCase &c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    QCoreApplication::processEvents(); // what the preparation raised later is not this case's
    log.clear();

    if (c.act)
        c.act(*this);
    // Lets events that act left in the queue reach the log before it is compared.
    QCoreApplication::processEvents();

    // Stops here when there is no table interface, as the lines below and cellAt dereference it.
    ASSERT_NE(table()->tableInterface(), nullptr);
    EXPECT_EQ(table()->tableInterface()->rowCount(), 19);
    EXPECT_EQ(table()->tableInterface()->columnCount(), 3);
    // Only the rows a case lists are compared, so a case may stop after the rows it cares about.
    // Each listed row needs three names, one for each column.
    for (size_t row = 0; row < c.rows.size(); ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(name(col, static_cast<int>(row)).toStdString(), c.rows[row][static_cast<size_t>(col)])
                << "cell " << col << "," << row;
    EXPECT_EQ(currentCells(), c.current);
    // Compares the whole log, so an extra, missing or reordered event fails. Repeats count too:
    // rewriting the done cell is expected to report "name 2,2" twice.
    EXPECT_EQ(log, c.events);
}

using A = AccessibilityTest;

// Serves both as the act of one case and as the preparation of others, hence the signature that
// matches GridCase's functions.
void putThree(A &t)
{
    t.putItems({First, Second, Third});
}

// Row is a grid row, so 1 is the first item. The click lands in column 0, which is why the
// expected current cells of these cases start with 0.
void selectRow(A &t, int row)
{
    putThree(t);
    t.clickCell(0, row);
}

const std::vector<const char *> Header{"Тип", "Краткий пункт", "Сделано"};
const std::vector<const char *> FirstRow{"исправление", "Первый", "да"};
const std::vector<const char *> SecondRow{"добавление", "Второй", "нет"};
const std::vector<const char *> ThirdRow{"отменено", "Третий", "нет"};
// A row without an item still has names: each of its cells reads as this word, not as an empty
// string.
const std::vector<const char *> EmptyRow{"пусто", "пусто", "пусто"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(MainWindow, GridStates, ::testing::Values(
    GridCase{"EmptyList", nullptr, nullptr,
             {Header, EmptyRow, EmptyRow},
             {"0,0 selected focused"}, {}},
    GridCase{"ThreeItemsAdded", nullptr, putThree,
             {Header, FirstRow, SecondRow, ThirdRow, EmptyRow},
             {"0,0 selected focused"},
             // each shown cell written; the full text is not shown and raises nothing
             {"name 0,1", "name 1,1", "name 2,1", "name 0,2", "name 1,2", "name 2,2", "name 0,3", "name 1,3",
              "name 2,3"}},
    GridCase{"CurrentCellMovedByKeys", putThree,
             [](A &t) {
                 // The current cell starts on the header, so two presses are needed to reach row
                 // 2. Each step is expected to raise three events: the old cell unselected, the
                 // new one selected, then focused.
                 QTest::keyClick(t.form.StringGrid1, Qt::Key_Down);
                 QTest::keyClick(t.form.StringGrid1, Qt::Key_Down);
             },
             {Header, FirstRow, SecondRow, ThirdRow},
             {"0,2 selected focused"},
             {"unselected 0,0", "selected 0,1", "focus 0,1", "unselected 0,1", "selected 0,2", "focus 0,2"}},
    GridCase{"ItemMovedUpByTheProgram", [](A &t) { selectRow(t, 2); }, [](A &t) { t.clickUpArrow(); },
             {Header, SecondRow, FirstRow, ThirdRow},
             {"0,1 selected focused"},
             {"name 0,2", "name 1,2", "name 2,2", "name 0,1", "name 1,1", "name 2,1",
              "unselected 0,2", "selected 0,1", "focus 0,1"}},
    GridCase{"CellRewritten", [](A &t) { selectRow(t, 2); }, [](A &t) { t.typeOver(t.form.ComboBox2, QStringLiteral("д")); },
             {Header, FirstRow, {"добавление", "Второй", "да"}, ThirdRow},
             {"0,2 selected"}, // the focus is in the done box
             {"name 2,2", "name 2,2"}},
    GridCase{"ItemDeleted", [](A &t) { selectRow(t, 1); }, [](A &t) { t.click(t.form.Button5); },
             {Header, SecondRow, ThirdRow, EmptyRow},
             {"0,1 selected"},
             // only the cells whose text changed
             {"name 0,1", "name 1,1", "name 2,1", "name 0,2", "name 1,2", "name 0,3", "name 1,3", "name 2,3"}}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(AccessibilityTest, ItemsBeyondRow19StayOutOfTheTable)
{
    std::vector<Item> items;
    // Two items more than the 19 rows the table has, so items 20 and 21 have no cell.
    for (int n = 1; n <= 21; ++n)
        items.push_back({words::TypeFix, cp("Пункт ") + std::to_string(n), words::DoneNo, ""});
    putItems(items);

    EXPECT_EQ(table()->tableInterface()->rowCount(), 19);
    // Headers count as children: 20 rows of 3 cells.
    EXPECT_EQ(table()->childCount(), 60);
    EXPECT_EQ(name(1, 19), QStringLiteral("Пункт 19"));
    // Grid row 20 is index 19 for the table interface, one past its last row.
    EXPECT_EQ(cellAt(1, 20), nullptr);
    // Guards the log.back() below, which needs an entry.
    ASSERT_FALSE(log.empty());
    // One name event for each cell of the 19 rows, 57 in all; the items beyond them must raise
    // none.
    EXPECT_EQ(log.size(), 19u * 3u);
    EXPECT_EQ(log.back(), "name 2,19");
}

// --- the arrow pair ---

TEST_F(AccessibilityTest, ArrowPressActionsMoveTheSelectedItem)
{
    putItems({First, Second, Third});
    clickCell(1, 2);

    press(QStringLiteral("Вверх"));
    // The press takes effect later, so this runs the event loop until the order changes, for at
    // most a second.
    ASSERT_TRUE(QTest::qWaitFor([this] { return item(1) == Second; }, 1000));
    EXPECT_EQ(items(1, 3), (std::vector<Item>{Second, First, Third}));
    EXPECT_EQ(form.StringGrid1->row(), 1);
    EXPECT_EQ(form.SelectedRow, 1);
    EXPECT_EQ(form.Edit1->textBytes(), Second.name); // the fields follow the moved item

    // Two presses in a row without a wait between them must both count. The item goes from row 1
    // to 2 and then to 3, and the order from Second, First, Third through First, Second, Third to
    // First, Third, Second.
    press(QStringLiteral("Вниз"));
    press(QStringLiteral("Вниз"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return form.SelectedRow == 3; }, 1000));
    EXPECT_EQ(items(1, 3), (std::vector<Item>{First, Third, Second}));
    EXPECT_EQ(form.StringGrid1->row(), 3);

    // the last item goes no further down
    press(QStringLiteral("Вниз"));
    QCoreApplication::processEvents();
    EXPECT_EQ(items(1, 3), (std::vector<Item>{First, Third, Second}));
    EXPECT_TRUE(dialogs.messages.empty());
}

// --- the windows ---

TEST_F(AccessibilityTest, MainWindowIsAFrameHoldingTheTableAndTheArrows)
{
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window); // a frame to AT-SPI
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Quenlo v1.0 [rc1] by Kelmoth"));
    EXPECT_EQ(findAccessible(window, QAccessible::Table, QStringLiteral("Список пунктов")), table());
    QAccessibleInterface *pair = findAccessible(window, QAccessible::Grouping);
    ASSERT_NE(pair, nullptr);
    // Qt keeps one interface per object, so equal pointers show that the group found in the
    // window's tree is the arrow pair itself.
    EXPECT_EQ(pair, QAccessible::queryAccessibleInterface(form.SpinButton1));
    EXPECT_NE(findAccessible(pair, QAccessible::PushButton, QStringLiteral("Вверх")), nullptr);
    EXPECT_NE(findAccessible(pair, QAccessible::PushButton, QStringLiteral("Вниз")), nullptr);
}

TEST_F(AccessibilityTest, HiddenButtonsReportThemselvesNotShowing)
{
    for (TButton *hidden : {form.Button3, form.Button4, form.Button6, form.Button8})
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(hidden)->state().invisible)
            << hidden->objectName().toStdString();
    for (TButton *shown : {form.Button1, form.Button5, form.Button7})
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(shown)->state().invisible)
            << shown->objectName().toStdString();
}

// The press action of assistive technology reaches only what the user could press: no hidden
// button, and nothing of a window under a modal one.
TEST_F(AccessibilityTest, HiddenButtonsAndWindowsUnderAModalOneTakeNoPress)
{
    const auto actions = [](QWidget *control) {
        QAccessibleActionInterface *action =
            QAccessible::queryAccessibleInterface(control)->actionInterface();
        // A control may have no action interface at all, which counts here as offering no actions.
        return action ? action->actionNames() : QStringList();
    };
    // a modal window that a press opens is noted and closed, so that the test goes on
    QWidget *ownModal = nullptr;
    int modalsOpened = 0;
    const auto press = [&](QAccessibleInterface *iface, const QString &name) {
        // Set before the press, because a modal window may block in its own event loop, where the
        // timer still fires. At 250 ms it runs within the 400 ms wait below, while the variables
        // it refers to are alive.
        QTimer::singleShot(250, [&] {
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != ownModal) {
                ++modalsOpened;
                modal->close();
            }
        });
        // Does the action even when actionNames does not list it, so the test covers a client that
        // ignores the list.
        if (QAccessibleActionInterface *action = iface->actionInterface())
            action->doAction(name);
        QTest::qWait(400); // a press clicks once its caller has had the answer
    };
    putItems({sample::First, sample::Second});

    for (TButton *hidden : {form.Button3, form.Button4, form.Button6, form.Button8}) {
        SCOPED_TRACE(hidden->objectName().toStdString());
        EXPECT_EQ(actions(hidden), QStringList());
        press(QAccessible::queryAccessibleInterface(hidden), QAccessibleActionInterface::pressAction());
    }
    EXPECT_EQ(dialogs.fileDialogs, 0) << "a hidden Save or Load asked for a file";
    EXPECT_EQ(modalsOpened, 0) << "the hidden Settings opened its window";

    QAccessibleInterface *pair = QAccessible::queryAccessibleInterface(form.SpinButton1);
    QAccessibleInterface *up = findAccessible(pair, QAccessible::PushButton, QStringLiteral("Вверх"));
    ASSERT_NE(up, nullptr);
    // Selects the second item, so that a press on the up arrow that got through would swap the two
    // items and show in the checks below.
    clickCell(1, 2);
    {
        QWidget modal;
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        ASSERT_EQ(QApplication::activeModalWidget(), &modal);
        // From here the timer in press spares this window; otherwise the first press would close
        // it and the rest would run without a modal window.
        ownModal = &modal;
        for (QWidget *control : std::initializer_list<QWidget *>{form.Button1, form.Button5, form.Button7}) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_EQ(actions(control), QStringList());
            press(QAccessible::queryAccessibleInterface(control), QAccessibleActionInterface::pressAction());
        }
        EXPECT_EQ(up->actionInterface()->actionNames(), QStringList());
        press(up, QAccessibleActionInterface::pressAction());
        press(QAccessible::queryAccessibleInterface(form.ComboBox1),
              QAccessibleActionInterface::showMenuAction());
        EXPECT_FALSE(form.ComboBox1->view()->isVisible()) << "the type box dropped its list down";
        EXPECT_EQ(items(1, 2), (std::vector<Item>{sample::First, sample::Second}));
        // Two items fill rows 1 and 2, so the next free row stays 3 when no press has added or
        // deleted one.
        EXPECT_EQ(form.list().NextRow, 3);
        EXPECT_EQ(modalsOpened, 0);
        // Cleared while the window still exists, so that the pointer does not outlive it.
        ownModal = nullptr;
    }
    // with the modal window gone, the same press works
    EXPECT_TRUE(actions(form.Button1).contains(QAccessibleActionInterface::pressAction()));
    // Uses the same interface that did nothing above, which shows that the modal window held the
    // press back and not a wrong target.
    press(up, QAccessibleActionInterface::pressAction());
    EXPECT_EQ(items(1, 2), (std::vector<Item>{sample::Second, sample::First}));
}

TEST_F(AccessibilityTest, SettingsWindowIsADialog)
{
    // The window is never shown: its role and name must be right from construction.
    TForm2 settings;
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&settings);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Настройки"));
}

} // namespace
