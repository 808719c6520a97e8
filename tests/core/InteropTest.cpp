// Files written by an independent implementation of the byte layout (interop.py: Python's struct
// and zlib only) load here exactly, and files written here decode there to the same items.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DataFile.h"
#include "FullText.h"
#include "ItemTable.h"
#include "Items.h"
#include "Packing.h"
#include "Store.h"
#include "TempDir.h"
#include "Vocabulary.h"

namespace {

// Windows-1251 texts
const std::string SearchName =
    "\xcf\xee\xe8\xf1\xea\x20\xef\xee\x20\xf1\xef\xe8\xf1\xea\xf3"; // Поиск по списку
const std::string FirstLine = "\xcf\xe5\xf0\xe2\xe0\xff\x20\xf1\xf2\xf0\xee\xea\xe0"; // Первая строка
const std::string SecondLine = // Вторая строка — итог
    "\xc2\xf2\xee\xf0\xe0\xff\x20\xf1\xf2\xf0\xee\xea\xe0\x20\x97\x20\xe8\xf2\xee\xe3";
const std::string Yo = "\xa8\xeb\xea\xe0\x20\xb8"; // Ёлка ё

// One item as the files hold it: the done byte and the texts of its fields and lines.
struct LayoutItem {
    int done;
    std::string type, name;
    std::vector<std::string> lines;
};

bool operator==(const LayoutItem &a, const LayoutItem &b)
{
    return a.done == b.done && a.type == b.type && a.name == b.name && a.lines == b.lines;
}

std::ostream &operator<<(std::ostream &out, const LayoutItem &item)
{
    out << "{done " << item.done << ", type \"" << item.type << "\", name \"" << item.name << "\", "
        << item.lines.size() << " lines:";
    for (const std::string &line : item.lines)
        out << " \"" << line << "\"";
    return out << "}";
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The item list format of interop.py: per line the done byte, then type, name and lines, each
// text as x and its hex.
void writeItems(const std::string &path, const std::vector<LayoutItem> &items)
{
    std::string text;
    for (const LayoutItem &item : items) {
        text += std::to_string(item.done) + " x" + toHex(item.type) + " x" + toHex(item.name);
        for (const std::string &line : item.lines)
            text += " x" + toHex(line);
        text += "\n";
    }
    writeFileBytes(path, text);
}

std::vector<LayoutItem> readItems(const std::string &path)
{
    std::vector<LayoutItem> items;
    std::istringstream lines(readFileBytes(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        LayoutItem item{};
        std::string field;
        fields >> item.done >> field;
        item.type = fromHex(field.substr(1));
        fields >> field;
        item.name = fromHex(field.substr(1));
        while (fields >> field)
            item.lines.push_back(fromHex(field.substr(1)));
        items.push_back(item);
    }
    return items;
}

// One interop.py for the whole test program, started at the first command: it answers each
// command on a line of its own. A Python start per command costs more than the commands.
class InteropScript {
  public:
    static InteropScript &instance()
    {
        static InteropScript script;
        return script;
    }

    // Runs the space-separated command in the current folder; fails with the command and the
    // script's answer.
    ::testing::AssertionResult run(const std::string &arguments)
    {
        if (!m_to || !m_from)
            return ::testing::AssertionFailure() << "python3 with interop.py could not be started";
        char folder[4096];
        if (!getcwd(folder, sizeof folder))
            return ::testing::AssertionFailure() << "no current folder";
        std::string request = folder;
        std::istringstream words(arguments);
        for (std::string word; words >> word;)
            request += "\t" + word;
        std::fputs((request + "\n").c_str(), m_to);
        std::fflush(m_to);
        char answer[4096];
        if (!std::fgets(answer, sizeof answer, m_from))
            return ::testing::AssertionFailure() << "interop.py ended at: " << arguments;
        if (std::string(answer) != "ok\n")
            return ::testing::AssertionFailure() << "failed: " << arguments << ": " << answer;
        return ::testing::AssertionSuccess();
    }

  private:
    InteropScript()
    {
        std::signal(SIGPIPE, SIG_IGN); // a script that ended fails the command, not the program
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::string script = QUENLO_SOURCE_DIR "/tests/core/interop.py";
        char python[] = "python3", serve[] = "serve";
        char *argv[] = {python, script.data(), serve, nullptr};
        const bool started = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        if (!started) {
            close(toChild[1]);
            close(fromChild[0]);
            m_pid = -1;
            return;
        }
        m_to = fdopen(toChild[1], "w");
        m_from = fdopen(fromChild[0], "r");
    }
    ~InteropScript()
    {
        if (m_to)
            std::fclose(m_to); // the script ends at the end of its input
        if (m_from)
            std::fclose(m_from);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }

    pid_t m_pid = -1;
    FILE *m_to = nullptr;
    FILE *m_from = nullptr;
};

::testing::AssertionResult python(const std::string &arguments)
{
    return InteropScript::instance().run(arguments);
}

// The cells the core holds for an item.
void expectRow(const ItemTable &table, int32_t row, const LayoutItem &item)
{
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(table.cell(ColType, row), item.type);
    EXPECT_EQ(table.cell(ColName, row), item.name);
    EXPECT_EQ(table.cell(ColDone, row), item.done ? words::DoneYes : words::DoneNo);
    EXPECT_EQ(table.cell(ColText, row), MemoToText(item.lines));
}

// Items of every shape the layout allows: each type word, Cyrillic texts, empty and full-size
// lines and fields, 1 to 254 lines, an empty type.
std::vector<LayoutItem> everyShape()
{
    return {
        {1, words::TypeFix, SearchName, {FirstLine, SecondLine}},
        {0, words::TypeAddition, "Export to text", {"one line"}},
        {0, words::TypeCancelled, Yo, {"", "after an empty line", std::string(255, '\xfe'), Yo}},
        {1, std::string(25, 'T'), std::string(125, '\xe9'), numberedLines(254, 0, {FirstLine, Yo})},
        {0, "", "no type", {"x"}},
    };
}

class InteropTest : public ::testing::Test {
  protected:
    TempDir m_dir;
};

// --- written by Python, read by the core ---

struct PythonFile {
    const char *name;
    int level;    // zlib level of the store
    bool garbage; // meaningless bytes filled with a pattern
};

void PrintTo(const PythonFile &file, std::ostream *out)
{
    *out << file.name;
}

class FromPythonTest : public InteropTest, public ::testing::WithParamInterface<PythonFile> {
  protected:
    // the sample and items whose done byte is neither 0 nor 1
    static std::vector<LayoutItem> items()
    {
        std::vector<LayoutItem> items = everyShape();
        items.push_back({255, words::TypeFix, "done 255", {"a"}});
        items.push_back({2, words::TypeAddition, "done 2", {"b"}});
        return items;
    }

    std::string flags() const
    {
        return std::string(GetParam().garbage ? " --garbage" : "") +
               " --level=" + std::to_string(GetParam().level);
    }
};

TEST_P(FromPythonTest, DataFileLoadsEveryItem)
{
    writeItems("items.txt", items());
    ASSERT_TRUE(
        python("write-data items.txt python.qnl" + std::string(GetParam().garbage ? " --garbage" : "")));

    ItemList list;
    ASSERT_TRUE(LoadItems(list, FilePath("python.qnl")));
    ASSERT_EQ(list.NextRow, static_cast<int32_t>(items().size() + 1));
    for (size_t i = 0; i < items().size(); ++i)
        expectRow(list.cells, static_cast<int32_t>(i + 1), items()[i]);
}

TEST_P(FromPythonTest, StoreStartsWithEveryItem)
{
    writeItems("items.txt", items());
    ASSERT_TRUE(python("write-store items.txt " + StoreFileName + flags()));
    ASSERT_TRUE(
        python("write-data items.txt python.qnl" + std::string(GetParam().garbage ? " --garbage" : "")));

    Store store(m_dir.path());
    ItemList list;
    store.start(list);
    ASSERT_EQ(list.NextRow, static_cast<int32_t>(items().size() + 1));
    for (size_t i = 0; i < items().size(); ++i)
        expectRow(list.cells, static_cast<int32_t>(i + 1), items()[i]);
    EXPECT_EQ(readFileBytes(store.workPath()), readFileBytes("python.qnl"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Interop, FromPythonTest, ::testing::Values(
    //         name              level  garbage
    PythonFile{"level1",         1,     false},
    PythonFile{"level1_garbage", 1,     true},
    PythonFile{"level9",         9,     false},
    PythonFile{"level0_garbage", 0,     true}),
    [](const ::testing::TestParamInfo<PythonFile> &info) { return std::string(info.param.name); });
// clang-format on

// --- written by the core, read by Python ---

// The sample's rows in the table, and the rows whose cells the writer has to shape: a done cell
// other than the yes word, an empty full text, texts longer than their fields.
void fillList(ItemList &list, std::vector<LayoutItem> &expected)
{
    ItemTable &table = list.cells;
    int32_t &nextRow = list.NextRow;
    expected = everyShape();
    nextRow = 1;
    for (const LayoutItem &item : expected) {
        table.setCell(ColType, nextRow, item.type);
        table.setCell(ColName, nextRow, item.name);
        table.setCell(ColDone, nextRow, item.done ? words::DoneYes : words::DoneNo);
        table.setCell(ColText, nextRow, MemoToText(item.lines));
        ++nextRow;
    }
    const auto addRow = [&](const std::string &type, const std::string &name, const std::string &done,
                            const std::string &text, const LayoutItem &item) {
        table.setCell(ColType, nextRow, type);
        table.setCell(ColName, nextRow, name);
        table.setCell(ColDone, nextRow, done);
        table.setCell(ColText, nextRow, text);
        ++nextRow;
        expected.push_back(item);
    };
    addRow(words::TypeFix, "Capital", "\xc4\xe0", "a" + LineSeparator,
           {0, words::TypeFix, "Capital", {"a"}}); // Да
    addRow(words::TypeFix, "", "", "b" + LineSeparator, {0, words::TypeFix, "", {"b"}});
    addRow(words::TypeAddition, SearchName, words::DoneYes, "",
           {1, words::TypeAddition, SearchName, {SearchName}});
    addRow(std::string(30, 't'), std::string(200, 'n'), words::DoneNo,
           std::string(300, 'l') + LineSeparator + "dropped",
           {0, std::string(25, 't'), std::string(125, 'n'), {std::string(255, 'l')}});
}

TEST_F(InteropTest, SavedDataFileDecodesToTheItems)
{
    ItemList list;
    std::vector<LayoutItem> expected;
    fillList(list, expected);
    ASSERT_TRUE(SaveItems(list, FilePath("core.qnl")));

    ASSERT_TRUE(python("read-data core.qnl items.txt"));
    EXPECT_EQ(readItems("items.txt"), expected);
}

TEST_F(InteropTest, ClosedStoreDecompressesToTheDataFile)
{
    ItemList list;
    std::vector<LayoutItem> expected;
    fillList(list, expected);
    ASSERT_TRUE(SaveItems(list, FilePath("core.qnl")));
    Store store(m_dir.path());
    store.close(list);

    const std::string packed = readFileBytes(store.storePath());
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(toHex(packed.substr(0, 2)), "7801");
    ASSERT_TRUE(python("unpack " + StoreFileName + " unpacked.qnl"));
    EXPECT_EQ(readFileBytes("unpacked.qnl"), readFileBytes("core.qnl"));
    ASSERT_TRUE(python("read-data unpacked.qnl items.txt"));
    EXPECT_EQ(readItems("items.txt"), expected);
}

TEST_F(InteropTest, PackedFileDecompressesByteForByte)
{
    // several input pieces of bytes that do not repeat in a short period
    std::string bytes;
    for (uint32_t i = 0, x = 1; i < 200000; ++i, x = x * 1103515245u + 12345u)
        bytes += static_cast<char>(x >> 24);
    writeFileBytes("source.bin", bytes);
    PackFile(FilePath("source.bin"), FilePath("packed.z"));

    EXPECT_EQ(toHex(readFileBytes("packed.z").substr(0, 2)), "7801");
    ASSERT_TRUE(python("unpack packed.z unpacked.bin"));
    EXPECT_EQ(readFileBytes("unpacked.bin"), bytes);
}

TEST_F(InteropTest, VocabularyIsTheWindows1251OfTheWords)
{
    ASSERT_TRUE(python("words words.txt"));
    const std::vector<std::string> vocabulary = {
        words::TypeFix,    words::TypeAddition, words::TypeCancelled, words::DoneYes,     words::DoneNo,
        words::HeaderType, words::HeaderName,   words::HeaderDone,    words::DefaultName,
    };
    std::vector<std::string> expected;
    for (const std::string &word : vocabulary)
        expected.push_back(toHex(word));
    std::vector<std::string> fromPython;
    std::istringstream lines(readFileBytes("words.txt"));
    for (std::string line; std::getline(lines, line);)
        fromPython.push_back(line);
    EXPECT_EQ(fromPython, expected);
}

} // namespace
