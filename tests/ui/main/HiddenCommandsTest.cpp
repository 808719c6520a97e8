// The hidden Save, Load and Export commands, driven through their buttons and the dialog seam.
#include "DataFile.h"
#include "FileSizeLimit.h"
#include "MainWindowFixture.h"
#include "Vocabulary.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

// Puts items into the table, sets the answer for the next file dialog, clicks a command button and
// compares table, files and messages. Button6 exports, Button3 saves and Button4 loads. The
// dialogs are fakes: answerFile() names the file to choose, and without it the dialog counts as
// cancelled. Table comparisons include the header and usually a blank row after the last item, so
// a row too many shows up. The separator is spelled out here, so the constant does not depend on
// another unit being initialised first.
const std::string Sep = "//n\\\\";

// The lines, each ended by CR LF.
std::string textLines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text;
}

class HiddenCommands : public MainWindowFixture {
  protected:
    void SetUp() override
    {
        // laid out disabled, like all four hidden; enabled here so that its click reaches the handler
        form.Button6->setEnabled(true);
        MainWindowFixture::SetUp();
    }

    // The first count rows of the table, the header row included.
    std::vector<Item> rows(int32_t count) const { return items(0, count - 1); }

    // The header row, then the given rows.
    static std::vector<Item> listRows(const std::vector<Item> &items)
    {
        // The header row is part of the table, with an empty fourth column, so expected tables
        // begin with it.
        std::vector<Item> result{{words::HeaderType, words::HeaderName, words::HeaderDone, ""}};
        result.insert(result.end(), items.begin(), items.end());
        return result;
    }

    // built per test: the vocabulary lives in another unit, so no static initialisation from it
    const Item FixDone{words::TypeFix, "Fix", words::DoneYes, "a" + Sep + "b" + Sep};
    const Item AdditionOpen{words::TypeAddition, "Open", words::DoneNo, "c" + Sep};
    const Item AdditionDone{words::TypeAddition, "Added", words::DoneYes, "d" + Sep};
    // The two bytes are Windows-1251 letters, and the second separator adds an empty line, which
    // has to survive the commands.
    const Item CancelledDone{words::TypeCancelled, "Dropped", words::DoneYes, "\xee\xf2" + Sep + Sep};
};

TEST_F(HiddenCommands, ExportSortsTheTableAndWritesTheChangeList)
{
    // The open item is put second, so the sort has to move it to the front while the two done
    // items keep their order.
    putItems({FixDone, AdditionOpen, AdditionDone});
    // select row 2: its item fills the fields, which the export leaves alone
    QTest::mouseClick(form.StringGrid1, Qt::LeftButton, {}, form.StringGrid1->cellRect(1, 2).center());
    ASSERT_EQ(form.SelectedRow, 2);
    ASSERT_EQ(form.Edit1->textBytes(), "Open");
    // The name has no extension; the default extension txt makes it changes.txt.
    answerFile("changes");

    // click() works on a button that is hidden, where a simulated mouse click has no visible
    // target.
    form.Button6->click();

    // The text after << is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(dialogs.messages.empty()) << messageTexts().front().toStdString();
    EXPECT_EQ(dialogs.saveDefaultExts, std::vector<QString>{QStringLiteral("txt")});
    EXPECT_EQ(readFileBytes(dir.file("changes.txt")),
              textLines({"1. c" + Sep, "[f] a" + Sep + "b" + Sep, "[+] d" + Sep}));
    EXPECT_EQ(rows(5), listRows({AdditionOpen, FixDone, AdditionDone, {}}));
    EXPECT_EQ(form.list().NextRow, 4);
    // The selection stays on row 2 although the sort has put another item there, and the fields
    // still show the item chosen before.
    EXPECT_EQ(form.SelectedRow, 2);
    EXPECT_EQ(form.Edit1->textBytes(), "Open");
}

TEST_F(HiddenCommands, ExportCancelledAtTheDialogStillSortsTheTable)
{
    putItems({FixDone, AdditionDone, AdditionOpen});

    form.Button6->click();

    // No answer was set, so the one dialog is cancelled. The table is sorted all the same, which
    // shows that sorting comes before the question.
    EXPECT_EQ(dialogs.fileDialogs, 1);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(rows(4), listRows({AdditionOpen, FixDone, AdditionDone}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(HiddenCommands, ExportPrefixesCancelledDoneItemsAndNumbersOpenOnes)
{
    // After the sort the open items fill rows 1 to 3. The one without a type is left out of the
    // file but keeps its number, so the lines are numbered 1 and 3.
    putItems({CancelledDone, AdditionOpen, {"", "typed", words::DoneNo, "skipped" + Sep}, AdditionOpen});
    answerFile("out.txt");

    form.Button6->click();

    EXPECT_EQ(readFileBytes(dir.file("out.txt")),
              textLines({"1. c" + Sep, "3. c" + Sep, "[-] \xee\xf2" + Sep + Sep}));
}

TEST_F(HiddenCommands, ExportFailureShowsTheErrorAndKeepsTheLinesWritten)
{
    // 40 lines of 2010 bytes: the first 65536-byte piece is written whole, the second only in part
    std::vector<Item> items(40, {words::TypeFix, "n", words::DoneNo, std::string(2000, 'q') + Sep});
    putItems(items);
    std::string all;
    for (int row = 1; row <= 40; ++row)
        all += std::to_string(row) + ". " + std::string(2000, 'q') + Sep + "\r\n";
    // The whole export would be 9 lines of 2010 bytes and 31 of 2011, 80431 in all. The cap lets
    // the first 65536 bytes through and 4464 of the second piece.
    const size_t cap = 70000;

    // a name with an extension, so that the dialog adds none
    std::filesystem::create_symlink("/dev/full", dir.file("full.txt"));
    answerFile("full.txt");
    form.Button6->click();
    answerFile("out.txt");
    {
        // The limit applies to this block only, so the checks that follow run without it.
        FileSizeLimit limit(cap);
        form.Button6->click();
    }

    // One message from each of the two exports; the size is asserted before the list is indexed.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    for (const auto &m : dialogs.messages) {
        EXPECT_EQ(m.icon, QMessageBox::Critical);
        EXPECT_EQ(m.buttons, QMessageBox::Ok);
    }
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("File access denied.")); // a device is no export file
    EXPECT_EQ(dialogs.messages[1].text, QStringLiteral("Disk full."));          // EFBIG
    EXPECT_EQ(readFileBytes(dir.file("out.txt")), all.substr(0, cap));
}

TEST_F(HiddenCommands, SaveThenLoadRoundTripsTheListWithoutTouchingTheStore)
{
    const std::vector<Item> items = {
        FixDone,
        AdditionOpen,
        {words::TypeCancelled, "\xcc\xe8\xf0", words::DoneNo, "\xe0" + Sep + Sep + "z" + Sep}};
    putItems(items);
    // The file goes into a subfolder, so a command that changed the working folder would show up
    // later, when the store is written.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0);
    answerFile("sub/list.qnl");

    form.Button3->click();

    // The file is nothing but records of a fixed size, three for three items.
    EXPECT_EQ(std::filesystem::file_size(dir.file("sub/list.qnl")), 3 * RecordSize);
    EXPECT_FALSE(fileExists(dir.file(StoreFileName)));
    EXPECT_FALSE(fileExists(dir.file(WorkFileName)));

    // The list is emptied first, so the rows found after loading can only have come from the file.
    QTest::mouseClick(form.Button7, Qt::LeftButton);
    ASSERT_EQ(form.list().NextRow, 1);
    answerFile("sub/list.qnl");

    form.Button4->click();

    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(rows(5), listRows({items[0], items[1], items[2], {}}));
    EXPECT_EQ(form.list().NextRow, 4);
    EXPECT_TRUE(fileExists(dir.file("sub/list.qnl")));

    // the store still belongs to the folder the program started in
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.path()));
    // closeQuery() writes the store, which must land in the starting folder and not beside the
    // file just loaded.
    EXPECT_TRUE(form.closeQuery());
    EXPECT_TRUE(fileExists(dir.file(StoreFileName)));
    EXPECT_FALSE(fileExists(dir.file("sub/" + StoreFileName)));
}

TEST_F(HiddenCommands, SaveOfAnEmptyListRemovesTheChosenFile)
{
    writeFileBytes(dir.file("old.qnl"), "old content");
    answerFile("old.qnl");

    // Nothing was added, and saving an empty list removes the chosen file instead of leaving an
    // empty one.
    form.Button3->click();

    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_FALSE(fileExists(dir.file("old.qnl")));
}

TEST_F(HiddenCommands, SaveFailureShowsTheError)
{
    putItems({FixDone});
    // A folder of that name cannot be opened for writing by any user, while permission bits would
    // not stop root.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0777), 0);
    answerFile("folder");

    form.Button3->click();

    EXPECT_EQ(messageTexts(), std::vector<QString>{QStringLiteral("File access denied.")});
}

TEST_F(HiddenCommands, LoadThatCannotOpenShowsTheOpenErrorAndChangesNothing)
{
    const std::vector<Item> items = {FixDone, AdditionOpen};
    putItems(items);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0777), 0);

    // clang-format off
    // file        answer
    const std::vector<std::pair<std::string, QMessageBox::StandardButton>> cases = {
        {"missing.qnl", QMessageBox::Ok},
        {"missing.qnl", QMessageBox::Cancel},
        {"folder",      QMessageBox::Ok},
    };
    // clang-format on
    for (const auto &[name, answer] : cases) {
        SCOPED_TRACE(name);
        // The fake collects messages across the loop, so they are cleared to count those of this
        // case alone.
        dialogs.messages.clear();
        dialogs.messageAnswer = answer;
        answerFile(name);

        form.Button4->click();

        ASSERT_EQ(dialogs.messages.size(), 1u);
        const FakeDialogs::Message &m = dialogs.messages.front();
        EXPECT_EQ(m.icon, QMessageBox::Critical);
        EXPECT_EQ(m.title, QStringLiteral("Error"));
        EXPECT_EQ(m.text, QStringLiteral("Ошибка открытия"));
        EXPECT_EQ(m.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        // Either answer leaves the list as it was: OK and Cancel differ only in the button.
        EXPECT_EQ(rows(4), listRows({items[0], items[1], {}}));
        EXPECT_EQ(form.list().NextRow, 3);
    }
}

TEST_F(HiddenCommands, CancelledFileDialogsDoNothing)
{
    const std::vector<Item> items = {AdditionDone, AdditionOpen};
    putItems(items);
    for (TButton *button : {form.Button3, form.Button4}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The dialog counter runs on from one button to the next, so each is measured from its own
        // start.
        const int asked = dialogs.fileDialogs;

        button->click();

        EXPECT_EQ(dialogs.fileDialogs, asked + 1);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(rows(4), listRows({items[0], items[1], {}}));
        EXPECT_EQ(form.list().NextRow, 3);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST_F(HiddenCommands, LoadReplacesTheWholeList)
{
    // Five items are loaded first and two after them, so rows 3 to 5 hold old items that the
    // second load has to clear.
    const std::vector<Item> longer = {FixDone, AdditionOpen, AdditionDone, CancelledDone, FixDone};
    const std::vector<Item> shorter = {AdditionOpen, CancelledDone};
    for (const auto &[name, list] : {std::pair{"long.qnl", longer}, std::pair{"short.qnl", shorter}}) {
        ItemList scratch;
        ASSERT_TRUE(SaveItems(fill(scratch, list), FilePath(dir.file(name))));
    }
    // A file of no bytes holds no records; loading it empties the list without an error.
    writeFileBytes(dir.file("empty.qnl"), "");

    answerFile("long.qnl");
    form.Button4->click();
    EXPECT_EQ(rows(7), listRows({FixDone, AdditionOpen, AdditionDone, CancelledDone, FixDone, {}}));
    EXPECT_EQ(form.list().NextRow, 6);

    answerFile("short.qnl");
    form.Button4->click();
    EXPECT_EQ(rows(7), listRows({AdditionOpen, CancelledDone, {}, {}, {}, {}}));
    EXPECT_EQ(form.list().NextRow, 3);
    // the emptied rows are painted in the table colour again
    const QImage shot = form.StringGrid1->grab().toImage();
    // Row 4 held an item of the long list. The colour is sampled two pixels inside the cell's
    // right edge, at mid height.
    const QRect cell = form.StringGrid1->cellRect(1, 4);
    EXPECT_EQ(shot.pixelColor(cell.right() - 2, cell.center().y()),
              form.StringGrid1->palette().color(QPalette::Base));

    answerFile("empty.qnl");
    form.Button4->click();
    EXPECT_EQ(rows(4), listRows({{}, {}, {}}));
    EXPECT_EQ(form.list().NextRow, 1);
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace
