// The program as a process where users start it: without a display, from the desktop menu in
// another folder, and on an X server whose connection breaks.
#include "DataFile.h"
#include "FullText.h"
#include "Items.h"
#include "Packing.h"
#include "ProgramProcess.h"
#include "Store.h"
#include "StoreFiles.h"
#include "TempDir.h"
#include "Vocabulary.h"
#include "XServer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts the built program as a child process and judges it from outside, by its exit status, its
// error output and the files it leaves. Each test makes a TempDir first, because later steps use
// names relative to that folder. It then takes environmentWithoutDisplay() and adds just the
// variables its case needs, so the desktop of whoever runs the tests has no part in the result.
// Where an X server is used, the window is found by this caption, which therefore has to match the
// program's title exactly.
const char *const Caption = "Quenlo v1.0 [rc1] by Kelmoth";

std::vector<Item> twoItems()
{
    // Each memo line ends with the separator, the last one too, so these items compare equal to
    // what readStoreFile gives back.
    const std::string &sep = LineSeparator;
    return {{words::TypeFix, "first", words::DoneYes, "one" + sep},
            {words::TypeAddition, "second", words::DoneNo, "two" + sep}};
}

// Writes items as a data file.
void writeList(const std::string &path, const std::vector<Item> &items)
{
    ItemList list;
    // ASSERT_TRUE leaves this helper and not the test that called it, so after a failed save the
    // caller goes on and fails at a later check.
    ASSERT_TRUE(SaveItems(fill(list, items), FilePath(path)));
}

TEST(DesktopStart, WithoutADisplayOneLineSaysSoAndTheStatusIsOne)
{
    TempDir dir;
    QProcess program;
    program.setProcessEnvironment(environmentWithoutDisplay());
    program.setWorkingDirectory(QString::fromStdString(dir.path()));
    program.start(QStringLiteral(QUENLO_BINARY), {});
    ASSERT_TRUE(program.waitForFinished(20000));

    // An abort ends the process by a signal, which Qt reports as CrashExit; the exit code below
    // means something only after a normal exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "it aborted";
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("no display could be opened"))) << err.toStdString();
    // No working file shows that the program gave up before it loaded a list.
    EXPECT_FALSE(fileExists(WorkFileName));
}

// The command of the menu entry, from the entry as it is installed.
QStringList menuCommand()
{
    QFile entry(QStringLiteral(QUENLO_SOURCE_DIR "/packaging/io.github.kelmoth.quenlo.desktop"));
    EXPECT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
    // With MultilineOption ^ and $ match at each line, and the dot stops at a line break, so the
    // capture is the rest of the first Exec line. Without a match it is empty and the caller gets
    // an empty list.
    const auto exec = QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption)
                          .match(QString::fromUtf8(entry.readAll()));
    EXPECT_TRUE(exec.hasMatch());
    return QProcess::splitCommand(exec.captured(1));
}

TEST(DesktopStart, FromTheMenuTheListIsTheHomeFolders)
{
    TempDir dir;
    for (const char *folder : {"home", "elsewhere", "bin"})
        std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(QUENLO_BINARY, dir.file("bin/quenlo"));
    writeList(dir.file("home/made.qnl"), twoItems());
    // The list is packed into a store and the plain file removed, so home starts with the store
    // alone and a working file there can only come from the program.
    PackFile(FilePath(dir.file("home/made.qnl")), FilePath(dir.file("home/" + std::string(StoreFileName))));
    std::filesystem::remove(dir.file("home/made.qnl"));

    QProcessEnvironment env = environmentWithoutDisplay();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
    // The test's bin folder goes in front, so a lookup of quenlo through this PATH finds the built
    // binary before an installed one.
    env.insert(QStringLiteral("PATH"), QString::fromStdString(dir.file("bin")) + ":" + env.value("PATH"));
    const QStringList command = menuCommand();
    ASSERT_FALSE(command.isEmpty());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(dir.file("elsewhere"))); // the launcher's folder
    program.start(command.front(), command.mid(1));

    EXPECT_TRUE(
        QTest::qWaitFor([&] { return fileExists(dir.file("home/" + std::string(WorkFileName))); }, 20000))
        << "the list of the home folder was not loaded";
    EXPECT_FALSE(fileExists(dir.file("elsewhere/" + std::string(WorkFileName))));
    // processId() is 0 once the program has ended, and kill with 0 would signal the test's own
    // process group, so the program must still be running here.
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
    EXPECT_EQ(readStoreFile(dir.file("home/" + std::string(StoreFileName))), twoItems());
}

// The list is stored when the display goes away under the program, as when a desktop session
// ends badly or the window is killed with xkill.
TEST(DesktopStart, WhenTheDisplayConnectionBreaksTheListIsStored)
{
    const struct {
        const char *name;
        std::function<void(XServer &, unsigned long window)> breakConnection;
    } cases[] = {
        {"ServerEnds", [](XServer &x, unsigned long) { x.stop(); }},
        {"WindowKilled",
         [](XServer &x, unsigned long window) {
             // xkill has the server cut off the client that owns the window, and -id spares it the
             // wait for a mouse click. If xkill cannot run, the connection holds and the wait for
             // the program's end fails.
             QProcess::execute(QStringLiteral("xkill"),
                               {QStringLiteral("-display"), QString::fromStdString(x.display()),
                                QStringLiteral("-id"), QString::number(window)});
         }},
    };
    // Each case gets its own folder and server, since the first case stops the server it was
    // given.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        XServer x;
        if (x.display().empty())
            GTEST_SKIP() << "Xvfb could not start";
        // a working file left without a store, as by a run that was killed: loaded at start
        writeList(WorkFileName, twoItems());

        QProcessEnvironment env = environmentWithoutDisplay();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.display()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A set address keeps the D-Bus library from launching a bus of its own; this one leads
        // nowhere, so these cases run without a bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QString::fromStdString(dir.path()));
        program.start(QStringLiteral(QUENLO_BINARY), {});
        const unsigned long window = x.windowId(Caption);
        ASSERT_NE(window, 0u) << "no window came up; the program " << programState(program);

        c.breakConnection(x, window);
        ASSERT_TRUE(program.waitForFinished(20000));
        // Just the manner of ending is checked: a lost display may give a nonzero exit code, but
        // not a crash.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(fileExists(WorkFileName)) << "the working file was left behind";
        ASSERT_TRUE(fileExists(StoreFileName)) << "the list was not stored";
        EXPECT_EQ(readStoreFile(StoreFileName), twoItems());
    }
}

// The processes, other than this one, whose environment names display: what a program started
// against it left behind.
std::vector<pid_t> processesOnDisplay(const std::string &display)
{
    std::vector<pid_t> found;
    const std::string entry = "DISPLAY=" + display;
    for (const auto &dir : std::filesystem::directory_iterator("/proc")) {
        const std::string name = dir.path().filename();
        // /proc also holds names such as "self", on which std::stoi would throw; the digit test
        // comes first and short-circuits it.
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid())
            continue;
        const std::string environment = readFileBytes(dir.path() / "environ");
        // environ is a run of entries, each ended by NUL, and at moves to the start of the next
        // one. Without the break below, a last entry lacking its NUL would give npos + 1, which is
        // 0, and the loop would start over without end.
        for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
            // The NUL is compared too, so DISPLAY=:9 does not match an entry DISPLAY=:99.
            if (environment.compare(at, entry.size() + 1, entry + '\0') == 0)
                found.push_back(std::stoi(name));
            if (environment.find('\0', at) == std::string::npos)
                break;
        }
    }
    return found;
}

TEST(DesktopStart, WithoutASessionBusNoBusIsStartedOrLeftBehind)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty())
        GTEST_SKIP() << "dbus-launch is not installed: nothing could start a session bus";
    TempDir dir;
    XServer x;
    if (x.display().empty())
        GTEST_SKIP() << "Xvfb could not start";
    std::filesystem::create_directory("runtime");
    // The mode is set explicitly because create_directory follows the umask, while a runtime
    // folder has to be open to its owner alone; Qt warns on the error output otherwise.
    chmod("runtime", 0700);

    QProcessEnvironment env = environmentWithoutDisplay(); // no DBUS_SESSION_BUS_ADDRESS either
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.display()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
               QString::fromStdString(dir.file("runtime"))); // no bus there
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(dir.path()));
    program.start(QStringLiteral(QUENLO_BINARY), {});
    ASSERT_NE(x.windowId(Caption), 0u) << "no window came up; the program " << programState(program);
    QTest::qWait(500); // the toolkit's bus requests come as the window shows
    const std::vector<pid_t> whileRunning = processesOnDisplay(x.display());

    ASSERT_EQ(program.state(), QProcess::Running);
    // Kept now, as processId() no longer gives it after the end and the check of whileRunning
    // needs it.
    const auto pid = static_cast<pid_t>(program.processId());
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    QTest::qWait(200);
    const std::vector<pid_t> left = processesOnDisplay(x.display());
    // Leftovers are killed before the checks, so a failing run does not leave them on the machine.
    // The loop's pid hides the outer one, which is compared afterwards.
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(whileRunning, std::vector<pid_t>{pid}) << "a process was started beside the program";
    EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the program";
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("bus"), Qt::CaseInsensitive)) << err.toStdString();
}

} // namespace
