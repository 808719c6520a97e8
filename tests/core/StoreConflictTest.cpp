// A store another writer replaced while the program ran (another computer's close carried over by
// a sync tool, a restore): it is never written over, and a list changed here goes beside it.
#include "Items.h"
#include "Store.h"
#include "StoreFiles.h"
#include "TempDir.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <cstdio>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FileHandle.h"
#include "Vocabulary.h"

namespace fs = std::filesystem;

namespace {

// Puts bytes in place of the store as sync tools do: a new file renamed over it, with a time stamp
// of its own.
void replaceStoreWith(const std::string &bytes, time_t stamp)
{
    writeFileBytes("incoming.tmp", bytes);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "incoming.tmp", times, 0), 0);
    ASSERT_EQ(rename("incoming.tmp", StoreFileName.c_str()), 0);
}

void addItem(ItemList &list, const std::string &name)
{
    setItem(list.cells, list.NextRow++, {words::TypeFix, name, words::DoneNo, "x" + LineSeparator});
}

bool isConflictCopyOfThisComputer(const std::string &name)
{
    const std::string start = "quenlo.conflict-" + ThisComputerName() + "-";
    // quenlo.conflict-<host>-yyyymmdd-hhmmss.qnz
    return name.size() == start.size() + 15 + 4 && name.compare(0, start.size(), start) == 0 &&
           name.compare(name.size() - 4, 4, ".qnz") == 0 && name[start.size() + 8] == '-';
}

class StoreConflict : public ::testing::Test {
  protected:
    TempDir m_dir;
};

} // namespace

TEST_F(StoreConflict, AnotherWritersStoreIsNeverWrittenOver)
{
    const std::vector<Item> ours = sampleItems(6), theirs = sampleItems(3);
    enum class Meanwhile { OtherBytes, SameBytes, Removed, Appeared };
    struct Case {
        const char *name;
        Meanwhile meanwhile;
        bool changedHere;
    };
    const Case cases[] = {
        {"OtherBytesUnchangedHere", Meanwhile::OtherBytes, false},
        {"OtherBytesChangedHere", Meanwhile::OtherBytes, true},
        {"SameBytesUnchangedHere", Meanwhile::SameBytes, false},
        {"SameBytesChangedHere", Meanwhile::SameBytes, true},
        {"RemovedUnchangedHere", Meanwhile::Removed, false},
        {"RemovedChangedHere", Meanwhile::Removed, true},
        {"AppearedUnchangedHere", Meanwhile::Appeared, false},
        {"AppearedChangedHere", Meanwhile::Appeared, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &name : filesIn(m_dir.path()))
            fs::remove(m_dir.file(name));
        if (c.meanwhile != Meanwhile::Appeared)
            writeStore(ours);
        const std::string ourBytes = readFileBytes(StoreFileName);
        writeStore(theirs);
        const std::string theirBytes = readFileBytes(StoreFileName);
        if (c.meanwhile != Meanwhile::Appeared)
            replaceStoreWith(ourBytes, 1000000000);
        else
            fs::remove(std::string(StoreFileName));

        ItemList list;
        Store store;
        store.start(list);
        switch (c.meanwhile) {
        case Meanwhile::OtherBytes:
        case Meanwhile::Appeared:
            replaceStoreWith(theirBytes, 1100000000);
            break;
        case Meanwhile::SameBytes:
            replaceStoreWith(ourBytes, 1100000000);
            break;
        case Meanwhile::Removed:
            fs::remove(std::string(StoreFileName));
            break;
        }
        const std::string before = readFileBytes(StoreFileName);
        struct stat replaced {};
        stat(StoreFileName.c_str(), &replaced);
        if (c.changedHere)
            addItem(list, "added here");
        const CloseOutcome outcome = store.close(list);

        std::set<std::string> files = filesIn(m_dir.path());
        const bool otherWriter = c.meanwhile == Meanwhile::OtherBytes || c.meanwhile == Meanwhile::Appeared;
        if (otherWriter && c.changedHere) {
            // the other store byte for byte, and this list beside it
            ASSERT_EQ(files.size(), 2u);
            files.erase(std::string(StoreFileName));
            const std::string copy = *files.begin();
            EXPECT_TRUE(isConflictCopyOfThisComputer(copy)) << copy;
            EXPECT_EQ(outcome.conflictCopy, m_dir.file(copy));
            EXPECT_EQ(readStoreFile(copy), itemsOf(list));
            EXPECT_TRUE(readFileBytes(StoreFileName) == theirBytes);
            continue;
        }
        EXPECT_EQ(outcome.conflictCopy, "");
        if (!c.changedHere) {
            // nothing written: what is in the folder stays as it is, file and time stamp
            EXPECT_TRUE(readFileBytes(StoreFileName) == before);
            EXPECT_EQ(files, c.meanwhile == Meanwhile::Removed ? std::set<std::string>{}
                                                               : std::set<std::string>{StoreFileName});
            struct stat after {};
            if (c.meanwhile != Meanwhile::Removed && stat(StoreFileName.c_str(), &after) == 0) {
                EXPECT_EQ(after.st_ino, replaced.st_ino);
                EXPECT_EQ(after.st_mtim.tv_sec, replaced.st_mtim.tv_sec);
            }
        } else {
            // the same bytes written anew, or none left: the list is stored as usual
            EXPECT_EQ(files, std::set<std::string>{StoreFileName});
            EXPECT_EQ(readStore(), itemsOf(list));
        }
    }
}

TEST_F(StoreConflict, LaterClosesAfterAConflictNeverWriteOverTheOtherStore)
{
    writeStore(sampleItems(4));
    ItemList list;
    Store store;
    store.start(list);
    writeStore(sampleItems(2)); // another computer's list arrives
    const std::string theirs = readFileBytes(StoreFileName);

    addItem(list, "first change");
    const std::string first = store.close(list).conflictCopy;
    ASSERT_NE(first, "");
    // a session that saves and then ends: the same list writes no second copy
    EXPECT_EQ(store.close(list).conflictCopy, "");
    // a shut-down called off, and a further change: a copy again, never the other store
    addItem(list, "second change");
    const std::string second = store.close(list).conflictCopy;
    ASSERT_NE(second, "");
    EXPECT_NE(second, first);
    EXPECT_EQ(readStoreFile(second), itemsOf(list));
    EXPECT_TRUE(readFileBytes(StoreFileName) == theirs);
    EXPECT_EQ(filesIn(m_dir.path()).size(), 3u);
}

TEST_F(StoreConflict, TheCopyIsWrittenSafelyUnderANameOfItsOwn)
{
    writeStore(sampleItems(3));
    ASSERT_EQ(chmod(StoreFileName.c_str(), 0640), 0);
    ItemList list;
    Store store;
    store.start(list);
    writeStore(sampleItems(5));
    ASSERT_EQ(chmod(StoreFileName.c_str(), 0640), 0);

    // the names this close may take, held: a file and a link to a file elsewhere, neither written
    const time_t now = time(nullptr);
    std::vector<std::string> planted;
    for (time_t t = now; t < now + 3; ++t) {
        char stamp[32];
        struct tm local {};
        localtime_r(&t, &local);
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        planted.push_back("quenlo.conflict-" + ThisComputerName() + "-" + stamp + ".qnz");
    }
    writeFileBytes("elsewhere", "kept");
    writeFileBytes(planted[0], "planted");
    ASSERT_EQ(symlink("elsewhere", planted[1].c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", planted[2].c_str()), 0);

    addItem(list, "changed here");
    const std::string copy = store.close(list).conflictCopy;
    ASSERT_NE(copy, "");
    EXPECT_EQ(readStoreFile(copy), itemsOf(list));
    EXPECT_EQ(readFileBytes("elsewhere"), "kept");
    EXPECT_EQ(readFileBytes(planted[0]), "planted");
    for (const std::string &name : planted)
        EXPECT_NE(copy, m_dir.file(name));
    struct stat st {};
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the store's permissions";
}

TEST_F(StoreConflict, ConflictCopiesOfEveryKindAreFound)
{
    const std::vector<std::string> copies = {
        "quenlo (conflicted copy 2026-12-17 101500).qnz",   // Nextcloud
        "quenlo (Anna's conflicted copy 2026-12-17).qnz",   // Dropbox
        "quenlo.conflict-laptop-20261217-101500.qnz",       // ours
        "quenlo.sync-conflict-20261217-101500-ABCDEFG.qnz", // Syncthing
    };
    for (const std::string &name : copies)
        writeFileBytes(name, "x");
    for (const char *name : {"quenlo.qnz", "quenlo.qnl", "quenlo.qnz.emptied", "quenlo.qnz.damaged",
                             "other.sync-conflict-20261217-101500-ABCDEFG.qnz", "quenlo-conflict.txt"})
        writeFileBytes(name, "x");
    ASSERT_TRUE(fs::create_directory("quenlo.sync-conflict-folder.qnz"));
    ASSERT_EQ(symlink("quenlo.qnz", "quenlo.conflict-link-20261217-101500.qnz"), 0);

    std::vector<std::string> expected = copies;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Store().conflictCopies(), expected);
}

// Dropbox has no list of names to leave out; it leaves out files that carry its mark.
TEST_F(StoreConflict, TheWorkingFileCarriesTheMarkThatKeepsItOutOfDropbox)
{
    writeFileBytes("probe", "");
    if (setxattr("probe", "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    const auto marked = [] {
        char value[8] = "";
        return getxattr(WorkFileName.c_str(), "user.com.dropbox.ignored", value, sizeof value) == 1 &&
               value[0] == '1';
    };
    writeStore(sampleItems(2));
    ItemList list;
    Store store;
    store.start(list);
    EXPECT_TRUE(marked()) << "the working file of a start";
    // the close's own working file, checked while it exists: the seam that locks every file
    bool closeMarked = false;
    static std::function<void()> onLock;
    onLock = [&] {
        if (fileExists(WorkFileName) && marked())
            closeMarked = true;
    };
    setLockFunction([](int fd, int operation) {
        if (onLock)
            onLock();
        return flock(fd, operation);
    });
    addItem(list, "changed");
    store.close(list);
    setLockFunction(nullptr);
    onLock = nullptr;
    EXPECT_TRUE(closeMarked) << "the working file of a close";
}
