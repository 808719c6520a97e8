// The program as a process, before and after its window: its command line, a start that fails, and
// the end that termination signals bring, also where the list cannot be stored in its folder.
#include "Items.h"
#include "ProgramProcess.h"
#include "Store.h"
#include "StoreFiles.h"
#include "TempDir.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/stat.h>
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
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return fileExists(folder + "/" + std::string(WorkFileName)); }, 20000))
            << "the program did not start";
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
        if (setgroups(0, nullptr) != 0 || setresgid(User, User, User) != 0 ||
            setresuid(User, User, User) != 0)
            _exit(125);
    });
    program.start(QStringLiteral(QUENLO_BINARY), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileExists(folder + "/" + std::string(WorkFileName)); }, 20000))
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

} // namespace
