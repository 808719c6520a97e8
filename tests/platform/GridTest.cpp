// The string grid: which user actions and program calls raise the select, click and double-click
// events, in what order, and where the current cell ends up.
#include "FakeDialogs.h"
#include "GridHost.h"
#include "Grids.h"
#include "UserInput.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Sends mouse, key and wheel events to the grid that GridHost supplies and checks what it paints
// and which handlers it calls. SetUp installs handlers that write one line per event to log, such
// as "select 1,3 from 0,0", then shows the window and gives the grid focus. The painting tests
// read pixels from a grabbed image, and one of them makes the draw handler throw. The
// GridSelection table then pairs each user or program action with the exact log and final cell
// expected.
class GridTest : public ::testing::Test, public GridHost {
  public:
    void SetUp() override
    {
        // each event notes the cell it names and the current cell when it is raised
        grid->onSelectCell = [this](int col, int row, bool &canSelect) {
            // The "from" part reads the current cell while the handler runs, so it shows that the
            // question comes before the move: "select 1,3 from 0,0" means the grid was still on
            // 0,0.
            log.push_back("select " + cell(col, row) + " from " + cell(grid->col(), grid->row()));
            canSelect = true;
        };
        grid->onClick = [this](QObject *) { log.push_back("click at " + cell(grid->col(), grid->row())); };
        grid->onDblClick = [this](QObject *) {
            log.push_back("dblclick at " + cell(grid->col(), grid->row()));
        };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        grid->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return grid->hasFocus(); }, 1000));
    }

    static std::string cell(int col, int row) { return std::to_string(col) + "," + std::to_string(row); }
    // In the grid's own coordinates, as QTest expects for mouse positions. Public because the
    // table's lambdas call it from outside the class.
    QPoint centre(int col, int row) const { return grid->cellRect(col, row).center(); }

    Log log;
};

// --- painting ---

TEST_F(GridTest, LinesFollowEachColumnAndRow)
{
    const QImage image = grid->grab().toImage();
    const QColor line(192, 192, 192);
    for (const auto &[col, row] : {std::pair{0, 0}, {1, 5}, {2, 19}}) {
        const QRect r = grid->cellRect(col, row);
        // QRect::right() and bottom() name the last pixel inside the rectangle, so + 1 is the
        // line: a cell from x 0 with width 10 has right() 9 and its line at x 10.
        EXPECT_EQ(image.pixelColor(r.right() + 1, r.center().y()), line) << cell(col, row) << " right";
        EXPECT_EQ(image.pixelColor(r.center().x(), r.bottom() + 1), line) << cell(col, row) << " below";
        EXPECT_NE(image.pixelColor(r.center()), line) << cell(col, row) << " inside";
    }
}

TEST_F(GridTest, DrawCellCanvasStaysInsideItsCell)
{
    const QColor paint(255, 0, 0);
    grid->onDrawCell = [this, paint](int col, int row, const QRect &, TGridDrawState) {
        if (col == 1 && row == 3) {
            grid->canvas()->brushColor = paint;
            grid->canvas()->fillRect(grid->rect()); // far beyond the cell
        }
    };
    grid->invalidateCell(1, 3);
    const QImage image = grid->grab().toImage();
    const QRect drawn = grid->cellRect(1, 3);
    EXPECT_EQ(image.pixelColor(drawn.topLeft()), paint);
    EXPECT_EQ(image.pixelColor(drawn.bottomRight()), paint);
    // One pixel above, one pixel to the right, then the cells below and to the left: the clip has
    // to hold on each side.
    for (const QPoint outside : {drawn.topLeft() - QPoint(0, 1), drawn.bottomRight() + QPoint(1, 0),
                                 grid->cellRect(1, 4).center(), grid->cellRect(0, 3).center()})
        EXPECT_NE(image.pixelColor(outside), paint) << outside.x() << "," << outside.y();
}

// Notes, for each message box, whether the grid was in its paint event when the box was asked for.
class PaintWatchingDialogs : public FakeDialogs {
  public:
    explicit PaintWatchingDialogs(const QWidget *grid) : m_grid(grid) {}
    QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons) override
    {
        // Qt keeps this attribute set while the widget's paint event runs. It is noted before the
        // call to the base class, so the answer describes the moment the box was asked for.
        inPaint.push_back(m_grid->testAttribute(Qt::WA_WState_InPaintEvent));
        return FakeDialogs::message(parent, icon, title, text, buttons);
    }
    std::vector<bool> inPaint;

  private:
    const QWidget *m_grid;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        // False passes the event on, so the widget still paints.
        return false;
    }
};

TEST_F(GridTest, FailingDrawCellShowsOneErrorBoxPerPaintOnceThePaintIsOver)
{
    PaintWatchingDialogs dialogs(grid);
    setApplicationTitle(QStringLiteral("Quenlo by Kelmoth"));
    const QColor paint(255, 0, 0);
    // every cell's handler fails but the last one's, which paints its cell
    grid->onDrawCell = [this, paint](int col, int row, const QRect &rect, TGridDrawState) {
        if (col != 2 || row != 19)
            throw std::runtime_error("cannot draw");
        grid->canvas()->brushColor = paint;
        grid->canvas()->fillRect(rect);
    };
    QCoreApplication::processEvents(); // the paints the window still owes go first
    PaintCounter counter(grid);
    // The second round shows that a report is made afresh for each paint and not just for the
    // first failure.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const QImage image = grid->grab().toImage();
        // the paint went on past the failing cells
        EXPECT_EQ(image.pixelColor(grid->cellRect(2, 19).center()), paint);
        // The box comes from the event loop after the paint has returned, so it has to be waited
        // for. The count is a lower bound, since the window system may add paints of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.messages.size() >= size_t(round); }, 1000));
        QCoreApplication::processEvents();
        EXPECT_GE(counter.paints, round);
        // Many cells throw in each paint, up to 59 of the 60 in a 3 by 20 grid, yet the paint
        // accounts for one box.
        EXPECT_EQ(dialogs.messages.size(), size_t(counter.paints));
    }
    // Comparing whole vectors also checks that inPaint holds one note per message.
    EXPECT_EQ(dialogs.inPaint, std::vector<bool>(dialogs.messages.size(), false)) << "a box inside a paint";
    for (const auto &m : dialogs.messages) {
        EXPECT_EQ(m.icon, QMessageBox::Critical);
        EXPECT_EQ(m.title, QStringLiteral("Quenlo by Kelmoth"));
        EXPECT_EQ(m.text, QStringLiteral("Внутренняя ошибка программы."));
        EXPECT_EQ(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
}

// --- event order per action ---

struct Selection {
    const char *name;
    int startRow; // set by the program before the log starts
    std::function<void(GridTest &t, TStringGrid *g)> act;
    // The complete log in order; empty means that nothing may be raised. A wheel turn of -240 from
    // row 3 counts as two steps, each with its own select and click: 0,4 first, then 0,5. Two
    // turns of -60 add up to one step.
    Log events;
    int col, row; // current cell afterwards
};

void PrintTo(const Selection &c, std::ostream *os)
{
    *os << c.name;
}

class GridSelection : public GridTest, public ::testing::WithParamInterface<Selection> {};

TEST_P(GridSelection, RaisesEventsInOrder)
{
    const Selection &c = GetParam();
    grid->setRow(c.startRow);
    // setRow raises select and click itself when the row changes, so the log is emptied to leave
    // only what act causes.
    log.clear();

    c.act(*this, grid);

    EXPECT_EQ(log, c.events);
    EXPECT_EQ(grid->col(), c.col);
    EXPECT_EQ(grid->row(), c.row);
}

using T = GridTest;
using S = TStringGrid;

// Leaves the button down: the select comes with the press and the click only with a release, so a
// drag can start from here.
void press(T &t, S *g, int col, int row)
{
    QTest::mousePress(g, Qt::LeftButton, Qt::NoModifier, t.centre(col, row));
}

// Sends the keys one by one with the same modifiers, and the events of each are logged before the
// next: End then Home from 0,4 goes to 2,4 and back, with four log lines.
void keys(S *g, std::initializer_list<Qt::Key> list, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    for (Qt::Key key : list)
        QTest::keyClick(g, key, mods);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Grid, GridSelection, ::testing::Values(
    Selection{"PressSelectsOnly", 0,
              [](T &t, S *g) { press(t, g, 1, 3); },
              {"select 1,3 from 0,0"}, 1, 3},
    Selection{"ClickSelectsThenClicks", 0,
              [](T &t, S *g) { QTest::mouseClick(g, Qt::LeftButton, Qt::NoModifier, t.centre(2, 4)); },
              {"select 2,4 from 0,0", "click at 2,4"}, 2, 4},
    Selection{"ClickOnCurrentCell", 2,
              [](T &t, S *g) { QTest::mouseClick(g, Qt::LeftButton, Qt::NoModifier, t.centre(0, 2)); },
              {"select 0,2 from 0,2", "click at 0,2"}, 0, 2},
    Selection{"ClickOnLastRow", 0,
              [](T &t, S *g) { QTest::mouseClick(g, Qt::LeftButton, Qt::NoModifier, t.centre(1, 19)); },
              {"select 1,19 from 0,0", "click at 1,19"}, 1, 19},
    Selection{"RightButtonDoesNothing", 0,
              [](T &t, S *g) { QTest::mouseClick(g, Qt::RightButton, Qt::NoModifier, t.centre(1, 3)); },
              {}, 0, 0},
    Selection{"DragSelectsEachNewCell", 0,
              [](T &t, S *g) {
                                    press(t, g, 0, 2);
                  // Five pixels aside stays in cell 0,2, and a move inside the current cell logs
                  // nothing.
                  QTest::mouseMove(g, t.centre(0, 2) + QPoint(5, 0));  // same cell
                  QTest::mouseMove(g, t.centre(0, 3));
                  QTest::mouseMove(g, t.centre(1, 3));
                  // Row 4 is skipped because no move event lands in it; select names only the cell
                  // under the pointer.
                  QTest::mouseMove(g, t.centre(1, 5));
                  QTest::mouseRelease(g, Qt::LeftButton, Qt::NoModifier, t.centre(1, 5));
              },
              {"select 0,2 from 0,0", "select 0,3 from 0,2", "select 1,3 from 0,3", "select 1,5 from 1,3",
               "click at 1,5"}, 1, 5},
    Selection{"MoveWithoutButtonSelectsNothing", 0,
              [](T &t, S *g) { QTest::mouseMove(g, t.centre(1, 6)); },
              {}, 0, 0},
    Selection{"DoubleClick", 0,
              [](T &t, S *g) {
                  const QPoint at = t.centre(1, 2);
                  QTest::mouseClick(g, Qt::LeftButton, Qt::NoModifier, at);
                  // Stands for the second press and logs just the dblclick; neither it nor the
                  // release after it adds a select or a second click.
                  QTest::mouseDClick(g, Qt::LeftButton, Qt::NoModifier, at);
                  QTest::mouseRelease(g, Qt::LeftButton, Qt::NoModifier, at);
              },
              {"select 1,2 from 0,0", "click at 1,2", "dblclick at 1,2"}, 1, 2},
    Selection{"KeyDown", 3, [](T &, S *g) { keys(g, {Qt::Key_Down}); },
              {"select 0,4 from 0,3", "click at 0,4"}, 0, 4},
    Selection{"KeyUpTwice", 3, [](T &, S *g) { keys(g, {Qt::Key_Up, Qt::Key_Up}); },
              {"select 0,2 from 0,3", "click at 0,2", "select 0,1 from 0,2", "click at 0,1"}, 0, 1},
    Selection{"KeyUpOnHeader", 0, [](T &, S *g) { keys(g, {Qt::Key_Up}); }, {}, 0, 0},
    Selection{"KeyDownOnLastRow", 19, [](T &, S *g) { keys(g, {Qt::Key_Down}); }, {}, 0, 19},
    Selection{"KeyRightThenLeft", 2, [](T &, S *g) { keys(g, {Qt::Key_Right, Qt::Key_Left}); },
              {"select 1,2 from 0,2", "click at 1,2", "select 0,2 from 1,2", "click at 0,2"}, 0, 2},
    Selection{"KeyLeftOnFirstColumn", 2, [](T &, S *g) { keys(g, {Qt::Key_Left}); }, {}, 0, 2},
    Selection{"PageDown", 3, [](T &, S *g) { keys(g, {Qt::Key_PageDown}); },
              {"select 0,19 from 0,3", "click at 0,19"}, 0, 19},
    Selection{"PageUp", 7, [](T &, S *g) { keys(g, {Qt::Key_PageUp}); },
              {"select 0,0 from 0,7", "click at 0,0"}, 0, 0},
    Selection{"EndThenHome", 4, [](T &, S *g) { keys(g, {Qt::Key_End, Qt::Key_Home}); },
              {"select 2,4 from 0,4", "click at 2,4", "select 0,4 from 2,4", "click at 0,4"}, 0, 4},
    Selection{"CtrlEnd", 4, [](T &, S *g) { keys(g, {Qt::Key_End}, Qt::ControlModifier); },
              {"select 2,19 from 0,4", "click at 2,19"}, 2, 19},
    Selection{"TabLeavesTheGrid", 4,
              [](T &t, S *g) {
                  keys(g, {Qt::Key_Tab});
                  EXPECT_TRUE(t.other->hasFocus());
              },
              {}, 0, 4},
    Selection{"WheelTowardsUser", 3, [](T &, S *g) { turnWheel(g, -120); },
              {"select 0,4 from 0,3", "click at 0,4"}, 0, 4},
    Selection{"WheelAwayFromUser", 3, [](T &, S *g) { turnWheel(g, 120); },
              {"select 0,2 from 0,3", "click at 0,2"}, 0, 2},
    Selection{"WheelTwoNotchesAtOnce", 3, [](T &, S *g) { turnWheel(g, -240); },
              {"select 0,4 from 0,3", "click at 0,4", "select 0,5 from 0,4", "click at 0,5"}, 0, 5},
    Selection{"WheelHalfNotchesAddUp", 3, [](T &, S *g) { turnWheel(g, -60); turnWheel(g, -60); },
              {"select 0,4 from 0,3", "click at 0,4"}, 0, 4},
    Selection{"WheelAwayOnHeader", 0, [](T &, S *g) { turnWheel(g, 120); }, {}, 0, 0},
    Selection{"WheelWithoutFocus", 3,
              [](T &t, S *g) {
                  auto *edit = t.other;
                  edit->setFocus();
                  ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }, 1000));
                  // The same turn that moves a focused grid from row 3 to row 4.
                  turnWheel(g, -120);
              },
              {}, 0, 3},
    Selection{"ProgramSetsRow", 2, [](T &, S *g) { g->setRow(6); },
              {"select 0,6 from 0,2", "click at 0,6"}, 0, 6},
    Selection{"ProgramSetsCurrentRow", 2, [](T &, S *g) { g->setRow(2); }, {}, 0, 2}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

} // namespace
