// Backups: a close that replaces the store keeps the replaced one for the user alone, pruned to the
// last closes and one a day; a backup put back replaces the store and is kept in turn.
#include "Backups.h"
#include "Items.h"
#include "StderrCapture.h"
#include "Store.h"
#include "StoreFiles.h"
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Errors.h"
#include "Vocabulary.h"

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Starts the folder's list, changes it with change, and closes it.
void closeChanged(const std::function<void(ItemList &)> &change)
{
    ItemList list;
    Store store;
    store.start(list);
    change(list);
    store.close(list);
}

void addItem(ItemList &list, const std::string &name)
{
    setItem(list.cells, list.NextRow++, {words::TypeFix, name, words::DoneNo, ""});
}

class BackupsTest : public ::testing::Test {
  protected:
    std::string folder() const { return Store().folder(); }
    TempDir m_dir;
};

} // namespace

TEST_F(BackupsTest, AChangedCloseKeepsTheListItReplacesForTheUserAlone)
{
    writeStore(sampleItems(25));
    const std::string replaced = readFileBytes(StoreFileName);
    ASSERT_TRUE(ListBackups(folder()).empty());

    // a slip: the list cleared, one item added, the window closed
    closeChanged([](ItemList &l) {
        l.NextRow = 1;
        addItem(l, "the only one");
    });
    std::vector<Backup> backups = ListBackups(folder());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(readFileBytes(backups[0].path) == replaced);
    EXPECT_EQ(readStoreFile(backups[0].path), sampleItems(25));
    EXPECT_EQ(readStore().size(), 1u);
    const std::string where = BackupFolderOf(folder());
    EXPECT_EQ(
        where.rfind(m_dir.statePath() + "/quenlo/backups/" + fs::path(folder()).filename().string() + "-", 0),
        0u)
        << where;
    for (const std::string &f : {m_dir.statePath() + "/quenlo", m_dir.statePath() + "/quenlo/backups", where})
        EXPECT_EQ(modeOf(f), 0700u) << f;
    EXPECT_EQ(modeOf(backups[0].path), 0600u);
    EXPECT_EQ(filesIn(m_dir.path()), std::set<std::string>{StoreFileName}) << "nothing beside the list";

    // a close that writes nothing, and an empty close that keeps the store aside, make none
    closeChanged([](ItemList &) {});
    closeChanged([](ItemList &l) { l.NextRow = 1; });
    EXPECT_EQ(ListBackups(folder()).size(), 1u);
    EXPECT_TRUE(fileExists(StoreFileName + ".emptied"));
}

TEST_F(BackupsTest, TheLastTenClosesAndTheNewestOfEachOfThirtyDaysAreKept)
{
    // days are local days: a fixed zone, so that the hours below fall inside them
    const char *zone = getenv("TZ");
    const std::string oldZone = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t now = 1800000000; // 08:00 of a fixed day
    const int64_t day = 86400;
    std::vector<int64_t> times;
    for (int i = 0; i < 12; ++i) // twelve closes within the last hour
        times.push_back(now - 60 * (i + 1));
    for (int d = 1; d <= 40; ++d) { // two a day before that, in the middle of each day
        times.push_back(now - d * day + 3600);
        times.push_back(now - d * day);
    }
    const std::vector<bool> kept = KeptBackups(times, now);
    ASSERT_EQ(kept.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        const int64_t daysBack = (now - times[i] + day - 1) / day;
        bool expected = i < 10;
        if (i >= 12) // the newer of each pair is the newest of its day; 29 days back at most
            expected = (i - 12) % 2 == 0 && daysBack < 30;
        EXPECT_EQ(kept[i], expected) << "backup " << i << ", " << daysBack << " days back";
    }
    if (zone)
        setenv("TZ", oldZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // on disk: the close that makes a backup removes the rest
    writeStore(sampleItems(2));
    closeChanged([](ItemList &l) { addItem(l, "first"); });
    const std::string where = BackupFolderOf(folder());
    for (int d = 0; d < 45; ++d) {
        const std::string name = where + "/quenlo-old-" + std::to_string(d) + ".qnz";
        writeFileBytes(name, "old");
        const timespec stamp[2] = {{time(nullptr) - (d + 1) * day, 0}, {time(nullptr) - (d + 1) * day, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), stamp, 0), 0);
    }
    closeChanged([](ItemList &l) { addItem(l, "second"); });
    const std::vector<Backup> left = ListBackups(folder());
    // the two of today, then one a day back to the 29th day
    EXPECT_EQ(left.size(), 31u);
    for (const Backup &b : left)
        EXPECT_LT(time(nullptr) - b.written, 30 * day + 3600) << b.path;
}

TEST_F(BackupsTest, WhereNoBackupCanBeMadeTheListIsStoredAllTheSame)
{
    const struct {
        const char *name;
        std::function<void(const std::string &state)> spoil;
    } cases[] = {
        {"StateFolderIsAFile", [](const std::string &state) { writeFileBytes(state + "/quenlo", "a file"); }},
        {"BackupsFolderOthersMayWrite",
         [](const std::string &state) {
             fs::create_directories(state + "/quenlo/backups");
             chmod((state + "/quenlo/backups").c_str(), 0777);
         }},
        {"BackupsFolderIsALink",
         [](const std::string &state) {
             fs::create_directories(state + "/elsewhere");
             fs::create_directories(state + "/quenlo");
             symlink((state + "/elsewhere").c_str(), (state + "/quenlo/backups").c_str());
         }},
        // the state folder reached through a link another user planted (only root can make one so)
        {"StateFolderALinkOfAnotherUser",
         [](const std::string &state) {
             fs::create_directories(state + "/elsewhere");
             symlink((state + "/elsewhere").c_str(), (state + "/link").c_str());
             ASSERT_EQ(lchown((state + "/link").c_str(), 4321, 4321), 0);
             setenv("XDG_STATE_HOME", (state + "/link").c_str(), 1);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "StateFolderALinkOfAnotherUser" && geteuid() != 0)
            continue;
        setenv("XDG_STATE_HOME", m_dir.statePath().c_str(), 1);
        fs::remove_all(m_dir.statePath());
        fs::create_directories(m_dir.statePath());
        c.spoil(m_dir.statePath());
        writeStore(sampleItems(3));
        StderrCapture err;
        closeChanged([](ItemList &l) { addItem(l, "stored"); });
        EXPECT_EQ(readStore().size(), 4u) << "the list is stored";
        EXPECT_NE(err.text().find("no backup was made"), std::string::npos) << err.text();
        EXPECT_TRUE(ListBackups(folder()).empty());
        EXPECT_FALSE(fs::exists(m_dir.statePath() + "/elsewhere/" +
                                fs::path(BackupFolderOf(folder())).filename().string()));
        EXPECT_FALSE(fs::exists(m_dir.statePath() + "/elsewhere/quenlo"));
    }
    setenv("XDG_STATE_HOME", m_dir.statePath().c_str(), 1);
}

TEST_F(BackupsTest, ABackupPutBackReplacesTheStoreAndTheReplacedOneIsKept)
{
    writeStore(sampleItems(5));
    closeChanged([](ItemList &l) { l.NextRow = 2; }); // four items deleted by mistake
    ASSERT_EQ(ListBackups(folder()).size(), 1u);
    const std::string slip = readFileBytes(StoreFileName);

    Store().restore(ListBackups(folder())[0].path);
    EXPECT_EQ(readStore(), sampleItems(5));
    const std::vector<Backup> backups = ListBackups(folder());
    ASSERT_EQ(backups.size(), 2u);
    bool keptTheSlip = false;
    for (const Backup &b : backups)
        keptTheSlip = keptTheSlip || readFileBytes(b.path) == slip;
    EXPECT_TRUE(keptTheSlip) << "the store the restore replaced is a backup too";

    // a file that is no list replaces nothing
    writeFileBytes("not-a-list", "plain text");
    const std::string before = readFileBytes(StoreFileName);
    try {
        Store().restore(m_dir.file("not-a-list"));
        ADD_FAILURE() << "no failure";
    } catch (const FileError &e) {
        EXPECT_STREQ(e.what(), "data error");
    }
    EXPECT_TRUE(readFileBytes(StoreFileName) == before);
}

TEST_F(BackupsTest, ASummaryCountsTheItemsAndNamesTheFirst)
{
    writeStore(sampleItems(7));
    const StoreSummary summary = SummarizeStore(StoreFileName);
    EXPECT_EQ(summary.items, 7);
    EXPECT_EQ(summary.firstNames, (std::vector<std::string>{"item 1", "item 2", "item 3"}));
}
