// The main window at start and close, its controls' hints, its table painting, and the default
// error box.
#include "DataFile.h"
#include "ErrorBox.h"
#include "Errors.h"
#include "FullText.h"
#include "LayoutChecks.h"
#include "MainWindowFixture.h"
#include "Packing.h"
#include "Store.h"
#include "StoreFiles.h"
#include "Vocabulary.h"

#include <QAccessible>
#include <QImage>
#include <QProcess>
#include <QToolTip>

#include <csignal>
#include <filesystem>

namespace {

// The window of a first start in an empty folder; tests of other starts prepare the folder and
// open a window there.
using MainWindowTest = MainWindowFixture;

// The fixture declares its folder and the fake dialogs before the form, so both exist when the
// window is constructed and a message shown at start would be recorded.
TEST_F(MainWindowTest, FirstStartShowsHeaderDefaultsAndOnlyTheVisibleCommands)
{
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Quenlo v1.0 [rc1] by Kelmoth"));
    EXPECT_EQ(form.size(), QSize(668, 389));
    // Equal limits are what keeps the window from being resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(dialogs.messages.empty());

    ItemTable &cells = form.cells();
    EXPECT_EQ(cells.cell(ColType, 0), words::HeaderType);
    EXPECT_EQ(cells.cell(ColName, 0), words::HeaderName);
    EXPECT_EQ(cells.cell(ColDone, 0), words::HeaderDone);
    // The header is the one row the table holds at first, and NextRow 1 points to the row right
    // behind it.
    EXPECT_EQ(cells.storedRows(), 1);
    EXPECT_EQ(form.list().NextRow, 1);
    EXPECT_EQ(form.SelectedRow, 0);
    EXPECT_EQ(form.StringGrid1->colCount(), 3);
    EXPECT_EQ(form.StringGrid1->rowCount(), 20);
    EXPECT_EQ(form.StringGrid1->colWidth(0), 80);
    EXPECT_EQ(form.StringGrid1->colWidth(1), 200);
    EXPECT_EQ(form.StringGrid1->colWidth(2), 50);
    EXPECT_EQ(form.StringGrid1->row(), 0);
    EXPECT_EQ(form.StringGrid1->col(), 0);

    EXPECT_EQ(form.Edit1->text(), QStringLiteral("Короткое имя пункта"));
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("добавление"));
    // The index counts from 0, so 1 is the second entry; the done box starts on its second entry
    // too.
    EXPECT_EQ(form.ComboBox1->itemIndex(), 1);
    EXPECT_EQ(form.ComboBox2->currentText(), QStringLiteral("нет"));
    EXPECT_EQ(form.ComboBox2->itemIndex(), 1);
    EXPECT_EQ(form.Memo1->lineBytes(),
              std::vector<std::string>{toCp1251(QStringLiteral("Введите полное описание записи"))});
    EXPECT_EQ(QApplication::focusWidget(), form.StringGrid1);

    // Gathers the buttons the user can see instead of testing known ones, so a button that becomes
    // visible by mistake fails the comparison.
    QStringList visibleButtons;
    for (QPushButton *button : form.findChildren<QPushButton *>())
        if (button->isVisible())
            visibleButtons << button->text();
    // findChildren follows the order of the form's children; sorting makes the comparison
    // independent of it, and the expected texts are written in sorted order.
    visibleButtons.sort();
    EXPECT_EQ(visibleButtons, (QStringList{QStringLiteral("Добавить"), QStringLiteral("Очищение списка"),
                                           QStringLiteral("Удалить")}));
    EXPECT_TRUE(form.SpinButton1->isVisible());
    // These buttons exist but are hidden in their own right: isHidden tells that apart from a
    // widget that is invisible because its parent is.
    for (TButton *button : {form.Button3, form.Button4, form.Button6, form.Button8})
        EXPECT_TRUE(button->isHidden()) << button->objectName().toStdString();
    EXPECT_FALSE(form.Button6->isEnabled());
}

// Looks each control up by its object name, so these names are part of what the test fixes, and
// hands them all to the shared layout check.
TEST_F(MainWindowTest, EveryControlIsWholeInsideTheWindowAndApartFromTheOthers)
{
    std::vector<QWidget *> controls;
    for (const char *name :
         {"StringGrid1", "Label1", "Edit1", "Label2", "ComboBox1", "Label3", "ComboBox2", "Label4", "Memo1",
          "SpinButton1", "Button1", "Button5", "Button7", "Button8", "Button3", "Button4", "Button6"}) {
        auto *widget = form.findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        controls.push_back(widget);
    }
    expectLaidOutForTheUser(form, controls);
    // the table shows its header and 19 rows whole, and its three columns side by side
    TStringGrid *grid = form.StringGrid1;
    // The first cell of the header united with the last cell of the bottom row spans all cells, so
    // a single containment check covers the whole table.
    EXPECT_TRUE(
        grid->contentsRect().contains(grid->cellRect(0, 0).united(grid->cellRect(2, grid->rowCount() - 1))));
}

// Sends the event that a resting pointer would cause and reads the tip that appears, then asks the
// accessibility interface whether the hint has leaked into what is spoken.
TEST_F(MainWindowTest, PointerRestingOnAControlShowsWhatItDoesButScreenReadersSpeakNone)
{
    // each control, and a word its hint holds
    const struct {
        // The object name by which the control is found in the form.
        const char *control;
        const char *word;
    } hints[] = {{"Edit1", "«Добавить»"},    {"ComboBox1", "«отменено»"},      {"ComboBox2", "сразу"},
                 {"Memo1", "по мере ввода"}, {"Button1", "строку заголовков"}, {"Button5", "Удаляет"},
                 {"Button7", "без вопроса"}, {"SpinButton1", "вверх или вниз"}};
    for (const auto &h : hints) {
        auto *control = form.findChild<QWidget *>(QString::fromLatin1(h.control));
        ASSERT_NE(control, nullptr) << h.control;
        // the pointer rests on the control's middle: on a box, its edit field; on the memo, its text area
        QWidget *under = control->childAt(control->rect().center());
        // childAt gives null where no child covers the point; the control itself then receives the
        // event, as it would from a real pointer.
        QWidget *target = under ? under : control;
        // The event needs the position in the target's own coordinates, which differ from the
        // control's when an inner widget lies under the pointer.
        const QPoint pos = target->mapFrom(control, control->rect().center());
        // no tip is up before: the one shown can only be this control's (a hidden tip stays up a
        // moment, and the next one would take its place with that control's text)
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); })) << h.control;
        QHelpEvent rest(QEvent::ToolTip, pos, target->mapToGlobal(pos));
        // sendEvent delivers the event before it returns, so the tip can be checked on the next
        // lines without waiting.
        QApplication::sendEvent(target, &rest);

        EXPECT_TRUE(QToolTip::isVisible()) << h.control;
        EXPECT_TRUE(QToolTip::text().contains(QString::fromUtf8(h.word)))
            << h.control << ": " << QToolTip::text().toStdString();
        // the name and description a screen reader speaks on focus stay as they were
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
        EXPECT_EQ(iface->text(QAccessible::Description), QString()) << h.control;
        // The name must not contain the text of the tip that is showing at this moment, so this
        // has to run before the tip is hidden.
        EXPECT_FALSE(iface->text(QAccessible::Name).contains(QToolTip::text())) << h.control;
        QToolTip::hideText();
    }
}

// Follows a list once through the store: written by the test, loaded by a new window, changed
// there, and read back after the close.
TEST_F(MainWindowTest, StartShowsTheStoredListAndCloseWritesItBack)
{
    const std::vector<Item> items = {
        {words::TypeFix, "first", words::DoneYes, "a" + LineSeparator + "b" + LineSeparator},
        {words::TypeAddition, "second", words::DoneNo, "c" + LineSeparator},
    };
    // The store must be in place before openWindow, because the list is loaded while the window
    // starts.
    writeStore(items);
    auto window = openWindow();
    EXPECT_TRUE(dialogs.messages.empty());
    // Two items fill rows 1 and 2, so the next row is 3.
    EXPECT_EQ(window->list().NextRow, 3);
    EXPECT_EQ(window->cells().cell(ColName, 1), "first");
    EXPECT_EQ(window->cells().cell(ColText, 1), "a" + LineSeparator + "b" + LineSeparator);
    EXPECT_EQ(window->cells().cell(ColDone, 2), words::DoneNo);
    // The work file marks a running window: it is there after the start and gone after a
    // successful close.
    EXPECT_TRUE(fileExists(WorkFileName));

    // Changed straight in the table, without the fields, so the renamed item in the store can come
    // only from what the close wrote.
    window->cells().setCell(ColName, 2, "renamed");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(fileExists(WorkFileName));
    std::vector<Item> expected = items;
    expected[1].name = "renamed";
    EXPECT_EQ(readStore(), expected);
}

// A close that cannot store the list must be refused, or the user's items would be lost with the
// window. The same window is closed twice, first with the store's place blocked and then with it
// free.
TEST_F(MainWindowTest, FailedCloseShowsTheErrorAndKeepsTheWindowAndList)
{
    // a folder in the store's place cannot be replaced by the packed list
    std::filesystem::create_directories(std::string(StoreFileName) + "/keep");
    auto window = openWindow();
    // A list of one item made by hand: the cells of row 1 alone do not count as an item until
    // NextRow is moved to 2.
    window->cells().setCell(ColType, 1, words::TypeFix);
    window->cells().setCell(ColName, 1, "kept");
    window->list().NextRow = 2;

    // close() returns false when the window has refused the close event.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    // Exactly one message by now means that the start showed none and that the failed close
    // reported its error once.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.messages[0].title, applicationTitle());
    EXPECT_EQ(dialogs.messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(window->cells().cell(ColName, 1), "kept");
    EXPECT_EQ(window->list().NextRow, 2);

    // once the way is clear, the same window closes and stores its list
    std::filesystem::remove_all(StoreFileName.c_str());
    EXPECT_TRUE(window->close());
    ASSERT_EQ(readStore().size(), 1u);
    EXPECT_EQ(readStore()[0].name, "kept");
}

// A store that cannot be unpacked does not stop the start: the error is reported once, and the
// window opens with its header and an empty list.
TEST_F(MainWindowTest, DamagedStoreShowsDataErrorBeforeTheWindowOpensEmpty)
{
    writeFileBytes(StoreFileName, "this is not a zlib stream");
    auto window = openWindow();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("data error."));
    // NextRow 1 means that nothing from the damaged file was taken over as an item.
    EXPECT_EQ(window->list().NextRow, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->cells().cell(ColType, 0), words::HeaderType);
}

// Painting, checked on the grid's own pixels.
class TablePaintingTest : public MainWindowFixture {
  protected:
    // Shows the form through the base fixture first and then fills rows 1 to 4 with the kinds of
    // done cell that matter for painting: yes, no, empty, and a word that is not exactly DoneYes.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ItemTable &cells = form.cells();
        const std::vector<std::array<std::string, 3>> rows = {
            {words::TypeFix, "done item", words::DoneYes},
            {words::TypeAddition, "open item", words::DoneNo},
            {words::TypeAddition, "no done word", ""},
            {words::TypeFix, "capital yes", "\xc4\xe0"}, // "Да"
        };
        int32_t r = 1;
        for (const auto &row : rows) {
            for (int c = 0; c < 3; ++c)
                cells.setCell(c, r, row[static_cast<size_t>(c)]);
            ++r;
        }
        form.list().NextRow = r;
    }

    // Renders the table into a picture at the moment of the call. The helpers below read it with
    // the coordinates of cellRect, so a pixel of the picture must match a point of the widget.
    QImage grid() const { return form.StringGrid1->grab().toImage(); }

    // A pixel inside the cell where no text is drawn.
    QColor background(const QImage &image, int col, int row) const
    {
        const QRect rect = form.StringGrid1->cellRect(col, row);
        // Near the bottom right corner, one pixel in from the cell's last column and row: in a
        // cell spanning x 0 to 79 this reads x 78.
        return image.pixelColor(rect.right() - 1, rect.bottom() - 1);
    }

    // Colours of the pixels that differ from the cell's background.
    QSet<QRgb> inkColours(const QImage &image, int col, int row) const
    {
        // The loops leave out the outermost pixels on all four sides, so a frame or grid line
        // there is not taken for ink. Smoothed text gives many shades, which is why the callers
        // ask whether a colour is contained.
        const QRect rect = form.StringGrid1->cellRect(col, row);
        const QRgb back = background(image, col, row).rgb();
        QSet<QRgb> ink;
        for (int y = rect.top() + 1; y < rect.bottom(); ++y)
            for (int x = rect.left() + 1; x < rect.right(); ++x)
                if (image.pixel(x, y) != back)
                    ink.insert(image.pixel(x, y));
        return ink;
    }

    // A real click, which makes the cell current and also gives the table the focus; tests of the
    // inactive look must move the focus away afterwards.
    void selectCell(int col, int row)
    {
        QTest::mouseClick(form.StringGrid1, Qt::LeftButton, {},
                          form.StringGrid1->cellRect(col, row).center());
    }
};

TEST_F(TablePaintingTest, RowsTakeTheColourOfTheirDoneCellOnly)
{
    form.Edit1->setFocus(); // the table is not the active control: the current cell is highlighted
    const QImage image = grid();
    const QColor window = form.StringGrid1->palette().color(QPalette::Base);
    // Row 4 holds a word other than DoneYes and takes the not-done colour, so the comparison is
    // exact. Row 3 has an empty done cell and row 5 no item at all; both keep the plain
    // background.
    const struct {
        int row;
        QColor colour;
    } expected[] = {{1, DoneColor}, {2, NotDoneColor}, {3, window}, {4, NotDoneColor}, {5, window}};
    for (const auto &e : expected)
        for (int col = 0; col < 3; ++col) {
            SCOPED_TRACE(testing::Message() << "row " << e.row << " col " << col);
            EXPECT_EQ(background(image, col, e.row), e.colour);
        }
    // the header is never coloured; its current cell shows the highlight
    EXPECT_EQ(background(image, 0, 0), form.StringGrid1->palette().color(QPalette::Highlight));
    EXPECT_EQ(background(image, 1, 0), window);
    EXPECT_EQ(background(image, 2, 0), window);
}

TEST_F(TablePaintingTest, CurrentCellOfAColouredRowKeepsTheRowColourWithBlackText)
{
    // The click activates the table, and focusing Edit1 deactivates it again without changing the
    // current cell, so both looks are tested on the same cell.
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        selectCell(1, 1);
        if (!active)
            form.Edit1->setFocus();
        // Guards the precondition: if the focus had not moved as intended, both rounds would test
        // the same look.
        ASSERT_EQ(form.StringGrid1->isActiveControl(), active);
        const QImage image = grid();
        EXPECT_EQ(background(image, 1, 1), DoneColor);
        const QSet<QRgb> ink = inkColours(image, 1, 1);
        EXPECT_TRUE(ink.contains(qRgb(0, 0, 0)));
        // The highlight colour must not appear even in the text, so the row's colour wins over the
        // selection entirely.
        EXPECT_FALSE(ink.contains(form.StringGrid1->palette().color(QPalette::Highlight).rgb()));
    }
}

// The counterpart of the coloured row: row 3 has no done word and so no colour of its own, and the
// highlight may show while the text stays black.
TEST_F(TablePaintingTest, CurrentCellOfARowWithoutDoneWordIsBlackOnHighlightWhenInactive)
{
    selectCell(1, 3);
    form.Edit1->setFocus();
    const QImage image = grid();
    EXPECT_EQ(background(image, 1, 3), form.StringGrid1->palette().color(QPalette::Highlight));
    EXPECT_TRUE(inkColours(image, 1, 3).contains(qRgb(0, 0, 0)));
}

TEST_F(TablePaintingTest, ChangingTheDoneCellRepaintsTheWholeRow)
{
    form.Edit1->setFocus();
    // Writes a single cell, yet all three cells of row 2 must then show the done colour, since the
    // row's colour depends on this one.
    form.cells().setCell(ColDone, 2, words::DoneYes);
    flushPaints();
    const QImage image = grid();
    for (int col = 0; col < 3; ++col)
        EXPECT_EQ(background(image, col, 2), DoneColor);
}

// A stop is added after letters, Cyrillic ones included, and after a slash, but not after a stop,
// a blank or an exclamation mark, and an empty message stays empty. Each text is checked twice,
// from errorBoxText and in the box that guardedCall shows.
TEST(ErrorBoxTest, FullStopFollowsTheLastCharacter)
{
    const struct {
        QString message, shown;
    } cases[] = {
        {QStringLiteral("data error"), QStringLiteral("data error.")},
        {QStringLiteral("ends with stop."), QStringLiteral("ends with stop.")},
        {QStringLiteral("ends with a blank "), QStringLiteral("ends with a blank ")},
        {QStringLiteral("bang!"), QStringLiteral("bang!")},
        {QStringLiteral("path/"), QStringLiteral("path/.")},
        {QStringLiteral("Ошибка"), QStringLiteral("Ошибка.")},
        {QString(), QString()},
    };
    // Must exist before guardedCall runs, so that the box is answered and recorded here instead of
    // waiting for a user.
    FakeDialogs dialogs;
    setApplicationTitle(QStringLiteral("Quenlo by Kelmoth"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(errorBoxText(c.message), c.shown);
        // Emptied in each round, so the count of 1 below speaks of this case's box alone.
        dialogs.messages.clear();
        // guardedCall catches the exception, shows it in a box and returns false; the Cyrillic
        // case also shows that the text survives the way through a std::string.
        EXPECT_FALSE(guardedCall([&] { throw FileError(0, c.message.toStdString()); }));
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, c.shown);
        EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Quenlo by Kelmoth"));
        EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
    }
}

// The program as a process: a termination signal runs the close sequence.
class ProgramProcessTest : public ::testing::Test {
  protected:
    // Declared before the process and therefore destroyed after it, so the folder outlives the
    // program that works in it.
    TempDir dir;
    QProcess program;

    void startProgram()
    {
        program.setWorkingDirectory(QString::fromStdString(dir.path()));
        // Starts from the test's own environment and adds one variable, so the program still finds
        // its libraries and settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt's offscreen platform lets the program run where there is no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUENLO_BINARY), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        // the working file appears once the start sequence has run
        ASSERT_TRUE(QTest::qWaitFor([] { return fileExists(WorkFileName); }, 10000));
    }
};

TEST_F(ProgramProcessTest, SigtermStoresTheListAndEndsTheProgram)
{
    // Written before the program starts, because the start is when the store is loaded.
    writeStore({{words::TypeFix, "survives", words::DoneYes, "x" + LineSeparator}});
    startProgram();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    // A process killed by the signal itself would be reported as CrashExit; a normal exit with
    // code 0 shows that the program caught the signal and ended on its own.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Together with the store read next, this shows that the whole close sequence ran: the work
    // file is gone and the list is stored.
    EXPECT_FALSE(fileExists(WorkFileName));
    const auto items = readStore();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "survives");
}

} // namespace

namespace {

// Works in two steps: exact names for the controls listed, then a sweep over the form that catches
// a control added later without a name.
TEST_F(MainWindowTest, EveryReachableControlHasAnAccessibleName)
{
    const std::pair<QWidget *, QString> expected[] = {
        {form.Edit1, QStringLiteral("Короткое название пункта")},
        {form.ComboBox1, QStringLiteral("Тип пункта")},
        {form.ComboBox2, QStringLiteral("Выполнено?")},
        {form.Memo1, QStringLiteral("Полное содержание пункта")},
        {form.Button1, QStringLiteral("Добавить")},
        {form.Button5, QStringLiteral("Удалить")},
        {form.Button7, QStringLiteral("Очищение списка")},
    };
    for (const auto &[widget, name] : expected)
        EXPECT_EQ(widget->accessibleName(), name) << widget->objectName().toStdString();
    // Direct children only, so the inner parts of the boxes and the memo, which are not controls
    // of their own, are not asked for a name.
    for (QWidget *widget : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // A hidden widget, or one that never takes the focus, cannot be reached with the keyboard
        // and needs no name here.
        if (widget->isVisible() && widget->focusPolicy() != Qt::NoFocus) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }
    }
    // Asked for by name, so these two are checked even if their focus policy would let the sweep
    // pass them over.
    EXPECT_FALSE(form.SpinButton1->accessibleName().isEmpty());
    EXPECT_FALSE(form.StringGrid1->accessibleName().isEmpty());
}

} // namespace
