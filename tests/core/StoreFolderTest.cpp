// The store in the folders users have: a store made private stays private, and a folder the
// program may read but not write still shows the list and lets an unchanged list close.
#include "Items.h"
#include "Store.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DataFile.h"
#include "Errors.h"
#include "FullText.h"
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

int32_t fill(ItemTable &table, const std::vector<Item> &items)
{
    for (size_t i = 0; i < items.size(); ++i)
        setItem(table, static_cast<int32_t>(i) + 1, items[i]);
    return static_cast<int32_t>(items.size()) + 1;
}

std::vector<Item> itemsOf(const ItemTable &table, int32_t nextRow)
{
    std::vector<Item> items;
    for (int32_t r = 1; r < nextRow; ++r)
        items.push_back(
            {table.cell(ColType, r), table.cell(ColName, r), table.cell(ColDone, r), table.cell(ColText, r)});
    return items;
}

// A store holding items, made by a start and close in the current folder.
void makeStore(const std::vector<Item> &items)
{
    ItemTable table;
    Store store;
    int32_t nextRow = 1;
    store.start(table, nextRow);
    store.close(table, fill(table, items));
}

struct stat statOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Sets the umask while it lives.
class Umask {
  public:
    explicit Umask(mode_t mask) : m_saved(umask(mask)) {}
    ~Umask() { umask(m_saved); }

  private:
    mode_t m_saved;
};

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
        {"ReadOnlyForAll", 0444, false},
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

        ItemTable table;
        Store store;
        int32_t nextRow = 1;
        store.start(table, nextRow);
        setItem(table, nextRow, {words::TypeFix, "added", words::DoneNo, ""});
        store.close(table, nextRow + 1);

        const struct stat after = statOf(StoreFileName);
        EXPECT_NE(after.st_ino, before) << "the store was not replaced";
        EXPECT_EQ(after.st_mode & 07777, c.mode);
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

// Takes from this thread the capabilities that let root write where the folder's mode forbids
// it, so that a read-only folder is one for root too; gives them back when it goes.
class NoPermissionOverride {
  public:
    NoPermissionOverride()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~NoPermissionOverride()
    {
        if (m_lowered)
            syscall(SYS_capset, &m_header, m_saved);
    }
    NoPermissionOverride(const NoPermissionOverride &) = delete;
    NoPermissionOverride &operator=(const NoPermissionOverride &) = delete;

  private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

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
    ItemTable table;
    Store store;
    int32_t nextRow = 1;
};

TEST_F(ReadOnlyFolder, TheStartShowsTheStoredListAndSaysWhyNoWorkingFile)
{
    const std::string message = thrownMessage<StreamError>([&] { store.start(table, nextRow); });
    EXPECT_EQ(message, "Cannot create file \"" + dir.file(WorkFileName) + "\". Permission denied");
    EXPECT_EQ(nextRow, 3);
    EXPECT_EQ(itemsOf(table, nextRow), twoItems());

    // the list as it was: the close writes nothing and lets the window close
    EXPECT_EQ(thrownMessage<FileError>([&] { store.close(table, nextRow); }), "(no exception)");
    expectUntouched();
}

TEST_F(ReadOnlyFolder, AChangedListCannotCloseAndIsKept)
{
    thrownMessage<StreamError>([&] { store.start(table, nextRow); });
    ASSERT_EQ(nextRow, 3);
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
        ItemTable changed = table;
        c.change(changed);
        EXPECT_EQ(thrownMessage<FileError>([&] { store.close(changed, c.nextRow); }), "File access denied");
        expectUntouched();
    }
    // back as it was, it closes
    EXPECT_EQ(thrownMessage<FileError>([&] { store.close(table, nextRow); }), "(no exception)");
    expectUntouched();
}

} // namespace
