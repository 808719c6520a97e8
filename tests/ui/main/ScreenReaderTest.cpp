// What a screen reader is told as the main window is worked from the keyboard: the column headers
// of each cell, what each list command did, the arrow pair's focused arrow, the memo's caret after
// a load, and the context menu key.
#include "Accessible.h"
#include "FullText.h"
#include "MainWindowFixture.h"
#include "Vocabulary.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <functional>

namespace {

using Log = std::vector<std::string>;

using sample::First;
using sample::Second;
using sample::Third;

class ScreenReaderTest : public MainWindowFixture {
  public:
    ScreenReaderTest()
    {
        // what the screen reader is told: the focus, and what is announced
        setAccessibleEventSink([this](QAccessibleEvent *event) {
            QAccessibleInterface *iface = event->accessibleInterface();
            if (!iface)
                return;
            const std::string name = iface->text(QAccessible::Name).toStdString();
            if (event->type() == QAccessible::Focus)
                told.push_back("focus " + name);
            else if (event->type() == QAccessible::ObjectShow && iface->role() == QAccessible::Notification)
                told.push_back(name);
        });
    }
    ~ScreenReaderTest() override { setAccessibleEventSink(nullptr); }

    void press(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(widget, key, modifiers);
    }
    // The focus, then what the test did, with only what that told the screen reader in the log.
    void start(QWidget *focusOn)
    {
        focus(focusOn);
        QCoreApplication::processEvents();
        told.clear();
    }

    Log told;
};

TEST_F(ScreenReaderTest, EachCellStandsUnderItsColumnsHeader)
{
    putItems({First, Second});
    QAccessibleTableInterface *table =
        QAccessible::queryAccessibleInterface(form.StringGrid1)->tableInterface();
    const char *const headers[] = {"Тип", "Краткий пункт", "Сделано"};
    for (int row = 0; row < table->rowCount(); ++row)
        for (int col = 0; col < 3; ++col) {
            const QList<QAccessibleInterface *> header =
                table->cellAt(row, col)->tableCellInterface()->columnHeaderCells();
            ASSERT_EQ(header.size(), 1) << row << "," << col;
            EXPECT_EQ(header[0]->text(QAccessible::Name).toStdString(), headers[col]) << row << "," << col;
            EXPECT_EQ(header[0]->role(), QAccessible::ColumnHeader);
        }
    EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("Первый"));
    EXPECT_EQ(table->cellAt(2, 1)->text(QAccessible::Name), QStringLiteral("пусто"));
}

// --- what each command tells ---

struct Command {
    const char *name;
    int selectRow;                          // clicked before the focus moves
    std::function<QWidget *(TForm1 &)> key; // the control that takes the focus and Space
    Log told;
};

void PrintTo(const Command &c, std::ostream *os)
{
    *os << c.name;
}

class CommandsTold : public ScreenReaderTest, public ::testing::WithParamInterface<Command> {};

TEST_P(CommandsTold, SpaceOnTheControlTellsWhatChanged)
{
    const Command &c = GetParam();
    putItems({First, Second, Third});
    clickCell(0, c.selectRow);
    QWidget *control = c.key(form);
    start(control);

    press(control, Qt::Key_Space);
    QCoreApplication::processEvents();

    EXPECT_EQ(told, c.told);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(MainWindow, CommandsTold, ::testing::Values(
    Command{"Add", 2, [](TForm1 &f) { return f.Button1; },
            {"Добавлен пункт Второй, строка 4"}},
    Command{"DeleteTellsWhatMovedUp", 2, [](TForm1 &f) { return f.Button5; },
            {"Удалён пункт Второй; Третий, строка 2"}},
    Command{"DeleteLastLeavesAnEmptyRow", 3, [](TForm1 &f) { return f.Button5; },
            {"Удалён пункт Третий; строка 3 пуста"}},
    Command{"DeleteOnTheHeader", 0, [](TForm1 &f) { return f.Button5; },
            {"Нечего удалять"}},
    Command{"ClearList", 1, [](TForm1 &f) { return f.Button7; },
            {"Список пуст"}},
    Command{"UpArrowMovesUp", 2, [](TForm1 &f) { return f.SpinButton1; },
            {"Второй, строка 1"}},
    Command{"UpArrowOnTheFirstItem", 1, [](TForm1 &f) { return f.SpinButton1; },
            {"Пункт не перемещён"}}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ScreenReaderTest, ArrowPairFocusesAnArrowThatTheKeysWorkOn)
{
    putItems({First, Second, Third});
    clickCell(1, 2);
    focus(form.SpinButton1);
    QCoreApplication::processEvents(); // told once the focus change is complete
    told.clear();
    form.SpinButton1->clearFocus();
    focus(form.SpinButton1);
    QCoreApplication::processEvents();
    EXPECT_EQ(told, Log{"focus Вверх"});
    QAccessibleInterface *pair = QAccessible::queryAccessibleInterface(form.SpinButton1);
    EXPECT_EQ(pair->focusChild(), pair->child(0));
    EXPECT_TRUE(pair->child(0)->state().focused);
    EXPECT_TRUE(pair->child(0)->state().focusable);
    EXPECT_FALSE(pair->child(1)->state().focused);
    EXPECT_FALSE(pair->child(0)->text(QAccessible::Description).isEmpty()); // how to use it

    told.clear();
    press(form.SpinButton1, Qt::Key_Right);
    press(form.SpinButton1, Qt::Key_Space); // the down arrow now
    press(form.SpinButton1, Qt::Key_Enter);
    press(form.SpinButton1, Qt::Key_Left);
    press(form.SpinButton1, Qt::Key_Return); // the up arrow again
    press(form.SpinButton1, Qt::Key_Down);   // clicks down, and the down arrow is the key arrow
    EXPECT_EQ(told, (Log{"focus Вниз", "Второй, строка 3", "Пункт не перемещён", "focus Вверх",
                         "Второй, строка 2", "focus Вниз", "Второй, строка 3"}));
    EXPECT_EQ(items(1, 3), (std::vector<Item>{First, Third, Second}));
    EXPECT_EQ(pair->focusChild(), pair->child(1));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ScreenReaderTest, MemoCaretStandsAtTheStartAfterALoad)
{
    putItems(
        {First,
         {words::TypeFix, cp("Длинный"), words::DoneNo, cp("a") + LineSeparator + cp("b") + LineSeparator}});
    for (const int row : {2, 1}) {
        clickCell(1, row);
        EXPECT_FALSE(form.Memo1->toPlainText().isEmpty()) << row;
        EXPECT_EQ(form.Memo1->textCursor().position(), 0) << row;
    }
    // typing goes where the caret stands
    focus(form.Memo1);
    QTest::keyClick(form.Memo1, Qt::Key_X);
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("xодин\n"));
}

TEST_F(ScreenReaderTest, ShiftF10OpensTheFocusedFieldsContextMenu)
{
    for (QWidget *field : std::initializer_list<QWidget *>{form.Edit1, form.ComboBox1, form.Memo1}) {
        focus(field);
        QTest::keyClick(field, Qt::Key_F10, Qt::ShiftModifier);
        ASSERT_TRUE(
            QTest::qWaitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }, 2000))
            << field->objectName().toStdString();
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        EXPECT_FALSE(menu->actions().isEmpty());
        menu->close();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 2000));
    }
    // the table has no context menu
    focus(form.StringGrid1);
    QTest::keyClick(form.StringGrid1, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace
