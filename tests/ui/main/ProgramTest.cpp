// The program as a process, before and after its window: its command line, a start that fails, and
// the end that termination signals bring, also where the list cannot be stored in its folder.
#include "Items.h"
#include "OtherUser.h"
#include "ProgramProcess.h"
#include "SingleInstance.h"
#include "Store.h"
#include "StoreFiles.h"
#include "TempDir.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<Item> twoItems()
{
    const std::string &sep = LineSeparator;
    return {{words::TypeFix, "first", words::DoneYes, "one" + sep},
            {words::TypeAddition, "second", words::DoneNo, "two" + sep}};
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs the program in folder with arguments and the environment given, to its end.
Ran run(const QStringList &arguments, const QProcessEnvironment &env, const std::string &folder)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(folder));
    program.start(QStringLiteral(QUENLO_BINARY), arguments);
    Ran ran;
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "the program did not end";
        return ran;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "it aborted";
    ran.status = program.exitCode();
    ran.out = program.readAllStandardOutput().toStdString();
    ran.err = program.readAllStandardError().toStdString();
    return ran;
}

// --help and --version answer on standard output without a display and touch no file; anything
// else is refused in one line.
TEST(CommandLine, AnsweredWithoutADisplay)
{
    TempDir dir;
    writeStore(twoItems());
    const std::string store = readFileBytes(StoreFileName);
    const struct {
        const char *name;
        QStringList arguments;
        int status;
        const char *out; // a pattern the whole output matches
        const char *err;
    } cases[] = {
        {"Help",
         {"--help"},
         0,
         "^Usage: quenlo .*started in.*quenlo\\.qnz.*quenlo\\.qnl.*man quenlo\\n$",
         "^$"},
        {"ShortHelp", {"-h"}, 0, "^Usage: quenlo ", "^$"},
        {"Version", {"--version"}, 0, "^quenlo 1\\.0\\.0\\n$", "^$"},
        {"HelpAmongToolkitOptions", {"-platform", "xcb", "--help"}, 0, "^Usage: quenlo ", "^$"},
        {"UnknownOption",
         {"--frobnicate"},
         2,
         "^$",
         "^quenlo: unrecognized option '--frobnicate'[^\\n]*\\n$"},
        {"Argument", {"list.qnz"}, 2, "^$", "^quenlo: unexpected argument 'list.qnz'[^\\n]*\\n$"},
        {"ToolkitOptionWithoutValue", {"-platform"}, 2, "^$", "^quenlo: unrecognized option '-platform'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = run(c.arguments, environmentWithoutDisplay(), dir.path());
        EXPECT_EQ(ran.status, c.status) << ran.err;
        const auto matches = [](const std::string &text, const char *pattern) {
            return QRegularExpression(QString::fromLatin1(pattern),
                                      QRegularExpression::DotMatchesEverythingOption)
                .match(QString::fromStdString(text))
                .hasMatch();
        };
        EXPECT_TRUE(matches(ran.out, c.out)) << ran.out;
        EXPECT_TRUE(matches(ran.err, c.err)) << ran.err;
        EXPECT_FALSE(fileExists(WorkFileName)) << "the list was unpacked";
        EXPECT_TRUE(readFileBytes(StoreFileName) == store);
    }
}

// --backups lists the earlier lists a close kept and --restore puts one back, both without a
// display; a restore is refused while a program has the folder's list open.
TEST(CommandLine, BackupsAreListedAndPutBack)
{
    TempDir dir;
    const std::vector<Item> whole = twoItems();
    writeStore(whole);
    {
        ItemList list;
        Store store;
        store.start(list);
        list.NextRow = 2; // a slip: the second item deleted
        store.close(list);
    }
    const QProcessEnvironment env = environmentWithoutDisplay(); // TempDir's own state folder
    Ran ran = run({QStringLiteral("--backups")}, env, dir.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^1  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  2 items: first, second\\n$"))
            .match(QString::fromStdString(ran.out))
            .hasMatch())
        << ran.out;

    // a program has the list open: refused, and the store stays
    QProcessEnvironment shown = env;
    shown.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(shown);
    program.setWorkingDirectory(QString::fromStdString(dir.path()));
    program.start(QStringLiteral(QUENLO_BINARY), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileExists(WorkFileName); }, 20000)) << programState(program);
    const std::string slip = readFileBytes(StoreFileName);
    ran = run({QStringLiteral("--restore"), QStringLiteral("1")}, env, dir.path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^quenlo: a program has the list of this folder open[^\\n]*\\n$"))
            .match(QString::fromStdString(ran.err))
            .hasMatch())
        << ran.err;
    EXPECT_TRUE(readFileBytes(StoreFileName) == slip);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));

    ran = run({QStringLiteral("--restore"), QStringLiteral("1")}, env, dir.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readStore(), whole);
    // the list it replaced is a backup too, the newest
    ran = run({QStringLiteral("--backups")}, env, dir.path());
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^1  [^\\n]*  1 item: first\\n2  [^\\n]*  2 items: first, second\\n$"))
                    .match(QString::fromStdString(ran.out))
                    .hasMatch())
        << ran.out;
    for (const char *bad : {"9", "no-such-file"}) {
        ran = run({QStringLiteral("--restore"), QString::fromLatin1(bad)}, env, dir.path());
        EXPECT_EQ(ran.status, 1) << bad;
        EXPECT_EQ(ran.err.rfind("quenlo: ", 0), 0u) << ran.err;
    }
    EXPECT_EQ(readStore(), whole);
}

// A start that fails says what failed: a missing display only where no display answered.
TEST(ProgramStart, AFailedStartSaysWhatFailed)
{
    TempDir dir;
    const struct {
        const char *name;
        const char *platform; // QT_QPA_PLATFORM, or none
        const char *display;  // DISPLAY, or none
        const char *err;      // a pattern the one line matches
    } cases[] = {
        {"NoDisplayAtAll", nullptr, nullptr, "^quenlo: no display could be opened \\(.*\\)\\n$"},
        {"DisplayThatDoesNotAnswer", "xcb", ":93", "^quenlo: no display could be opened \\(.*:93.*\\)\\n$"},
        {"MisnamedPlatform", "no-such-platform", nullptr,
         "^quenlo: (?!no display).*\"no-such-platform\".*platform plugin[^\\n]*\\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = environmentWithoutDisplay();
        if (c.platform)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        if (c.display)
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        const Ran ran = run({}, env, dir.path());
        EXPECT_EQ(ran.status, 1);
        EXPECT_TRUE(
            QRegularExpression(QString::fromLatin1(c.err)).match(QString::fromStdString(ran.err)).hasMatch())
            << ran.err;
    }
}

// The environment of the program offscreen, with state as its state folder.
QProcessEnvironment offscreen(const std::string &state)
{
    QProcessEnvironment env = environmentWithoutDisplay();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(state));
    return env;
}

// The key of a folder's list, bound as an abstract socket: the program holds it while it runs.
struct KeyAddress {
    sockaddr_un address{};
    socklen_t size = 0;
    explicit KeyAddress(const std::string &folder)
    {
        const QByteArray name =
            folderKey(QStringLiteral("io.github.kelmoth.quenlo"), folder.c_str()).toUtf8();
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), static_cast<size_t>(name.size()));
        size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
    // A listening socket there; -1 where it cannot be bound. Only system calls.
    int bind() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0 ||
            ::listen(fd, 8) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }
    // True once a program holds the key and its event loop, a box's or the window's, answers.
    bool answered(QProcess &program) const
    {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && program.state() != QProcess::NotRunning) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            bool hungUp = false;
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), size) == 0) {
                pollfd wait{fd, POLLIN, 0};
                char byte;
                hungUp = ::poll(&wait, 1, 20000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
            }
            ::close(fd);
            if (hungUp)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
};

// SIGTERM, SIGHUP and SIGINT always end the program. Where the list cannot be stored in its folder,
// it goes to a rescue store under the user's state folder, which standard error names. A list as
// loaded, from a store still there, needs no writing at all.
TEST(TerminationSignals, EndTheProgramAndLoseNothing)
{
    const struct {
        const char *name;
        int signal;
        std::function<void(const std::string &folder)> spoil; // what keeps the close from storing
        bool rescued;
    } cases[] = {
        {"Stored", SIGINT, nullptr, false},
        {"FolderRemoved", SIGTERM, [](const std::string &folder) { std::filesystem::remove_all(folder); },
         true},
        {"UnchangedWithWorkingFileAFifo", SIGHUP,
         [](const std::string &folder) {
             const std::string work = folder + "/" + std::string(WorkFileName);
             std::filesystem::remove(work);
             ASSERT_EQ(mkfifo(work.c_str(), 0600), 0);
         },
         false},
        // the store gone from its name (a folder there now): a list unchanged since the start is
        // not written in its place, as after a store removed by another computer's close
        {"StoreNameAFolder", SIGTERM,
         [](const std::string &folder) {
             const std::string store = folder + "/" + std::string(StoreFileName);
             std::filesystem::remove(store);
             std::filesystem::create_directories(store + "/keep");
         },
         false},
        {"FolderRemovedInterrupted", SIGINT,
         [](const std::string &folder) { std::filesystem::remove_all(folder); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("list");
        std::filesystem::create_directory(folder);
        writeStore(twoItems(), folder);
        QProcessEnvironment env = environmentWithoutDisplay();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(dir.file("state")));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QString::fromStdString(folder));
        program.start(QStringLiteral(QUENLO_BINARY), {});
        // its event loop answers once the list is loaded (the working file comes before that)
        ASSERT_TRUE(KeyAddress(folder).answered(program)) << "the program did not start";
        ASSERT_TRUE(fileExists(folder + "/" + std::string(WorkFileName)));
        const std::string storeBytes = readFileBytes(folder + "/" + std::string(StoreFileName));
        if (c.spoil)
            c.spoil(folder);
        ::kill(static_cast<pid_t>(program.processId()), c.signal);
        ASSERT_TRUE(program.waitForFinished(20000)) << "the signal did not end the program";
        const std::string err = program.readAllStandardError().toStdString();

        const auto rescued = QRegularExpression(QStringLiteral("it was written to (/\\S+)\\n"))
                                 .match(QString::fromStdString(err));
        if (!c.rescued) {
            EXPECT_EQ(program.exitCode(), 0) << err;
            EXPECT_FALSE(rescued.hasMatch()) << err;
            const std::string store = folder + "/" + std::string(StoreFileName);
            if (std::filesystem::is_directory(store))
                EXPECT_TRUE(std::filesystem::exists(store + "/keep")) << "what took the store's name stays";
            else
                EXPECT_TRUE(readFileBytes(store) == storeBytes)
                    << "the list was as loaded, yet the store was written";
            EXPECT_FALSE(std::filesystem::exists(
                std::filesystem::symlink_status(folder + "/" + std::string(WorkFileName))));
            continue;
        }
        EXPECT_EQ(program.exitCode(), 1) << err;
        ASSERT_TRUE(rescued.hasMatch()) << err;
        const std::string path = rescued.captured(1).toStdString();
        EXPECT_EQ(path.rfind(dir.file("state/quenlo/quenlo-"), 0), 0u) << path;
        EXPECT_EQ(readStoreFile(path), twoItems());
    }
}

// The program where another user may run it: the build folder may be closed to others (a clone in
// a private temporary folder), so the program is copied into dir, which they can reach.
std::string programOthersCanRun(const TempDir &dir)
{
    const std::string copy = dir.file("quenlo");
    std::filesystem::copy_file(QUENLO_BINARY, copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
    return copy;
}

// Where the list can be stored neither in its folder nor in any rescue store (the state folder, the
// home and the temporary folder all closed to the user), standard error says plainly that it is
// lost.
TEST(TerminationSignals, SayPlainlyWhereTheListIsLost)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as a user who may write nowhere";
    constexpr uid_t User = 4242;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const auto makeFolder = [&](const std::string &name, uid_t owner, mode_t mode) {
        const std::string path = dir.file(name);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    const std::string folder = dir.file("list");
    makeFolder("list", User, 0700);
    writeStore(twoItems(), folder);
    ASSERT_EQ(chown((folder + "/" + std::string(StoreFileName)).c_str(), User, User), 0);
    makeFolder("state", 0, 0755);
    makeFolder("home", User, 0500);
    makeFolder("tmp", 0, 0755);
    QProcessEnvironment env = environmentWithoutDisplay();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(dir.file("state")));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.file("home")));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(dir.file("tmp")));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(folder));
    program.setChildProcessModifier([] {
        if (!becomeUser(User))
            _exit(125);
    });
    program.start(QString::fromStdString(programOthersCanRun(dir)), {});
    // the list loaded: the program's event loop answers at its folder's key
    ASSERT_TRUE(KeyAddress(folder).answered(program))
        << "the program did not start: " << programState(program);
    std::filesystem::remove_all(folder);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000)) << "the signal did not end the program";
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_NE(
        err.find("the list is lost: it could not be stored in its folder, nor written to a rescue store: "
                 "Cannot create file \"" +
                 dir.file("state/quenlo") + "\". "),
        std::string::npos)
        << err;
    for (const char *name : {"state", "home", "tmp"})
        EXPECT_TRUE(filesIn(dir.file(name)).empty()) << name;
}

constexpr uid_t Nobody = 65534; // nobody

// Drops a child process to Nobody before it runs the program.
void runAsOtherUser(QProcess &program)
{
    program.setChildProcessModifier([] {
        if (!becomeUser(Nobody))
            _exit(126);
    });
}

// Waits until the program has written a line to standard error that holds text; gives all it wrote.
std::string waitForError(QProcess &program, const std::string &text)
{
    std::string err;
    [[maybe_unused]] const bool said = QTest::qWaitFor(
        [&] {
            err += program.readAllStandardError().toStdString();
            return err.find(text) != std::string::npos || program.state() == QProcess::NotRunning;
        },
        20000);
    return err + program.readAllStandardError().toStdString();
}

// One program per list on this computer, for every user: a start where another user's program has
// the folder's list open, or where another user took the folder's key first, is told whose it is
// and does not run beside it; it touches no file, and a termination signal ends its box.
TEST(OneProgramPerList, AStartBesideAnotherUsersProgramIsRefusedNamingTheUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const struct {
        const char *name;
        bool program; // another user's program holds the list, else a name bound first (a squatter)
    } cases[] = {{"OtherUsersProgram", true}, {"SquattedKey", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.file("list"), state = dir.file("state");
        ASSERT_EQ(mkdir(folder.c_str(), 01777), 0);
        ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        ASSERT_EQ(chown(state.c_str(), Nobody, Nobody), 0);
        writeStore(twoItems(), folder);
        const std::string store = folder + "/" + std::string(StoreFileName);
        const std::string work = folder + "/" + std::string(WorkFileName);
        const KeyAddress key(folder);

        QProcess first;
        pid_t squatter = -1;
        int release[2] = {-1, -1};
        if (c.program) {
            QProcessEnvironment env = offscreen(state);
            env.insert(QStringLiteral("HOME"), QString::fromStdString(state));
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            first.setProcessEnvironment(env);
            first.setWorkingDirectory(QString::fromStdString(folder));
            runAsOtherUser(first);
            first.start(QString::fromStdString(programOthersCanRun(dir)), {});
            ASSERT_TRUE(key.answered(first))
                << "the other user's program did not start; it " << programState(first);
            ASSERT_TRUE(fileExists(work));
        } else {
            int ready[2];
            ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
            squatter = fork();
            if (squatter == 0) {
                ::close(ready[0]);
                ::close(release[1]); // else the child would hold itself
                if (!becomeUser(Nobody) || key.bind() < 0)
                    _exit(1);
                [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
                char byte;
                [[maybe_unused]] const ssize_t m = ::read(release[0], &byte, 1); // until released
                _exit(0);
            }
            ::close(ready[1]);
            ::close(release[0]);
            char byte = 0;
            const bool bound = ::read(ready[0], &byte, 1) == 1;
            ::close(ready[0]);
            ASSERT_TRUE(bound) << "the squatter took no key";
        }
        struct stat workBefore {};
        const bool hadWork = stat(work.c_str(), &workBefore) == 0;
        const std::string storeBytes = readFileBytes(store);

        QProcess second;
        second.setProcessEnvironment(offscreen(dir.statePath()));
        second.setWorkingDirectory(QString::fromStdString(folder));
        second.start(QStringLiteral(QUENLO_BINARY), {});
        const std::string err = waitForError(second, "nobody");
        EXPECT_NE(err.find("quenlo: the list of this folder is open in a program of user nobody"),
                  std::string::npos)
            << err;
        // its box is up: the signal ends it there
        ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
        ASSERT_TRUE(second.waitForFinished(20000)) << "the signal did not end the refused start";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1);
        struct stat workAfter {};
        EXPECT_EQ(stat(work.c_str(), &workAfter) == 0, hadWork);
        if (hadWork) {
            EXPECT_EQ(workAfter.st_ino, workBefore.st_ino) << "the working file was made anew";
            EXPECT_EQ(workAfter.st_mtim.tv_nsec, workBefore.st_mtim.tv_nsec);
        }
        EXPECT_TRUE(readFileBytes(store) == storeBytes);

        if (c.program) {
            EXPECT_EQ(first.state(), QProcess::Running);
            ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
            ASSERT_TRUE(first.waitForFinished(20000));
            EXPECT_EQ(first.exitCode(), 0) << programState(first);
            EXPECT_FALSE(fileExists(work));
        } else {
            ::close(release[1]);
            waitpid(squatter, nullptr, 0);
        }
        EXPECT_EQ(readStoreFile(store), twoItems());
    }
}

// A start while the program of the same user is storing its list at close (it holds the folder's
// key but takes no request) waits for that close to end and then starts as usual, rather than
// handing over to a program that is going and ending with no window.
TEST(OneProgramPerList, AStartDuringAnotherProgramsCloseWaitsAndThenRuns)
{
    TempDir dir;
    writeStore(twoItems());
    const KeyAddress key(dir.path());
    const int closing = key.bind(); // the program in its close: its event loop no longer runs
    ASSERT_GE(closing, 0);

    QProcess program;
    program.setProcessEnvironment(offscreen(dir.statePath()));
    program.setWorkingDirectory(QString::fromStdString(dir.path()));
    program.start(QStringLiteral(QUENLO_BINARY), {});
    pollfd request{closing, POLLIN, 0};
    const bool asked = ::poll(&request, 1, 20000) == 1;
    ::close(closing); // the close is over, and the program gone
    ASSERT_TRUE(asked) << "the start did not call the holder; it " << programState(program);

    EXPECT_TRUE(key.answered(program)) << "the start did not run; it " << programState(program);
    EXPECT_TRUE(fileExists(WorkFileName));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(readStore(), twoItems());
}

// Before the list is open in the window, a termination signal ends the program with nothing to
// store: the store stays byte for byte, and a working file the start made goes. A box that the start
// shows is no trap.
TEST(TerminationSignals, EndTheStartWithItsBoxAndLeaveTheStore)
{
    const struct {
        const char *name;
        int signal;
        std::function<void()> prepare; // what makes the start show a box
        bool workFolderStays;
    } cases[] = {
        {"DamagedStore", SIGTERM, [] { writeFileBytes(std::string(StoreFileName), "not a store at all"); },
         false},
        {"WorkingFileNameAFolder", SIGHUP,
         [] {
             writeStore(twoItems());
             std::filesystem::create_directories(std::string(WorkFileName) + "/keep");
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare();
        const std::string storeBytes = readFileBytes(StoreFileName);
        QProcess program;
        program.setProcessEnvironment(offscreen(dir.statePath()));
        program.setWorkingDirectory(QString::fromStdString(dir.path()));
        program.start(QStringLiteral(QUENLO_BINARY), {});
        // the window is not up yet: what answers is the box's event loop
        ASSERT_TRUE(KeyAddress(dir.path()).answered(program)) << "the program " << programState(program);
        ::kill(static_cast<pid_t>(program.processId()), c.signal);
        ASSERT_TRUE(program.waitForFinished(20000)) << "the signal did not end the start's box";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << programState(program);
        EXPECT_TRUE(readFileBytes(StoreFileName) == storeBytes);
        EXPECT_EQ(std::filesystem::exists(std::string(WorkFileName) + "/keep"), c.workFolderStays);
        if (!c.workFolderStays) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(std::string(WorkFileName))));
        }
    }
}

// The process's state letter from /proc: 'T' once it is stopped.
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A termination signal during a long unpacking at start stops it there: the program ends before
// the whole store is unpacked, removes the half-written working file and leaves the store as it
// was. The program is stopped (SIGSTOP) as soon as its working file appears, so that the signal
// surely comes while the unpacking runs.
TEST(TerminationSignals, StopALongUnpackingAndLeaveTheStore)
{
    TempDir dir;
    // a store whose unpacking writes about 100 MB
    std::vector<Item> items(1500, twoItems().front());
    off_t whole = 0;
    {
        ItemList list;
        ASSERT_TRUE(SaveItems(fill(list, items), FilePath("made.qnl")));
        struct stat made {};
        ASSERT_EQ(stat("made.qnl", &made), 0);
        whole = made.st_size;
        PackFile(FilePath("made.qnl"), FilePath(std::string(StoreFileName)));
        std::filesystem::remove("made.qnl");
    }
    const std::string storeBytes = readFileBytes(StoreFileName);
    const int endings[] = {SIGINT, SIGTERM, SIGHUP};
    bool caughtUnderWay = false;
    for (int trial = 0; trial < 3 && !caughtUnderWay; ++trial) {
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
        QProcess program;
        program.setProcessEnvironment(offscreen(dir.statePath()));
        program.setWorkingDirectory(QString::fromStdString(dir.path()));
        program.start(QStringLiteral(QUENLO_BINARY), {});
        ASSERT_TRUE(program.waitForStarted(20000));
        const auto pid = static_cast<pid_t>(program.processId());
        bool created = false;
        alignas(inotify_event) char events[4096];
        for (pollfd wait{watch, POLLIN, 0}; !created && ::poll(&wait, 1, 20000) == 1;) {
            const ssize_t got = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                if (event->len > 0 && std::strcmp(event->name, WorkFileName.c_str()) == 0)
                    created = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (created)
            ::kill(pid, SIGSTOP);
        ::close(watch);
        ASSERT_TRUE(created) << "no working file was made; the program " << programState(program);
        ASSERT_TRUE(QTest::qWaitFor([&] { return processState(pid) == 'T'; }, 20000));
        const int work = ::open(WorkFileName.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(work, 0);
        struct stat before {};
        ASSERT_EQ(fstat(work, &before), 0);
        caughtUnderWay = before.st_size < whole;

        ::kill(pid, endings[trial]);
        ::kill(pid, SIGCONT);
        ASSERT_TRUE(program.waitForFinished(20000)) << "the signal did not end the program";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << programState(program);
        struct stat after {};
        ASSERT_EQ(fstat(work, &after), 0);
        ::close(work);
        if (caughtUnderWay) {
            EXPECT_LT(after.st_size, whole) << "the unpacking ran to its end after the signal";
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(std::string(WorkFileName))));
        EXPECT_TRUE(readFileBytes(StoreFileName) == storeBytes);
    }
    EXPECT_TRUE(caughtUnderWay) << "the unpacking was over each time before the program could be stopped";
}

} // namespace
