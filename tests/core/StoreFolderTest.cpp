// The store in the folders users have: a store made private stays private, a folder the program
// may read but not write still shows the list and lets an unchanged list close, and in a folder
// other users write too no file is reached through a link they planted.
#include "Items.h"
#include "Rescue.h"
#include "Store.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DataFile.h"
#include "Errors.h"
#include "FullText.h"
#include "OtherUser.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "Vocabulary.h"

namespace {

std::vector<Item> twoItems()
{
    const std::string &sep = LineSeparator;
    return {{words::TypeFix, "first", words::DoneYes, "one" + sep},
            {words::TypeAddition, "second", words::DoneNo, "two" + sep + "lines" + sep}};
}

// A store holding items, made by a start and close in the current folder.
void makeStore(const std::vector<Item> &items)
{
    ItemList list;
    Store store;
    store.start(list);
    store.close(fill(list, items));
}

struct stat statOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(StorePermissions, ANewStoreTakesTheOldOnesModeAndGroup)
{
    const Umask usual(022);
    const struct {
        const char *name;
        mode_t mode;
        bool otherGroup; // the store's group is one the owner may give it (root may give any)
    } cases[] = {
        {"Private", 0600, false},
        {"GroupReadable", 0640, true},
        {"ReadOnlyForAll", 0444, false}, // the owner keeps reading and writing it: 0644
        {"OpenToAll", 0666, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeStore(twoItems());
        ASSERT_EQ(chmod(StoreFileName.c_str(), c.mode), 0);
        gid_t group = statOf(StoreFileName).st_gid;
        if (c.otherGroup && geteuid() == 0) {
            group = 4321;
            ASSERT_EQ(chown(StoreFileName.c_str(), static_cast<uid_t>(-1), group), 0);
        }
        const ino_t before = statOf(StoreFileName).st_ino;

        ItemList list;
        Store store;
        store.start(list);
        setItem(list.cells, list.NextRow++, {words::TypeFix, "added", words::DoneNo, ""});
        store.close(list);

        const struct stat after = statOf(StoreFileName);
        EXPECT_NE(after.st_ino, before) << "the store was not replaced";
        EXPECT_EQ(after.st_mode & 07777, c.mode | S_IRUSR | S_IWUSR);
        EXPECT_EQ(after.st_gid, group);
    }
}

TEST(StorePermissions, AFirstStoreHasTheUsualMode)
{
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const Umask set(mask);
        TempDir dir;
        makeStore(twoItems());
        EXPECT_EQ(statOf(StoreFileName).st_mode & 07777, 0666 & ~mask);
    }
}

class ReadOnlyFolder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        makeStore(twoItems());
        storeBytes = readFileBytes(StoreFileName);
        storeBefore = statOf(StoreFileName);
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        const int probe = open("probe", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (probe >= 0) {
            close(probe);
            unlink("probe");
            GTEST_SKIP() << "this user can write into a folder of mode 0555";
        }
    }
    void TearDown() override { chmod(dir.path().c_str(), 0755); }

    // The store and the folder as they were before the start.
    void expectUntouched()
    {
        EXPECT_TRUE(readFileBytes(StoreFileName) == storeBytes);
        const struct stat now = statOf(StoreFileName);
        EXPECT_EQ(now.st_ino, storeBefore.st_ino);
        EXPECT_EQ(now.st_mtim.tv_sec, storeBefore.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, storeBefore.st_mtim.tv_nsec);
        EXPECT_FALSE(fileExists(WorkFileName));
    }

    TempDir dir;
    NoPermissionOverride asUser;
    std::string storeBytes;
    struct stat storeBefore {};
    ItemList list;
    Store store;
};

TEST_F(ReadOnlyFolder, TheStartShowsTheStoredListAndSaysWhyNoWorkingFile)
{
    const std::string message = thrownMessage<StreamError>([&] { store.start(list); });
    EXPECT_EQ(message, "Cannot create file \"" + dir.file(WorkFileName) + "\". Permission denied");
    EXPECT_EQ(list.NextRow, 3);
    EXPECT_EQ(itemsOf(list), twoItems());

    // the list as it was: the close writes nothing and lets the window close
    EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
    expectUntouched();
}

TEST_F(ReadOnlyFolder, AChangedListCannotCloseAndIsKept)
{
    thrownMessage<StreamError>([&] { store.start(list); });
    ASSERT_EQ(list.NextRow, 3);
    const struct {
        const char *name;
        std::function<void(ItemTable &)> change;
        int32_t nextRow;
    } changes[] = {
        {"Toggled", [](ItemTable &t) { t.setCell(ColDone, 1, words::DoneNo); }, 3},
        {"TextEdited", [](ItemTable &t) { t.setCell(ColText, 2, "two" + std::string(LineSeparator)); }, 3},
        {"Added",
         [](ItemTable &t) {
             setItem(t, 3, {words::TypeFix, "third", words::DoneNo, ""});
         },
         4},
        {"Deleted", [](ItemTable &t) { setItem(t, 2, {}); }, 2},
        {"Emptied", [](ItemTable &) {}, 1},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        ItemList changed = list;
        c.change(changed.cells);
        changed.NextRow = c.nextRow;
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(changed); }), "File access denied");
        expectUntouched();
    }
    // back as it was, it closes
    EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
    expectUntouched();
}

// The items of the store in the current folder, read by a start in a fresh folder object.
std::vector<Item> storedList()
{
    ItemList list;
    Store store;
    store.start(list);
    unlink(WorkFileName.c_str());
    return itemsOf(list);
}

// The victim's file: another list of theirs, kept in a folder of their own inside dir. Its path.
std::string makeVictimStore(const TempDir &dir)
{
    EXPECT_EQ(mkdir("private", 0700), 0);
    EXPECT_EQ(chdir("private"), 0);
    makeStore({{words::TypeFix, "secret", words::DoneNo, ""}});
    EXPECT_EQ(chdir(".."), 0);
    return dir.file("private/" + std::string(StoreFileName));
}

// Another user plants a link at one of the names the program writes, leading to a file of the
// victim's: a start and a close with an added item leave that file as it was, byte for byte, and
// the list is loaded and stored all the same.
TEST(SharedFolder, PlantedLinksLeadNowhere)
{
    const Umask usual(022);
    enum class Link { Symbolic, SymbolicOfOther, Hard };
    const struct {
        const char *name;
        std::string at; // the planted name
        Link link;
        bool store;   // a store of two items is there
        bool damaged; // and it cannot be read
        bool refused; // the start says it will not read or write through that name
    } cases[] = {
        {"WorkSymlinkWithoutStore", WorkFileName, Link::Symbolic, false, false, true},
        {"WorkSymlinkWithStore", WorkFileName, Link::Symbolic, true, false, false},
        {"WorkHardLinkWithoutStore", WorkFileName, Link::Hard, false, false, true},
        {"WorkHardLinkWithStore", WorkFileName, Link::Hard, true, false, false},
        {"StoreSymlinkOfAnotherUser", StoreFileName, Link::SymbolicOfOther, false, false, true},
        {"DamagedAsideSymlink", StoreFileName + ".damaged", Link::Symbolic, true, true, true},
    };
    const Item added{words::TypeFix, "added", words::DoneNo, "new" + std::string(LineSeparator)};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link == Link::SymbolicOfOther && !canActAsOthers()) {
            ADD_FAILURE() << "needs root to plant a link of another user";
            continue;
        }
        TempDir dir;
        const std::string victim = makeVictimStore(dir);
        const std::string victimBytes = readFileBytes(victim);
        std::vector<Item> expected;
        if (c.store) {
            makeStore(twoItems());
            expected = twoItems();
        }
        if (c.damaged) {
            writeFileBytes(StoreFileName, "not a store");
            expected.clear();
        }
        if (c.link == Link::Hard)
            ASSERT_EQ(link(victim.c_str(), c.at.c_str()), 0);
        else
            ASSERT_EQ(symlink(victim.c_str(), c.at.c_str()), 0);
        if (c.link == Link::SymbolicOfOther) {
            ASSERT_EQ(lchown(c.at.c_str(), OtherUser, OtherGroup), 0);
        }

        ItemList list;
        Store store;
        const std::string startMessage = thrownMessage<StreamError>([&] { store.start(list); });
        if (c.at == WorkFileName && c.refused) {
            EXPECT_EQ(startMessage,
                      "Cannot open file \"" + dir.file(c.at) + "\". " + SystemErrorText(NotOwnFile));
        }
        if (!c.refused || c.damaged) {
            EXPECT_TRUE(startMessage == "(no exception)" || c.damaged) << startMessage;
        }
        EXPECT_EQ(itemsOf(list), expected);
        setItem(list.cells, list.NextRow++, added);
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");

        EXPECT_TRUE(readFileBytes(victim) == victimBytes) << "the victim's file was written";
        EXPECT_EQ(statOf(victim).st_nlink, c.link == Link::Hard && c.at != WorkFileName ? 2u : 1u);
        expected.push_back(added);
        EXPECT_EQ(storedList(), expected);
        struct stat st {};
        EXPECT_NE(lstat(WorkFileName.c_str(), &st), 0) << "the working file is left";
    }
}

// A link planted at the working file's name while the program runs, after the start made the file
// the close would write again: the close writes neither through the link nor into the start's
// file under it, and stores the list.
TEST(SharedFolder, ALinkPlantedWhileRunningLeadsNowhere)
{
    const Umask usual(022);
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard" : "symbolic");
        TempDir dir;
        const std::string victim = makeVictimStore(dir);
        const std::string victimBytes = readFileBytes(victim);
        makeStore(twoItems());

        ItemList list;
        Store store;
        store.start(list);
        const std::string startBytes = readFileBytes(WorkFileName);
        // the start's file kept under another name, as a hard link would keep it
        ASSERT_EQ(rename(WorkFileName.c_str(), "kept.qnl"), 0);
        if (hard)
            ASSERT_EQ(link(victim.c_str(), WorkFileName.c_str()), 0);
        else
            ASSERT_EQ(symlink(victim.c_str(), WorkFileName.c_str()), 0);
        const Item added{words::TypeFix, "added", words::DoneNo, "new" + std::string(LineSeparator)};
        setItem(list.cells, list.NextRow++, added);
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");

        EXPECT_TRUE(readFileBytes(victim) == victimBytes) << "the victim's file was written";
        EXPECT_TRUE(readFileBytes("kept.qnl") == startBytes) << "the start's file was written";
        std::vector<Item> expected = twoItems();
        expected.push_back(added);
        EXPECT_EQ(storedList(), expected);
    }
}

// The working file takes the permission bits of the store it comes from, so that a private list is
// never readable by others while the program runs.
TEST(SharedFolder, TheWorkingFileIsNoMoreReadableThanTheStore)
{
    const Umask usual(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0444}}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        makeStore(twoItems());
        ASSERT_EQ(chmod(StoreFileName.c_str(), mode), 0);
        ItemList list;
        Store store;
        store.start(list);
        // the user may always write their own working file, which the close rewrites
        EXPECT_EQ(statOf(WorkFileName).st_mode & 07777, mode | S_IWUSR);
        setItem(list.cells, list.NextRow++, {words::TypeFix, "added", words::DoneNo, ""});
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
        EXPECT_EQ(statOf(StoreFileName).st_mode & 07777, mode | S_IRUSR | S_IWUSR);
    }
}

// A store that another user put into the folder gives a new store no group of theirs and the usual
// mode, no more readable than that store was, and the working file no more than the store allows; a
// store root rewrites in a user's own folder stays that user's.
TEST(SharedFolder, OnlyTheUsersOwnStorePassesItsPermissionsOn)
{
    if (!canActAsOthers())
        GTEST_SKIP() << "needs root to give files to another user";
    const Umask usual(022);
    const struct {
        const char *name;
        bool folderOfOwner; // the folder is the store owner's
        mode_t mode;
        uid_t owner; // of the new store
        gid_t group;
        mode_t newMode;
        mode_t workMode;
    } cases[] = {
        {"PlantedOpenToAll", false, 0666, 0, 0, 0644, 0644},
        {"PlantedGroupReadable", false, 0640, 0, 0, 0640, 0640},
        {"UsersOwnInTheirFolder", true, 0600, OtherUser, OtherGroup, 0600, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeStore(twoItems());
        ASSERT_EQ(chown(StoreFileName.c_str(), OtherUser, OtherGroup), 0);
        ASSERT_EQ(chmod(StoreFileName.c_str(), c.mode), 0);
        if (c.folderOfOwner) {
            ASSERT_EQ(chown(dir.path().c_str(), OtherUser, OtherGroup), 0);
        }

        ItemList list;
        Store store;
        store.start(list);
        EXPECT_EQ(itemsOf(list), twoItems()) << "a team's list still loads";
        EXPECT_EQ(statOf(WorkFileName).st_mode & 07777, c.workMode);
        setItem(list.cells, list.NextRow++, {words::TypeFix, "added", words::DoneNo, ""});
        store.close(list);

        const struct stat after = statOf(StoreFileName);
        EXPECT_EQ(after.st_mode & 07777, c.newMode);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
    }
}

// In a sticky folder (as /tmp, or a shared folder made so) the user cannot take a name that another
// user holds: where that user planted a link at the working file, the list is still shown, the
// error names the file, a close with changes stores the list without a working file, and the link
// and its target stay as they were.
TEST(SharedFolder, ANameHeldInAStickyFolderIsRefusedAndNothingIsLost)
{
    if (!canActAsOthers())
        GTEST_SKIP() << "needs root to plant a link of another user";
    TempDir dir;
    writeFileBytes("victim", "the victim's own file");
    makeStore(twoItems());
    ASSERT_EQ(symlink(dir.file("victim").c_str(), WorkFileName.c_str()), 0);
    ASSERT_EQ(lchown(WorkFileName.c_str(), OtherUser, OtherGroup), 0);
    ASSERT_EQ(chown(dir.path().c_str(), OtherUser, OtherGroup), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    std::vector<Item> expected = twoItems();
    {
        const NoPermissionOverride asUser;
        ItemList list;
        Store store;
        const std::string refused =
            "Cannot create file \"" + dir.file(WorkFileName) + "\". " + SystemErrorText(NotOwnFile);
        EXPECT_EQ(thrownMessage<StreamError>([&] { store.start(list); }), refused);
        EXPECT_EQ(itemsOf(list), twoItems());
        const Item added{words::TypeFix, "added", words::DoneNo, "new" + std::string(LineSeparator)};
        setItem(list.cells, list.NextRow++, added);
        expected.push_back(added);
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
    }
    EXPECT_EQ(readFileBytes("victim"), "the victim's own file");
    struct stat link {};
    EXPECT_TRUE(lstat(WorkFileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == OtherUser);
    ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
    EXPECT_EQ(storedList(), expected);
}

// Names like the temporary stores of the process, planted beforehand, hold no close up.
TEST(SharedFolder, TemporaryNamesCannotBeTakenFirst)
{
    TempDir dir;
    for (int n = 0; n < 100; ++n)
        writeFileBytes(StoreFileName + "." + ThisComputerName() + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(n),
                       "taken");
    ItemList list;
    Store store;
    store.start(list);
    EXPECT_EQ(thrownMessage<FileError>([&] { store.close(fill(list, twoItems())); }), "(no exception)");
    EXPECT_EQ(storedList(), twoItems());
}

// Sets an environment variable while it lives.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char *name, const std::string &value) : m_name(name)
    {
        if (const char *old = getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable()
    {
        if (m_old.empty())
            unsetenv(m_name);
        else
            setenv(m_name, m_old.c_str(), 1);
    }

  private:
    const char *m_name;
    std::string m_old;
};

// A list that cannot be stored in its folder when the program must end goes to the rescue folder:
// a store of its own, for the user alone, never over an earlier one.
TEST(RescueStore, HoldsTheListForTheUserAlone)
{
    TempDir dir;
    const EnvironmentVariable state("XDG_STATE_HOME", dir.file("state"));
    ItemList list;
    fill(list, twoItems());

    const std::string first = WriteRescueStore(list);
    const std::string second = WriteRescueStore(list);
    EXPECT_EQ(RescueFolder(), dir.file("state/quenlo"));
    EXPECT_NE(first, second) << "an earlier rescue store was written over";
    for (const std::string &path : {first, second}) {
        EXPECT_EQ(path.rfind(dir.file("state/quenlo/quenlo-"), 0), 0u) << path;
        EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
    }
    EXPECT_EQ(statOf(dir.file("state/quenlo")).st_mode & 07777, 0700u);

    // put in place of a store, it is the list
    ASSERT_EQ(rename(first.c_str(), StoreFileName.c_str()), 0);
    EXPECT_EQ(storedList(), twoItems());

    // without a state folder of its own, the user's home has one
    const EnvironmentVariable noState("XDG_STATE_HOME", "");
    const EnvironmentVariable home("HOME", dir.file("home"));
    EXPECT_EQ(RescueFolder(), dir.file("home/.local/state/quenlo"));
}

} // namespace
