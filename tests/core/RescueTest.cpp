// The rescue store as another user of the computer would meet it: a rescue folder planted, its
// names taken first, a state folder that cannot be written. Each rescue runs in a child process
// that is an ordinary user; the test, as root, plants files of a third user.
#include "Rescue.h"
#include "Backups.h"
#include "Items.h"
#include "OtherUser.h"
#include "Store.h"
#include "StoreFiles.h"
#include "TempDir.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Errors.h"
#include "Vocabulary.h"

namespace fs = std::filesystem;

namespace {

// The user whose list is rescued, and another user of the same computer.
constexpr uid_t User = 4242;
constexpr uid_t Other = 4321;

std::vector<Item> twoItems()
{
    const std::string &sep = LineSeparator;
    return {{words::TypeFix, "first", words::DoneYes, "one" + sep},
            {words::TypeAddition, "second", words::DoneNo, "two" + sep}};
}

struct stat statOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// A folder owned by owner with mode.
void makeFolder(const std::string &path, uid_t owner, mode_t mode)
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A symbolic link at path to target, owned by owner.
void makeLink(const std::string &target, const std::string &path, uid_t owner)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

// Keeps the child from changing the mode of any file: what it makes keeps the mode it was made with.
void denyModeChanges()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_fchmod
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 3, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 3, 0),
#endif
#ifdef __NR_chmod
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 2, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(3);
}

// What a child process sent back: "ok" and a text (a path), or a failure's message.
struct Answer {
    bool ok = false;
    std::string text;
};

// Runs act in a child process that is User, with the environment variables given ("" unsets one)
// and umask 022, and gives what it answered. A child that cannot become User, or ends otherwise,
// answers "child ended with status N".
Answer asUser(const std::map<std::string, std::string> &environment, const std::function<Answer()> &act,
              const std::function<void()> &prepare = nullptr)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {false, "no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        for (const auto &[name, value] : environment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        umask(022);
        if (!becomeUser(User))
            _exit(2);
        if (prepare)
            prepare();
        Answer answer;
        try {
            answer = act();
        } catch (const FileError &e) {
            answer = {false, e.what()};
        } catch (...) {
            answer = {false, "another exception"};
        }
        const std::string message = (answer.ok ? "+" : "-") + answer.text;
        for (size_t done = 0; done < message.size();) {
            const ssize_t n = write(pipeEnds[1], message.data() + done, message.size() - done);
            if (n <= 0)
                _exit(4);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
        return {false, "child ended with status " + std::to_string(status)};
    return {got[0] == '+', got.substr(1)};
}

// A rescue of twoItems() by User.
Answer rescue()
{
    ItemList list;
    fill(list, twoItems());
    return {true, WriteRescueStore(list)};
}

// The test's folders: base (root's, 0755) holding the user's state folder and home, and a
// temporary folder that all may write (as /tmp).
class RescueTest : public ::testing::Test {
  public:
    std::string base(const std::string &name) const { return m_dir.file(name); }

  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to act as two other users";
        ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    }

    // The usual setting: XDG_STATE_HOME, HOME and TMPDIR in base, the user's own and private but
    // the temporary folder.
    std::map<std::string, std::string> environment() const
    {
        return {{"XDG_STATE_HOME", base("state")}, {"HOME", base("home")}, {"TMPDIR", base("tmp")}};
    }
    void makeUsualFolders()
    {
        makeFolder(base("state"), User, 0700);
        makeFolder(base("home"), User, 0700);
        makeFolder(base("tmp"), 0, 01777);
    }

    // Checks that the file at path lies in folders that no other user can change: each one up to
    // base is User's, writable by no one else, or root's, writable by no one else or sticky.
    void expectInSafeFolders(const std::string &path)
    {
        const fs::path top = fs::canonical(m_dir.path());
        for (fs::path folder = fs::canonical(path).parent_path();
             folder.string().size() >= top.string().size(); folder = folder.parent_path()) {
            const struct stat st = statOf(folder.string());
            const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            const bool safe = (st.st_uid == User && !othersWrite) ||
                              (st.st_uid == 0 && (!othersWrite || (st.st_mode & S_ISVTX)));
            EXPECT_TRUE(safe) << path << ": " << folder << " owned by " << st.st_uid << ", mode " << std::oct
                              << (st.st_mode & 07777);
        }
    }
    // Checks that the rescue store at path holds the list, is User's alone, and lies in safe folders.
    void expectSafeRescue(const std::string &path)
    {
        SCOPED_TRACE(path);
        if (!fileExists(path)) {
            ADD_FAILURE() << "no such file";
            return;
        }
        EXPECT_EQ(readStoreFile(path), twoItems());
        const struct stat file = statOf(path);
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_uid, User);
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        expectInSafeFolders(path);
    }
    void clear()
    {
        for (const auto &entry : fs::directory_iterator(m_dir.path()))
            fs::remove_all(entry.path());
    }

    TempDir m_dir;
};

} // namespace

// A rescue folder that is not the user's own, or that others may write, or reached through a link
// another user planted, is never used: a new private one replaces it where the user may move it
// aside, else the list goes to the user's home. The backups go to the rescue folder too, or are
// not made; their listing never shows what another user planted.
TEST_F(RescueTest, AFolderAnotherUserCouldChangeIsNeverUsed)
{
    const std::string list = base("list");
    const std::string backups = fs::path(BackupFolderOf(list)).filename().string();
    const struct {
        const char *name;
        std::function<void(RescueTest &t)> plant;
        std::string state; // XDG_STATE_HOME, in base
        bool inState;      // the rescue goes to <state>/quenlo; else to the home
    } cases[] = {
        {"RescueFolderOfAnotherUser", [](RescueTest &t) { makeFolder(t.base("state/quenlo"), Other, 0777); },
         "state", true},
        {"RescueFolderOthersMayWrite", [](RescueTest &t) { makeFolder(t.base("state/quenlo"), User, 0777); },
         "state", true},
        {"RescueFolderALinkOfAnotherUser",
         [](RescueTest &t) { makeLink(t.base("trap/quenlo"), t.base("state/quenlo"), Other); }, "state",
         true},
        {"StateFolderALinkOfAnotherUser",
         [](RescueTest &t) {
             makeFolder(t.base("shared"), 0, 01777);
             makeLink(t.base("trap"), t.base("shared/state"), Other);
         },
         "shared/state", false},
        {"RescueFolderTakenInASharedStateFolder",
         [](RescueTest &t) {
             makeFolder(t.base("shared"), 0, 01777);
             makeFolder(t.base("shared/quenlo"), Other, 0777);
         },
         "shared", false},
        {"StateFolderOfAnotherUser",
         [](RescueTest &t) {
             makeFolder(t.base("theirs"), Other, 0755);
             makeFolder(t.base("theirs/quenlo"), User, 0700);
         },
         "theirs", false},
        // the user's own link is the user's choice
        {"StateFolderTheUsersOwnLink",
         [](RescueTest &t) {
             makeFolder(t.base("home/real"), User, 0700);
             makeLink(t.base("home/real"), t.base("home/state"), User);
         },
         "home/state", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        makeUsualFolders();
        makeFolder(list, User, 0700);
        writeStore(twoItems(), list);
        // what another user keeps ready to catch the user's files, and a backup planted there
        makeFolder(base("trap"), Other, 0777);
        for (const std::string folder : {"trap/quenlo", "trap/quenlo/backups", "trap/quenlo/backups/"})
            makeFolder(base(folder + (folder.back() == '/' ? backups : "")), Other, 0777);
        writeFileBytes(base("trap/quenlo/backups/" + backups + "/quenlo-20200101-000000.qnz"), "planted");
        c.plant(*this);
        std::map<std::string, std::string> environment = this->environment();
        environment["XDG_STATE_HOME"] = base(c.state);

        const Answer rescued = asUser(environment, rescue);
        EXPECT_TRUE(rescued.ok) << rescued.text;
        const std::string where = c.inState ? base(c.state + "/quenlo/") : base("home/");
        EXPECT_EQ(rescued.text.rfind(where, 0), 0u) << rescued.text;
        EXPECT_EQ(rescued.text.find('/', where.size()), std::string::npos) << rescued.text;
        expectSafeRescue(rescued.text);

        // a backup of the list's store
        const Answer backup = asUser(environment, [&] {
            const UniqueFd store(open((list + "/" + std::string(StoreFileName)).c_str(), O_RDONLY));
            return Answer{true, KeepBackup(list, store.get(), time(nullptr))};
        });
        const Answer listed = asUser(environment, [&] {
            std::string paths;
            for (const Backup &b : ListBackups(list))
                paths += b.path + "\n";
            return Answer{true, paths};
        });
        if (c.inState) {
            EXPECT_TRUE(backup.ok) << backup.text;
            EXPECT_EQ(backup.text.rfind(base(c.state + "/quenlo/backups/" + backups + "/"), 0), 0u)
                << backup.text;
            expectSafeRescue(backup.text);
            EXPECT_EQ(listed.text, backup.text + "\n");
        } else {
            EXPECT_FALSE(backup.ok) << "a backup was kept at " << backup.text;
            EXPECT_EQ(listed.text, "") << "listed";
        }
        // nothing of the user's where another user could reach it
        for (const auto &entry : fs::recursive_directory_iterator(m_dir.path()))
            if (const struct stat st = statOf(entry.path()); S_ISREG(st.st_mode) && st.st_uid == User)
                expectInSafeFolders(entry.path());
    }
}

// Another user who could write in the rescue folder takes the names of the coming minutes first:
// the rescue is not stopped, and its name still tells when it was written.
TEST_F(RescueTest, ItsNameCannotBeTakenFirst)
{
    makeUsualFolders();
    makeFolder(base("state/quenlo"), User, 0700);
    std::set<std::string> taken;
    const time_t now = time(nullptr);
    for (time_t t = now; t < now + 90; ++t) {
        const std::string stem = base("state/quenlo/quenlo-") + LocalTimeText(t, "%Y%m%d-%H%M%S");
        for (int n = 1; n <= 100; ++n) {
            const std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".qnz";
            const UniqueFd made(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
            ASSERT_TRUE(made.valid()) << name;
            ASSERT_EQ(fchown(made.get(), Other, Other), 0);
            taken.insert(name);
        }
    }

    const Answer rescued = asUser(environment(), rescue);
    ASSERT_TRUE(rescued.ok) << rescued.text;
    EXPECT_EQ(taken.count(rescued.text), 0u) << rescued.text;
    const std::string name = fs::path(rescued.text).filename().string();
    // quenlo-<8 digits>-<6 digits>.<a part no one can guess>.qnz
    const auto digits = [&](size_t at, size_t count) {
        return name.size() >= at + count && std::all_of(name.begin() + at, name.begin() + at + count,
                                                        [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string tail = ".qnz";
    EXPECT_TRUE(name.rfind("quenlo-", 0) == 0 && digits(7, 8) && name.size() > 23 && name[15] == '-' &&
                digits(16, 6) && name[22] == '.' && name.size() > 23 + tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        << name;
    EXPECT_EQ(fs::path(rescued.text).parent_path(), base("state/quenlo"));
    expectSafeRescue(rescued.text);
}

// Where the rescue folder cannot be made or written, the list goes to the user's home, and where
// that cannot be written either, to a new folder of the user's alone in the temporary folder. Only
// where none of them can be written is the list lost.
TEST_F(RescueTest, GoesElsewhereWhereTheStateFolderCannotBeWritten)
{
    enum class Place { Home, Temporary, None };
    const struct {
        const char *name;
        mode_t state, home, temporary; // modes of the state folder (root's), home (the user's) and
                                       // the temporary folder (root's)
        bool stateSet;                 // XDG_STATE_HOME names the state folder; else it is in the home
        Place place;
    } cases[] = {
        {"StateFolderReadOnly", 0755, 0700, 01777, true, Place::Home},
        {"StateFolderAndHomeReadOnly", 0755, 0500, 01777, true, Place::Temporary},
        {"HomeReadOnly", 0755, 0500, 01777, false, Place::Temporary},
        {"NoneWritable", 0755, 0500, 0755, true, Place::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        makeFolder(base("state"), 0, c.state);
        makeFolder(base("home"), User, c.home);
        makeFolder(base("tmp"), 0, c.temporary);
        std::map<std::string, std::string> environment = this->environment();
        if (!c.stateSet)
            environment["XDG_STATE_HOME"] = "";

        const Answer rescued = asUser(environment, rescue);
        if (c.place == Place::None) {
            ASSERT_FALSE(rescued.ok) << rescued.text;
            const std::string folder = c.stateSet ? base("state/quenlo") : base("home/.local/state/quenlo");
            EXPECT_EQ(rescued.text, "Cannot create file \"" + folder + "\". " + SystemErrorText(EACCES));
            continue;
        }
        ASSERT_TRUE(rescued.ok) << rescued.text;
        expectSafeRescue(rescued.text);
        const fs::path folder = fs::path(rescued.text).parent_path();
        if (c.place == Place::Home) {
            EXPECT_EQ(folder, base("home"));
        } else {
            EXPECT_EQ(folder.parent_path(), base("tmp"));
            EXPECT_EQ(folder.filename().string().rfind("quenlo-rescue", 0), 0u) << folder;
            EXPECT_EQ(statOf(folder.string()).st_uid, User);
            EXPECT_EQ(statOf(folder.string()).st_mode & 07777, 0700u);
        }
    }
}

// The rescue store is the user's alone from the instant it is made: with every mode change denied
// and no umask, it is still readable by the user alone.
TEST_F(RescueTest, IsTheUsersAloneFromItsCreation)
{
    makeUsualFolders();
    const Answer rescued = asUser(environment(), rescue, [] {
        umask(0);
        denyModeChanges();
    });
    ASSERT_TRUE(rescued.ok) << rescued.text;
    expectSafeRescue(rescued.text);
}
