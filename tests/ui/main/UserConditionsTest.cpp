// The main window where users meet it: started in a folder that has since been removed, and items
// written by other programs whose lines hold line-end bytes.
#include "FullText.h"
#include "MainWindowFixture.h"
#include "Vocabulary.h"

#include "Application.h"
#include "DataFile.h"
#include "Errors.h"
#include "Packing.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "OtherUser.h"
#include "SingleInstance.h"
#include "StderrCapture.h"
#include "StoreFiles.h"
#include "SystemFaults.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <unistd.h>

namespace {

TEST(UserConditions, StartedInARemovedFolderTheWindowOpensAndCloses)
{
    TempDir dir;
    FakeDialogs dialogs;
    ASSERT_EQ(mkdir("gone", 0777), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir(dir.file("gone").c_str()), 0); // the shell still stands in it

    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form.list().NextRow, 1);

    // nothing can be written there, and the error box says so; an empty list closes
    setItem(form.cells(), 1, {words::TypeFix, "kept", words::DoneNo, ""});
    form.list().NextRow = 2;
    EXPECT_FALSE(form.close());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Invalid filename."));
    EXPECT_EQ(form.cells().cell(ColName, 1), "kept");
    form.Button7->click();
    EXPECT_TRUE(form.close());
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

class StoredLines : public MainWindowFixture {};

TEST_F(StoredLines, SelectingAnItemLeavesItsTextByteForByte)
{
    const std::string sep = std::string(LineSeparator);
    const std::string texts[] = {
        "a\rb" + sep + "c\nd" + sep + "e\r\nf" + sep,
        "\r" + sep + "\n" + sep,
        "\x01\t\x1f\x7f\x98\xff" + sep + sep,
    };
    int32_t row = 1;
    for (const std::string &text : texts)
        putItem(row++, {words::TypeFix, "item", words::DoneNo, text});
    form.list().NextRow = row;
    for (int32_t r = 1; r < row; ++r) {
        SCOPED_TRACE(r);
        clickCell(1, r);
        EXPECT_EQ(item(r).text, texts[r - 1]);
        EXPECT_EQ(MemoToText(form.Memo1->lineBytes()), texts[r - 1]);
    }
    clickCell(1, 1);
    EXPECT_EQ(form.Memo1->document()->blockCount(), 4) << "three lines and the empty one after them";
}

} // namespace

namespace {

class SessionEnd : public MainWindowFixture {};

TEST_F(SessionEnd, AFailedSaveWithoutInteractionOpensNoBox)
{
    // a folder in the store's place cannot be replaced by the packed list
    std::filesystem::create_directories(std::string(StoreFileName) + "/keep");
    putItems({{words::TypeFix, "kept", words::DoneNo, ""}});
    {
        StderrCapture err;
        EXPECT_FALSE(saveForEndingSession(form, [] { return false; }));
        EXPECT_NE(err.text().find("Cannot create file \"" + dir.file(StoreFileName) + "\". Is a directory."),
                  std::string::npos);
    }
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(item(1).name, "kept");

    // where the session manager lets the program speak, the error box says it
    EXPECT_FALSE(saveForEndingSession(form, [] { return true; }));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);

    // a save that works asks for no interaction
    std::filesystem::remove_all(StoreFileName.c_str());
    bool asked = false;
    EXPECT_TRUE(saveForEndingSession(form, [&] { return asked = true; }));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(fileExists(StoreFileName));
}

// A list in a folder that a sync tool keeps in step with another computer's.
class SyncedFolder : public MainWindowFixture {
  protected:
    // The conflict copies in the folder.
    std::vector<std::string> conflictCopies() const { return Store(dir.path()).conflictCopies(); }
};

TEST_F(SyncedFolder, AConflictAtCloseIsToldInABoxOrOnStandardError)
{
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "the close box" : "the end of a session");
        for (const std::string &copy : conflictCopies())
            std::filesystem::remove(copy);
        writeStore({sample::First});
        dialogs.messages.clear();
        auto window = openWindow();
        writeStore({sample::Second, sample::Third}); // another computer's list comes over
        const std::string theirs = readFileBytes(StoreFileName);
        window->cells().setCell(ColName, 1, "changed here");

        std::string logged;
        if (interactive) {
            EXPECT_TRUE(window->close());
        } else {
            StderrCapture err;
            EXPECT_TRUE(saveForEndingSession(*window, [] { return true; }));
            logged = err.text();
        }
        EXPECT_TRUE(readFileBytes(StoreFileName) == theirs) << "the other computer's list stays";
        ASSERT_EQ(conflictCopies().size(), 1u);
        const std::string copy = conflictCopies()[0];
        EXPECT_EQ(readStoreFile(copy)[0].name, "changed here");
        if (interactive) {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Information);
            EXPECT_EQ(dialogs.messages[0].title, applicationTitle());
            EXPECT_TRUE(dialogs.messages[0].text.contains(QString::fromStdString(copy)))
                << dialogs.messages[0].text.toStdString();
            EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("другом компьютере")));
            EXPECT_FALSE(window->isVisible());
        } else {
            EXPECT_TRUE(dialogs.messages.empty());
            EXPECT_NE(logged.find("changed on another computer"), std::string::npos) << logged;
            EXPECT_NE(logged.find(dir.file(copy)), std::string::npos) << logged;
        }
    }
}

TEST_F(SyncedFolder, ConflictCopiesBesideTheListAreNamedOnceTheWindowIsUp)
{
    writeStore({sample::First});
    auto openCounting = [this] {
        bool shownFirst = false;
        std::unique_ptr<TForm1> window;
        dialogs.messages.clear();
        dialogs.onMessage = [&] {
            // the new window (the fixture's own is hidden) is up as the box comes
            for (QWidget *top : QApplication::topLevelWidgets())
                shownFirst = shownFirst || (dynamic_cast<TForm1 *>(top) && top != &form && top->isVisible());
        };
        window = openWindow();
        QTest::qWait(50);
        dialogs.onMessage = nullptr;
        EXPECT_TRUE(dialogs.messages.empty() || shownFirst) << "a box before the window";
        EXPECT_EQ(window->list().NextRow, 2) << "the start is otherwise as usual";
        window->close();
        return dialogs.messages;
    };
    EXPECT_TRUE(openCounting().empty()) << "no copies, no box";

    const std::vector<std::string> copies = {
        "quenlo.sync-conflict-20261216-101500-ABCDEFG.qnz", "quenlo (conflicted copy 2026-12-16 101500).qnz",
        "quenlo (Anna's conflicted copy 2026-12-16).qnz", "quenlo.conflict-laptop-20261216-101500.qnz",
        "quenlo.sync-conflict-20261217-090000-ABCDEFG.qnz"};
    writeFileBytes(copies[0], "x");
    std::vector<FakeDialogs::Message> boxes = openCounting();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(copies[0]))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("quenlo.qnz"))) << "how to look at one";

    for (const std::string &copy : copies)
        writeFileBytes(copy, "x");
    boxes = openCounting();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("и ещё 2"))) << boxes[0].text.toStdString();
}

} // namespace

namespace {

// The program as a process started in folder, offscreen.
class Program {
  public:
    explicit Program(const std::string &folder)
    {
        m_process.setWorkingDirectory(QString::fromStdString(folder));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(QUENLO_BINARY), {});
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess &process() { return m_process; }
    bool running() { return m_process.state() == QProcess::Running; }

    // Waits until the program has started: it answers a caller at its folder's key once its event
    // loop runs, which is after the list was loaded, so its files no longer change until it closes.
    bool waitUntilStarted(int ms = 10000)
    {
        const QString key =
            folderKey(QStringLiteral("io.github.kelmoth.quenlo"), m_process.workingDirectory().toLocal8Bit());
        const QByteArray name = key.toUtf8();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), static_cast<size_t>(name.size()));
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            bool answered = false;
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), size) == 0) {
                // the holder closes the connection when it handles it
                pollfd wait{fd, POLLIN, 0};
                char byte;
                answered = ::poll(&wait, 1, static_cast<int>(deadline.remainingTime())) == 1 &&
                           ::recv(fd, &byte, 1, 0) <= 0;
            }
            ::close(fd);
            if (answered)
                return true;
            QTest::qWait(10); // not claimed yet
        }
        return false;
    }
    // Asks it to close as a session ending would, and waits until it has ended.
    bool terminate()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }

  private:
    QProcess m_process;
};

struct stat statOf(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

TEST(OneProgramPerFolder, ASecondStartInTheFolderEndsTouchingNoFile)
{
    TempDir dir;
    ASSERT_EQ(mkdir("other", 0777), 0);
    writeStore({{words::TypeFix, "first", words::DoneNo, "x" + std::string(LineSeparator)}}, dir.path());
    writeStore({{words::TypeFix, "elsewhere", words::DoneNo, "x" + std::string(LineSeparator)}},
               dir.file("other"));
    const std::string work = dir.file(WorkFileName), store = dir.file(StoreFileName);

    Program first(dir.path());
    ASSERT_TRUE(first.waitUntilStarted()) << "the first start loads the list";
    ASSERT_TRUE(fileExists(work));
    const struct stat workBefore = statOf(work), storeBefore = statOf(store);
    const std::string storeBytes = readFileBytes(store);

    Program second(dir.path());
    ASSERT_TRUE(second.process().waitForFinished(10000)) << "a second start in the folder ends at once";
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    const struct stat workAfter = statOf(work), storeAfter = statOf(store);
    EXPECT_EQ(workAfter.st_ino, workBefore.st_ino);
    EXPECT_EQ(workAfter.st_mtim.tv_nsec, workBefore.st_mtim.tv_nsec);
    EXPECT_EQ(workAfter.st_mtim.tv_sec, workBefore.st_mtim.tv_sec);
    EXPECT_EQ(storeAfter.st_ino, storeBefore.st_ino);
    EXPECT_TRUE(readFileBytes(store) == storeBytes);
    EXPECT_TRUE(first.running());

    // a start in another folder is independent
    Program elsewhere(dir.file("other"));
    ASSERT_TRUE(elsewhere.waitUntilStarted());
    EXPECT_TRUE(fileExists(dir.file("other/" + std::string(WorkFileName))));
    EXPECT_TRUE(elsewhere.running());
    EXPECT_TRUE(elsewhere.terminate());
    EXPECT_TRUE(first.terminate());
    EXPECT_FALSE(fileExists(work));
}

} // namespace

namespace {

class HiddenCommandsOnAFifo : public MainWindowFixture {};

TEST_F(HiddenCommandsOnAFifo, SaveAndLoadRefuseItWithoutWaiting)
{
    alarm(30); // a command that waits on the FIFO ends the test here
    ASSERT_EQ(mkfifo("list.qnl", 0666), 0);
    putItems({{words::TypeFix, "kept", words::DoneNo, ""}});
    dialogs.fileAnswers = {QString::fromStdString(dir.file("list.qnl")),
                           QString::fromStdString(dir.file("list.qnl"))};
    form.Button3->click(); // Save
    form.Button4->click(); // Load
    alarm(0);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("File access denied."));
    EXPECT_EQ(dialogs.messages[1].text, QStringLiteral("Ошибка открытия"));
    EXPECT_EQ(item(1).name, "kept");
    EXPECT_EQ(form.list().NextRow, 2);
}

} // namespace

namespace {

// The rescue stores in the test's state folder.
std::vector<std::string> rescueStores(const TempDir &dir)
{
    std::vector<std::string> stores;
    const std::string folder = dir.statePath() + "/quenlo";
    if (fileExists(folder))
        for (const std::string &name : filesIn(folder))
            if (name.rfind("quenlo-", 0) == 0)
                stores.push_back(folder + "/" + name);
    return stores;
}

// Another user's link at the store's name in a sticky folder, leading nowhere, cannot be replaced
// by any close: the first close shows the error box and keeps the window, so that the user may
// mend the cause; a close asked again writes the list to a rescue store, says where, and closes.
TEST(NoTrap, AWindowWhoseListCannotBeStoredClosesWhenAskedAgain)
{
    if (!canActAsOthers())
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    FakeDialogs dialogs;
    ASSERT_EQ(chown(dir.path().c_str(), OtherUser, OtherGroup), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    ASSERT_TRUE(asOtherUser([] { return symlink("nowhere", StoreFileName.c_str()) == 0; }));
    {
        const NoPermissionOverride asUser;
        TForm1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(dialogs.messages.empty());
        form.Edit1->setTextBytes("kept");
        form.Button1->click();
        ASSERT_EQ(form.list().NextRow, 2);
        const std::vector<Item> items = itemsOf(form.list());

        EXPECT_FALSE(form.close());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(dialogs.messages[0].text,
                  QStringLiteral("Cannot create file \"%1\". Operation not permitted.")
                      .arg(QString::fromStdString(dir.file(StoreFileName))));
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(rescueStores(dir).empty());

        EXPECT_TRUE(form.close());
        EXPECT_FALSE(form.isVisible());
        const std::vector<std::string> rescued = rescueStores(dir);
        ASSERT_EQ(rescued.size(), 1u);
        EXPECT_EQ(readStoreFile(rescued[0]), items);
        ASSERT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(dialogs.messages[1].icon, QMessageBox::Information);
        EXPECT_TRUE(dialogs.messages[1].text.contains(QString::fromStdString(rescued[0])))
            << dialogs.messages[1].text.toStdString();
    }
    struct stat link {};
    EXPECT_TRUE(lstat(dir.file(StoreFileName).c_str(), &link) == 0 && link.st_uid == OtherUser);
    ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
}

// A disk that is full when the close packs the list: the error box keeps its text, and standard
// error, the log, says which file and why.
TEST(FullDisk, AFailedCloseNamesTheFileAndTheReasonOnStandardError)
{
    TempDir dir;
    const SmallFileSystem small(dir.file("small"), "2m");
    if (!small.mounted())
        GTEST_SKIP() << "a small file system cannot be mounted here (needs root)";
    FakeDialogs dialogs;
    const std::string folder = dir.file("small");
    writeStore({sample::First}, folder);
    TForm1 form(folder);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.list().NextRow, 2);
    form.cells().setCell(ColName, 1, "changed");
    // what is left of the disk goes to another file; the working file is written again in place
    {
        const int filler = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        const std::string block(65536, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
    }
    {
        StderrCapture err;
        EXPECT_FALSE(form.close());
        EXPECT_NE(err.text().find("Stream write error: " + folder + "/" + std::string(StoreFileName) + ": " +
                                  SystemErrorText(ENOSPC)),
                  std::string::npos)
            << err.text();
    }
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Stream write error."));
    unlink((folder + "/filler").c_str());
    EXPECT_TRUE(form.close());
}

} // namespace
