// The grid, the arrow pair and the drop-down box's edit field through Qt's accessibility
// interfaces, as a screen reader reads and works them: the table's shape, cell names and states,
// the events each action raises among the grid's own, the arrows' press actions, and the focus
// the box's edit field reports.
#include "AccessibleEvents.h"
#include "Cp1251.h"
#include "FakeDialogs.h"
#include "GridHost.h"
#include "Grids.h"
#include "Spin.h"
#include "StdCtrls.h"
#include "UserInput.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

std::string cell(int col, int row)
{
    return std::to_string(col) + "," + std::to_string(row);
}

class GridAccessibleTest : public ::testing::Test, public GridHost {
  public:
    void SetUp() override
    {
        grid->setAccessibleName(QStringLiteral("Список пунктов"));
        // the grid's own events go into the same log as the accessibility events
        grid->onSelectCell = [this](int col, int row, bool &canSelect) {
            log.push_back("select " + cell(col, row));
            canSelect = refuse != cell(col, row);
        };
        grid->onClick = [this](QObject *) { log.push_back("click"); };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        focus(grid);
    }

    void focus(QWidget *widget)
    {
        widget->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }, 1000));
    }
    QAccessibleInterface *table() const { return QAccessible::queryAccessibleInterface(grid); }
    // The interface of the grid's cell (col, row): in row 0 a column header, below it the table's
    // cell (col, row - 1).
    QAccessibleInterface *cellAt(int col, int row) const
    {
        return row == 0 ? table()->child(col) : table()->tableInterface()->cellAt(row - 1, col);
    }

    std::string refuse; // a cell the select event refuses
    Log log;
    AccessibleEventLog events{log};
};

TEST_F(GridAccessibleTest, IsATableUnderColumnHeadersFromRow0)
{
    grid->emptyCellName = QStringLiteral("пусто");
    cells.setCell(0, 0, "\xd2\xe8\xef"); // Тип
    cells.setCell(1, 0, "Name");
    cells.setCell(2, 1, "\xe4\xe0"); // да
    cells.setCell(1, 19, "last shown");
    cells.setCell(1, 20, "below the screen");
    cells.setCell(3, 1, "storage column");

    QAccessibleInterface *t = table();
    ASSERT_NE(t, nullptr);
    QAccessibleTableInterface *tableIface = t->tableInterface();
    ASSERT_NE(tableIface, nullptr);
    EXPECT_EQ(t->role(), QAccessible::Table);
    EXPECT_EQ(t->text(QAccessible::Name), QStringLiteral("Список пунктов"));
    EXPECT_EQ(tableIface->rowCount(), 19); // the shown rows below the header
    EXPECT_EQ(tableIface->columnCount(), 3);
    ASSERT_EQ(t->childCount(), 60);

    // children in the grid's row order: first the column headers, then the table's cells
    for (int i = 0; i < t->childCount(); ++i) {
        const int col = i % 3, row = i / 3;
        QAccessibleInterface *child = t->child(i);
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(child, cellAt(col, row)) << i;
        EXPECT_EQ(t->indexOfChild(child), i) << i;
        EXPECT_EQ(child->parent(), t) << i;
        if (row == 0) {
            EXPECT_EQ(child->role(), QAccessible::ColumnHeader) << i;
            EXPECT_EQ(child->tableCellInterface(), nullptr) << i;
        } else {
            EXPECT_EQ(child->role(), QAccessible::Cell) << i;
            QAccessibleTableCellInterface *cell = child->tableCellInterface();
            ASSERT_NE(cell, nullptr) << i;
            EXPECT_EQ(cell->rowIndex(), row - 1) << i;
            EXPECT_EQ(cell->columnIndex(), col) << i;
            EXPECT_EQ(cell->table(), t) << i;
            // each cell stands under its column's header
            EXPECT_EQ(cell->columnHeaderCells(), QList<QAccessibleInterface *>{t->child(col)}) << i;
            EXPECT_TRUE(cell->rowHeaderCells().isEmpty()) << i;
        }
        // where the cell is on the screen, and the cell found there
        const QRect onScreen = child->rect();
        EXPECT_EQ(onScreen, QRect(grid->mapToGlobal(grid->cellRect(col, row).topLeft()),
                                  grid->cellRect(col, row).size()))
            << i;
        EXPECT_EQ(t->childAt(onScreen.center().x(), onScreen.center().y()), child) << i;
    }
    EXPECT_EQ(t->child(60), nullptr);
    EXPECT_EQ(tableIface->cellAt(19, 0), nullptr);
    EXPECT_EQ(tableIface->cellAt(0, 3), nullptr);
    EXPECT_EQ(tableIface->cellAt(-1, 0), nullptr);

    EXPECT_EQ(cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("Тип"));
    EXPECT_EQ(tableIface->columnDescription(1), QStringLiteral("Name"));
    EXPECT_EQ(cellAt(2, 0)->text(QAccessible::Name), QString()); // an empty header stays empty
    EXPECT_EQ(cellAt(2, 1)->text(QAccessible::Name), QStringLiteral("да"));
    EXPECT_EQ(cellAt(1, 19)->text(QAccessible::Name), QStringLiteral("last shown"));
    EXPECT_EQ(cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("пусто")); // moving there says so
    for (int i = 0; i < t->childCount(); ++i) {
        const QString name = t->child(i)->text(QAccessible::Name);
        EXPECT_NE(name, QStringLiteral("below the screen")) << i;
        EXPECT_NE(name, QStringLiteral("storage column")) << i;
    }
}

TEST_F(GridAccessibleTest, CurrentCellIsTheSelectedOneAndFocusedWhileTheGridHasTheFocus)
{
    grid->setRow(4);
    const auto states = [this] {
        std::vector<std::string> result;
        for (int row = 0; row < 20; ++row)
            for (int col = 0; col < 3; ++col) {
                const QAccessible::State s = cellAt(col, row)->state();
                EXPECT_TRUE(s.selectable && s.focusable) << cell(col, row);
                if (row > 0) {
                    EXPECT_EQ(s.selected, cellAt(col, row)->tableCellInterface()->isSelected())
                        << cell(col, row);
                }
                if (s.selected || s.focused)
                    result.push_back(cell(col, row) + (s.selected ? " selected" : "") +
                                     (s.focused ? " focused" : ""));
            }
        return result;
    };
    EXPECT_EQ(states(), Log{"0,4 selected focused"});
    EXPECT_EQ(table()->focusChild(), cellAt(0, 4));
    EXPECT_EQ(table()->tableInterface()->selectedCells(), QList<QAccessibleInterface *>{cellAt(0, 4)});
    EXPECT_EQ(table()->tableInterface()->selectedCellCount(), 1);

    focus(other);
    EXPECT_EQ(states(), Log{"0,4 selected"});
    EXPECT_EQ(table()->focusChild(), nullptr);

    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, grid->cellRect(2, 7).center());
    EXPECT_EQ(states(), Log{"2,7 selected focused"});

    // on the header row the current cell is a header: no cell of the table is selected
    QTest::keyClick(grid, Qt::Key_PageUp);
    EXPECT_EQ(states(), Log{"2,0 selected focused"});
    EXPECT_EQ(table()->focusChild(), cellAt(2, 0));
    EXPECT_TRUE(table()->tableInterface()->selectedCells().isEmpty());
    EXPECT_EQ(table()->tableInterface()->selectedCellCount(), 0);
}

// --- the events of each action, among the grid's own ---

struct Action {
    const char *name;
    int startRow; // set by the program before the log starts
    std::function<void(GridAccessibleTest &t)> act;
    Log log;
};

void PrintTo(const Action &a, std::ostream *os)
{
    *os << a.name;
}

class GridAccessibleEvents : public GridAccessibleTest, public ::testing::WithParamInterface<Action> {};

TEST_P(GridAccessibleEvents, RaisesEventsAfterTheMoveAndBeforeTheClick)
{
    const Action &a = GetParam();
    grid->setRow(a.startRow);
    QCoreApplication::processEvents(); // what the set-up raised later is not this case's
    log.clear();

    a.act(*this);

    EXPECT_EQ(log, a.log);
}

using T = GridAccessibleTest;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Grid, GridAccessibleEvents, ::testing::Values(
    Action{"KeyDown", 3, [](T &t) { QTest::keyClick(t.grid, Qt::Key_Down); },
           {"select 0,4", "unselected 0,3", "selected 0,4", "focus 0,4", "click"}},
    Action{"KeyEnd", 3, [](T &t) { QTest::keyClick(t.grid, Qt::Key_End); },
           {"select 2,3", "unselected 0,3", "selected 2,3", "focus 2,3", "click"}},
    Action{"KeyUpOnHeaderMovesNothing", 0, [](T &t) { QTest::keyClick(t.grid, Qt::Key_Up); }, {}},
    Action{"MouseClick", 0,
           [](T &t) { QTest::mouseClick(t.grid, Qt::LeftButton, Qt::NoModifier, t.grid->cellRect(1, 5).center()); },
           {"select 1,5", "unselected 0,0", "selected 1,5", "focus 1,5", "click"}},
    Action{"ClickOnCurrentCellMovesNothing", 2,
           [](T &t) { QTest::mouseClick(t.grid, Qt::LeftButton, Qt::NoModifier, t.grid->cellRect(0, 2).center()); },
           {"select 0,2", "click"}},
    Action{"Wheel", 3, [](T &t) { turnWheel(t.grid, -120); },
           {"select 0,4", "unselected 0,3", "selected 0,4", "focus 0,4", "click"}},
    Action{"ProgramSetsRowWhileTheGridHasTheFocus", 2, [](T &t) { t.grid->setRow(6); },
           {"select 0,6", "unselected 0,2", "selected 0,6", "focus 0,6", "click"}},
    Action{"ProgramSetsRowWhileAnotherControlHasTheFocus", 2,
           [](T &t) { t.focus(t.other); t.grid->setRow(6); },
           {"select 0,6", "unselected 0,2", "selected 0,6", "click"}},
    Action{"RefusedMove", 2,
           [](T &t) { t.refuse = "0,3"; QTest::keyClick(t.grid, Qt::Key_Down); },
           {"select 0,3"}},
    Action{"GridTakesTheFocus", 5,
           [](T &t) {
               t.focus(t.other);
               t.focus(t.grid);
               QCoreApplication::processEvents(); // told once the focus change is complete
           },
           {"focus 0,5"}},
    Action{"GridLosesTheFocusAtOnce", 5,
           [](T &t) {
               t.focus(t.other);
               t.focus(t.grid);
               t.focus(t.other);
               QCoreApplication::processEvents();
           },
           {}},
    Action{"CellWritten", 0, [](T &t) { t.cells.setCell(1, 5, "x"); }, {"name 1,5"}},
    Action{"RowsSwapped", 0,
           [](T &t) {
               t.cells.setCell(0, 1, "a");
               t.cells.setCell(2, 2, "b");
               t.log.clear();
               t.cells.swapRows(1, 2);
           },
           {"name 0,1", "name 2,1", "name 0,2", "name 2,2"}},
    Action{"WritesOffTheScreenRaiseNothing", 0,
           [](T &t) {
               t.cells.setCell(3, 5, "full text");
               t.cells.setCell(0, 20, "row 20");
           },
           {}},
    Action{"WriteWithTheWindowsOwnListener", 0,
           [](T &t) {
               t.cells.setListener([&t](int32_t col, int32_t row) {
                   t.grid->cellChanged(col, row);
                   t.log.push_back("listener " + cell(col, row));
               });
               t.cells.setCell(2, 3, "x");
           },
           {"name 2,3", "listener 2,3"}}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// --- the arrow pair ---

class ArrowsAccessibleTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        host.resize(200, 120);
        spin->setGeometry(10, 10, 41, 65);
        spin->setAccessibleName(QStringLiteral("Переместить пункт"));
        spin->upName = QStringLiteral("Вверх");
        spin->downName = QStringLiteral("Вниз");
        spin->onUpClick = [this](QObject *sender) {
            EXPECT_EQ(sender, spin);
            clicks += 'u';
            if (onUp)
                onUp();
        };
        spin->onDownClick = [this](QObject *) { clicks += 'd'; };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    QAccessibleInterface *arrow(int index) const
    {
        return QAccessible::queryAccessibleInterface(spin)->child(index);
    }
    static void press(QAccessibleInterface *arrow)
    {
        arrow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // Lets the event loop run the queued presses.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QWidget host;
    TSpinButton *spin = new TSpinButton(&host);
    std::string clicks;
    std::function<void()> onUp;
    FakeDialogs dialogs;
};

TEST_F(ArrowsAccessibleTest, AreTwoNamedPushButtonsWithAPressAction)
{
    QAccessibleInterface *pair = QAccessible::queryAccessibleInterface(spin);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->role(), QAccessible::Grouping);
    EXPECT_EQ(pair->text(QAccessible::Name), QStringLiteral("Переместить пункт"));
    ASSERT_EQ(pair->childCount(), 2);
    const struct {
        QString name;
        QRect area;
    } expected[] = {{QStringLiteral("Вверх"), spin->upRect()}, {QStringLiteral("Вниз"), spin->downRect()}};
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface *a = arrow(i);
        ASSERT_NE(a, nullptr) << i;
        EXPECT_EQ(a->role(), QAccessible::PushButton) << i;
        EXPECT_EQ(a->text(QAccessible::Name), expected[i].name) << i;
        EXPECT_EQ(a->parent(), pair) << i;
        EXPECT_EQ(pair->indexOfChild(a), i) << i;
        EXPECT_EQ(a->rect(), QRect(spin->mapToGlobal(expected[i].area.topLeft()), expected[i].area.size()))
            << i;
        const QPoint inside = a->rect().center();
        EXPECT_EQ(pair->childAt(inside.x(), inside.y()), a) << i;
        EXPECT_FALSE(a->state().invisible) << i;
        ASSERT_NE(a->actionInterface(), nullptr) << i;
        EXPECT_EQ(a->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()})
            << i;
    }
    spin->hide();
    EXPECT_TRUE(arrow(0)->state().invisible);
}

TEST_F(ArrowsAccessibleTest, PressActionsClickTheirArrowOnceTheCallerHasReturned)
{
    press(arrow(0));
    EXPECT_EQ(clicks, ""); // a handler may open a modal box: the screen reader must not wait for it
    settle();
    EXPECT_EQ(clicks, "u");
    press(arrow(1));
    press(arrow(0));
    settle();
    EXPECT_EQ(clicks, "udu");
}

TEST_F(ArrowsAccessibleTest, PressActionDoesNothingWhileAClickRuns)
{
    // a press that comes while the handler waits in an event loop (a modal box, say)
    onUp = [this] {
        if (clicks.size() == 1) {
            press(arrow(0));
            press(arrow(1));
            settle();
        }
    };
    press(arrow(0));
    settle();
    EXPECT_EQ(clicks, "u");
    press(arrow(0));
    settle();
    EXPECT_EQ(clicks, "uu");
}

TEST_F(ArrowsAccessibleTest, ExceptionFromAPressedArrowGoesToTheErrorBox)
{
    onUp = [] { throw std::runtime_error("move failed"); };
    press(arrow(0));
    settle();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Внутренняя ошибка программы."));
    // the guard is down again
    onUp = nullptr;
    press(arrow(0));
    settle();
    EXPECT_EQ(clicks, "uu");
}

TEST_F(ArrowsAccessibleTest, PressOnADestroyedPairIsDropped)
{
    press(arrow(0));
    delete spin;
    settle();
    EXPECT_EQ(clicks, "");
}

// --- the edit field of a drop-down box ---

// The box is the focus proxy of its edit field, which therefore reports the focus while the box
// has it. The focus events name the box, so a screen reader must be told apart that the field
// lost the focus with the box.
class BoxEditFocusTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        host.resize(300, 100);
        box->setGeometry(10, 10, 185, 21);
        other->setGeometry(10, 40, 100, 21);
        box->setItemsBytes({toCp1251(QStringLiteral("да")), toCp1251(QStringLiteral("нет"))});
        box->setItemIndex(0);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return other->hasFocus(); }, 1000));
        setAccessibleEventSink([this](QAccessibleEvent *event) { record(event); });
    }
    void TearDown() override { setAccessibleEventSink(nullptr); }

    QAccessibleInterface *edit() const { return QAccessible::queryAccessibleInterface(box->lineEdit()); }

    // A change of the focused state, as "<who> focused on|off" with the state the object reports
    // as the screen reader receives the change.
    void record(QAccessibleEvent *event)
    {
        QAccessibleInterface *iface = event->accessibleInterface();
        if (!iface || event->type() != QAccessible::StateChanged ||
            !static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().focused)
            return;
        const QObject *object = iface->object();
        const std::string who = object == box->lineEdit() ? "edit" : object == box ? "box" : "other";
        log.push_back(who + " focused " + (iface->state().focused ? "on" : "off"));
    }

    QWidget host;
    TComboBox *box = new TComboBox(&host);
    QLineEdit *other = new QLineEdit(&host);
    QWidget elsewhere; // another window of the program
    Log log;
};

struct FocusLeaves {
    const char *name;
    std::function<void(BoxEditFocusTest &t)> leave;
};

void PrintTo(const FocusLeaves &c, std::ostream *os)
{
    *os << c.name;
}

class BoxEditLosesTheFocus : public BoxEditFocusTest, public ::testing::WithParamInterface<FocusLeaves> {};

TEST_P(BoxEditLosesTheFocus, EditIsToldUnfocusedOnce)
{
    box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([this] { return box->hasFocus(); }, 1000));
    QTest::keyClick(box, Qt::Key_Down); // the user changes the box with the keys
    ASSERT_EQ(box->itemIndex(), 1);
    EXPECT_TRUE(edit()->state().focused);
    // the box's own focus event tells of the box: nothing more while it takes the focus, nor for
    // the one-line edit that lost it
    EXPECT_EQ(log, Log{});

    GetParam().leave(*this);
    QCoreApplication::processEvents();

    EXPECT_FALSE(box->hasFocus());
    EXPECT_FALSE(edit()->state().focused);
    EXPECT_EQ(log, Log{"edit focused off"});
}

using B = BoxEditFocusTest;

// clang-format off
INSTANTIATE_TEST_SUITE_P(ComboBox, BoxEditLosesTheFocus, ::testing::Values(
    FocusLeaves{"Tab", [](B &t) { QTest::keyClick(t.box, Qt::Key_Tab); }},
    FocusLeaves{"ShiftTab", [](B &t) { QTest::keyClick(t.box, Qt::Key_Tab, Qt::ShiftModifier); }},
    FocusLeaves{"Click", [](B &t) { QTest::mouseClick(t.other, Qt::LeftButton); }},
    FocusLeaves{"AnotherWindow",
                [](B &t) {
                    t.elsewhere.show();
                    t.elsewhere.activateWindow();
                    ASSERT_TRUE(QTest::qWaitForWindowActive(&t.elsewhere));
                }}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

} // namespace
