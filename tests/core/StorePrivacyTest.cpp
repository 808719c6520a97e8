// A private list stays private at every instant and a list is never lost or trapped, whatever
// another user of the computer plants or does in the folder: the files the program makes are
// never more readable than their final mode, the store is judged by the file it opened and not by
// its name, another user's working file is not taken for the user's list, an aside name that is
// taken holds no close up, and a full disk at start still shows the list.
#include "Items.h"
#include "Store.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DataFile.h"
#include "Errors.h"
#include "FullText.h"
#include "OtherUser.h"
#include "Packing.h"
#include "StoreFiles.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "Vocabulary.h"

namespace {

std::vector<Item> teamItems()
{
    return {{words::TypeFix, "team", words::DoneYes, "shared" + std::string(LineSeparator)}};
}

std::vector<Item> secretItems()
{
    return {{words::TypeFix, "secret", words::DoneNo, "private" + std::string(LineSeparator)}};
}

const Item Added{words::TypeAddition, "added", words::DoneNo, "new" + std::string(LineSeparator)};

struct stat statOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

mode_t modeOf(const std::string &path)
{
    return statOf(path).st_mode & 07777;
}

// The victim's private list, kept in a folder of their own inside the test's folder: its path.
std::string writePrivateStore(const TempDir &dir)
{
    EXPECT_EQ(mkdir("private", 0700), 0);
    writeStore(secretItems(), "private");
    EXPECT_EQ(chmod("private/quenlo.qnz", 0600), 0);
    return dir.file("private/quenlo.qnz");
}

bool holdsSecret(const std::vector<Item> &items)
{
    return std::any_of(items.begin(), items.end(), [](const Item &i) { return i.name == "secret"; });
}

// The mode of each file the lock seam saw, by inode: the lock is taken on the fresh descriptor, at
// the instant the file was made, before anything is written to it.
std::map<ino_t, mode_t> modesAtLock;
// Files without a name (O_TMPFILE) are refused, as on a file system that cannot make them, so that
// the temporary store is made under a name.
bool refuseUnnamed = false;

int recordingLock(int fd, int operation)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return flock(fd, operation);
    if (refuseUnnamed && st.st_nlink == 0 && operation != LOCK_UN) {
        errno = EWOULDBLOCK;
        return -1;
    }
    if (!modesAtLock.count(st.st_ino))
        modesAtLock[st.st_ino] = st.st_mode & 07777;
    return flock(fd, operation);
}

class CreationModes : public ::testing::Test {
  protected:
    void SetUp() override
    {
        modesAtLock.clear();
        setLockFunction(recordingLock);
    }
    void TearDown() override
    {
        setLockFunction(nullptr);
        refuseUnnamed = false;
    }

    // The file at path was seen at its making with no permission bit that it lacks now.
    void expectMadeNoMoreOpen(const std::string &path)
    {
        const struct stat now = statOf(path);
        ASSERT_TRUE(modesAtLock.count(now.st_ino)) << path << " was not seen as it was made";
        const mode_t made = modesAtLock[now.st_ino];
        EXPECT_EQ(made & ~(now.st_mode & 07777), 0u)
            << path << std::oct << ": made with mode 0" << made << ", ends 0" << (now.st_mode & 07777);
    }
};

// The working file, the new store and a conflict copy, each made for a store of the user's of a
// given mode, under the usual umasks: no instant where they are more open than they end.
TEST_F(CreationModes, EveryFileIsMadeNoMoreReadableThanItEnds)
{
    const struct {
        const char *name;
        mode_t storeMode; // 0: no store
        mode_t umask;
        bool named; // the temporary store is made under a name
    } cases[] = {
        {"PrivateStore", 0600, 022, false},          {"GroupStore", 0640, 022, false},
        {"PrivateStoreOpenUmask", 0600, 0, false},   {"FirstStore", 0, 022, false},
        {"FirstStoreOpenUmask", 0, 0, false},        {"PrivateStoreNamedTemporary", 0600, 022, true},
        {"GroupStoreNamedTemporary", 0640, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Umask mask(c.umask);
        refuseUnnamed = c.named;
        TempDir dir;
        if (c.storeMode) {
            writeStore(teamItems());
            ASSERT_EQ(chmod(StoreFileName.c_str(), c.storeMode), 0);
        }
        modesAtLock.clear();
        ItemList list;
        Store store;
        store.start(list);
        if (c.storeMode)
            expectMadeNoMoreOpen(WorkFileName.c_str());

        setItem(list.cells, list.NextRow++, Added);
        modesAtLock.clear();
        store.close(list);
        expectMadeNoMoreOpen(StoreFileName.c_str());

        // another writer's store meanwhile: the changed list goes to a conflict copy
        store.start(list);
        writeStore(secretItems());
        ASSERT_EQ(chmod(StoreFileName.c_str(), c.storeMode ? c.storeMode : 0600), 0);
        setItem(list.cells, list.NextRow++, Added);
        modesAtLock.clear();
        const CloseOutcome outcome = store.close(list);
        ASSERT_FALSE(outcome.conflictCopy.empty());
        expectMadeNoMoreOpen(outcome.conflictCopy);
    }
}

// The step the name-swap test takes: at the n-th open of the store's name, another user puts a
// link to the victim's private list in its place.
struct Swap {
    int at = 0; // the open of the store's name to swap before; 0: none
    int opens = 0;
    std::string victim;
} swap;

void swapStoreForLink(const FilePath &file)
{
    if (file.baseName() != StoreFileName.c_str() || ++swap.opens != swap.at)
        return;
    EXPECT_TRUE(asOtherUser([] {
        return unlink(StoreFileName.c_str()) == 0 && symlink(swap.victim.c_str(), StoreFileName.c_str()) == 0;
    })) << "the other user could not swap the name";
}

// In a folder every user writes, another user swaps the store's name for a link to the victim's
// private list at the exact step between a check of the name and its open: neither the start nor
// the close takes that list, and it never reaches the folder.
TEST(NameSwap, AStoreSwappedForALinkIsNeverRead)
{
    if (!canActAsOthers())
        GTEST_SKIP() << "needs root to act as another user";
    const Umask usual(022);
    const struct {
        const char *name;
        bool ownLink; // the name first holds the user's own link to a store of theirs in the folder
        int swapAt;
    } cases[] = {
        {"AnotherUsersStoreAtTheFirstOpen", false, 1},
        {"TheUsersLinkAtTheFirstOpen", true, 1},
        {"TheUsersLinkAtTheSecondOpen", true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string victim = writePrivateStore(dir);
        const std::string victimBytes = readFileBytes(victim);
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        if (c.ownLink) {
            writeStore(teamItems());
            ASSERT_EQ(rename(StoreFileName.c_str(), "mine.qnz"), 0);
            ASSERT_EQ(symlink(dir.file("mine.qnz").c_str(), StoreFileName.c_str()), 0);
        } else {
            writeStore(teamItems());
            ASSERT_EQ(chown(StoreFileName.c_str(), OtherUser, OtherGroup), 0);
        }
        swap = Swap{c.swapAt, 0, victim};
        setBeforeOpenFunction(swapStoreForLink);
        ItemList list;
        Store store;
        const std::string message = thrownMessage<StreamError>([&] { store.start(list); });
        setBeforeOpenFunction(nullptr);
        EXPECT_FALSE(holdsSecret(itemsOf(list))) << "the private list was read";
        if (swap.opens >= c.swapAt) {
            EXPECT_EQ(message,
                      "Cannot open file \"" + dir.file(StoreFileName) + "\". " + SystemErrorText(NotOwnFile));
        }

        setItem(list.cells, list.NextRow++, Added);
        thrownMessage<FileError>([&] { store.close(list); });
        EXPECT_TRUE(readFileBytes(victim) == victimBytes) << "the victim's file was written";
        struct stat st {};
        if (lstat(StoreFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_FALSE(holdsSecret(readStore())) << "the private list went into the folder";
        }
    }
}

// A new store is never more readable than the file its list was read from, also where that file
// was reached through a link the folder's owner put there; and the user always keeps reading and
// writing it.
TEST(PrivateList, ANewStoreIsNoMoreReadableThanTheFileItsListCameFrom)
{
    const Umask usual(022);
    const struct {
        const char *name;
        mode_t storeMode;     // of the user's store, or of the store the link leads to
        bool folderOwnerLink; // reached through a link of the folder's owner (another user)
        bool workingFileOnly; // no store: a working file of that mode left by an earlier run
        mode_t newStoreMode;
        mode_t workMode; // of the working file the start makes (0: none)
    } cases[] = {
        {"FolderOwnersLinkToAPrivateStore", 0600, true, false, 0600, 0600},
        {"FolderOwnersLinkToAGroupStore", 0640, true, false, 0640, 0640},
        {"PrivateWorkingFileWithoutStore", 0600, false, true, 0600, 0},
        {"StoreOfMode000", 0000, false, false, 0600, 0600},
        {"StoreOfMode040", 0040, false, false, 0640, 0640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folderOwnerLink && !canActAsOthers()) {
            ADD_FAILURE() << "needs root to give the folder to another user";
            continue;
        }
        TempDir dir;
        if (c.folderOwnerLink) {
            const std::string victim = writePrivateStore(dir);
            ASSERT_EQ(chmod(victim.c_str(), c.storeMode), 0);
            ASSERT_EQ(symlink(victim.c_str(), StoreFileName.c_str()), 0);
            ASSERT_EQ(lchown(StoreFileName.c_str(), OtherUser, OtherGroup), 0);
            ASSERT_EQ(chown(dir.path().c_str(), OtherUser, OtherGroup), 0);
        } else if (c.workingFileOnly) {
            writeStore(teamItems());
            UnpackFile(FilePath(StoreFileName), FilePath(WorkFileName));
            ASSERT_EQ(unlink(StoreFileName.c_str()), 0);
            ASSERT_EQ(chmod(WorkFileName.c_str(), c.storeMode), 0);
        } else {
            writeStore(teamItems());
            ASSERT_EQ(chmod(StoreFileName.c_str(), c.storeMode), 0);
        }

        ItemList list;
        Store store;
        EXPECT_EQ(thrownMessage<FileError>([&] { store.start(list); }), "(no exception)");
        ASSERT_EQ(list.NextRow, 2);
        if (c.workMode) {
            EXPECT_EQ(modeOf(WorkFileName), c.workMode);
        }
        setItem(list.cells, list.NextRow++, Added);
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
        EXPECT_EQ(modeOf(StoreFileName), c.newStoreMode);
        chown(dir.path().c_str(), 0, 0);
    }
}

// The text that names another user's file: their login name, or their number.
std::string ownerText(uid_t owner)
{
    const passwd *user = getpwuid(owner);
    return "The file belongs to another user (" +
           (user ? std::string(user->pw_name) : "user " + std::to_string(owner)) + ")";
}

// Without a store, a working file that another user put into a shared folder is not the user's
// list: it is not read (however large), the start says whose it is, and no close removes it.
TEST(ForeignWorkingFile, IsNotLoadedAndStaysWhereItIs)
{
    if (!canActAsOthers())
        GTEST_SKIP() << "needs root to act as another user";
    const struct {
        const char *name;
        off_t sparseSize; // 0: a list of items
    } cases[] = {
        {"AList", 0},
        {"ASparseGibibyte", off_t{1} << 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        writeStore(teamItems(), dir.path());
        UnpackFile(FilePath(StoreFileName), FilePath("team.qnl"));
        ASSERT_EQ(unlink(StoreFileName.c_str()), 0);
        const std::string teamBytes = readFileBytes("team.qnl");
        ASSERT_TRUE(asOtherUser([&] {
            const int fd = open(WorkFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const bool written = fd >= 0 && (c.sparseSize ? ftruncate(fd, c.sparseSize) == 0
                                                          : write(fd, teamBytes.data(), teamBytes.size()) ==
                                                                static_cast<ssize_t>(teamBytes.size()));
            return close(fd) == 0 && written;
        }));
        const struct stat planted = statOf(WorkFileName);

        ItemList list;
        Store store;
        EXPECT_EQ(thrownMessage<StreamError>([&] { store.start(list); }),
                  "Cannot open file \"" + dir.file(WorkFileName) + "\". " + ownerText(OtherUser));
        EXPECT_EQ(list.NextRow, 1);
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");

        setItem(list.cells, list.NextRow++, Added);
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
        EXPECT_EQ(readStore(), std::vector<Item>{Added});
        const struct stat after = statOf(WorkFileName);
        EXPECT_EQ(after.st_ino, planted.st_ino) << "the other user's file was removed";
        EXPECT_EQ(after.st_uid, OtherUser);
        EXPECT_EQ(after.st_size, planted.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, planted.st_mtim.tv_nsec);
    }
}

// An empty close in a sticky folder where another user's link stands at the store's name, leading
// nowhere: there is no store of the user's to keep aside, and the close goes through.
TEST(NoTrap, AnEmptyCloseLeavesAnotherUsersLinkAlone)
{
    if (!canActAsOthers())
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), OtherUser, OtherGroup), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    ASSERT_TRUE(asOtherUser([] { return symlink("nowhere", StoreFileName.c_str()) == 0; }));
    {
        const NoPermissionOverride asUser;
        ItemList list;
        Store store;
        EXPECT_EQ(thrownMessage<FileError>([&] { store.start(list); }), "(no exception)");
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
    }
    EXPECT_EQ(statOf(StoreFileName).st_uid, OtherUser);
    ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
}

// Every numbered aside name taken beforehand by another user: Clear list still closes, the store
// goes aside under a further name, and no planted file is written over.
TEST(NoTrap, TakenAsideNamesHoldNoEmptyCloseUp)
{
    TempDir dir;
    writeStore(teamItems());
    const std::string storeBytes = readFileBytes(StoreFileName);
    std::vector<std::string> taken = {StoreFileName + ".emptied"};
    for (int n = 2; n <= 100; ++n)
        taken.push_back(StoreFileName + ".emptied-" + std::to_string(n));
    for (const std::string &name : taken)
        writeFileBytes(name, "taken");
    if (canActAsOthers()) {
        for (const std::string &name : taken)
            ASSERT_EQ(chown(name.c_str(), OtherUser, OtherGroup), 0);
    }

    ItemList list;
    Store store;
    store.start(list);
    ASSERT_EQ(list.NextRow, 2);
    list.NextRow = 1;
    EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
    EXPECT_FALSE(fileExists(StoreFileName));
    for (const std::string &name : taken)
        EXPECT_EQ(readFileBytes(name), "taken") << name;
    int kept = 0;
    for (const std::string &name : filesIn(dir.path()))
        if (name.rfind(StoreFileName + ".emptied", 0) == 0 && readFileBytes(name) == storeBytes)
            ++kept;
    EXPECT_EQ(kept, 1) << "the emptied list was not kept aside";
}

// A working file that does not fit on the disk at start: the list is shown from the store all the
// same, as in a folder that cannot be written, the start says why there is no working file, and
// the store stays as it was, also through a close of the list as loaded.
TEST(FullDisk, AtStartTheListIsShownAndTheStoreLeftAlone)
{
    TempDir dir;
    const SmallFileSystem small(dir.file("small"), "2m");
    if (!small.mounted())
        GTEST_SKIP() << "a small file system cannot be mounted here (needs root)";
    const std::vector<Item> items = sampleItems(100);
    writeStore(items); // made beside it: its working file would not fit there
    writeFileBytes("small/" + std::string(StoreFileName), readFileBytes(StoreFileName));
    ASSERT_EQ(chdir("small"), 0);
    const std::string storeBytes = readFileBytes(StoreFileName);
    const struct stat before = statOf(StoreFileName);

    {
        ItemList list;
        Store store;
        EXPECT_EQ(thrownMessage<StreamError>([&] { store.start(list); }),
                  "Cannot create file \"" + dir.file("small/" + std::string(WorkFileName)) + "\". " +
                      SystemErrorText(ENOSPC));
        EXPECT_EQ(itemsOf(list), items);
        EXPECT_FALSE(fileExists(WorkFileName)) << "a working file cut short is left";
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(list); }), "(no exception)");
    }
    EXPECT_EQ(filesIn("."), std::set<std::string>{std::string(StoreFileName)});
    EXPECT_TRUE(readFileBytes(StoreFileName) == storeBytes);
    EXPECT_EQ(statOf(StoreFileName).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

} // namespace
