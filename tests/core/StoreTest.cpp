// The store: packing, unpacking, damaged stores, and the start and close sequences.
#include "Store.h"
#include "Items.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "DataFile.h"
#include "Errors.h"
#include "FailingStreams.h"
#include "FileHandle.h"
#include "FileSizeLimit.h"
#include "FullText.h"
#include "PackSample.h"
#include "Packing.h"
#include "StoreFiles.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "UniqueFd.h"
#include "Vocabulary.h"

namespace fs = std::filesystem;

namespace {

const std::string &Sep = LineSeparator;
const std::string InUse = "The file is in use by another process";
constexpr size_t Unlimited = std::numeric_limits<size_t>::max();

// A zlib stream of data at level 1, made by zlib's own one-call routine.
std::string packed(const std::string &data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
                  data.size(), 1) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Inflates one complete zlib stream; fails the test unless the stream ends exactly at the end.
std::string unpacked(const std::string &stream)
{
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    char buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof(buffer);
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - z.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream";
    inflateEnd(&z);
    return out;
}

void expectItems(const ItemList &list, const std::vector<Item> &items)
{
    for (size_t i = 0; i < items.size(); ++i) {
        const int32_t row = static_cast<int32_t>(i) + 1;
        EXPECT_EQ(itemAt(list.cells, row), items[i]) << row;
    }
}

// The working file bytes of a list.
std::string dataFileOf(const std::vector<Item> &items)
{
    ItemList list;
    SaveItems(fill(list, items), FilePath("made.qnl"));
    std::string bytes = readFileBytes("made.qnl");
    unlink("made.qnl");
    return bytes;
}

class StoreTest : public ::testing::Test {
  protected:
    std::string path(const std::string &name) const { return m_dir.file(name); }

    TempDir m_dir;
    ItemList m_list;
};

} // namespace

class PackSizeTest : public ::testing::TestWithParam<size_t> {
  protected:
    TempDir m_dir;
};

TEST_P(PackSizeTest, PacksAtLevelOneAndUnpacksBack)
{
    const std::string data = packSample(GetParam());
    writeFileBytes("source", data);
    writeFileBytes("store", std::string(200000, 'x')); // a longer old file is emptied first

    PackFile(FilePath("source"), FilePath("store"));
    const std::string store = readFileBytes("store");
    ASSERT_GE(store.size(), 2u);
    EXPECT_EQ(store.substr(0, 2), "\x78\x01");
    EXPECT_TRUE(unpacked(store) == data);
    EXPECT_TRUE(store == packed(data)) << "byte for byte what zlib's own level 1 makes";

    writeFileBytes("back", std::string(300000, 'y'));
    UnpackFile(FilePath("store"), FilePath("back"));
    EXPECT_TRUE(readFileBytes("back") == data);
    EXPECT_TRUE(readFileBytes("source") == data) << "the source is only read";
}

// around the 61440-byte input and 65536-byte output pieces
INSTANTIATE_TEST_SUITE_P(Store, PackSizeTest,
                         ::testing::Values(0, 1, 61439, 61440, 61441, 65536, 3 * 61440, 1000003));

// How a damaged or odd store unpacks.
struct UnpackCase {
    const char *name;
    std::function<std::string(const std::string &stream)> store; // from a good stream
    const char *error;                                           // nullptr: none
    enum { Nothing, Everything, Prefix } output;
};

void PrintTo(const UnpackCase &c, std::ostream *out)
{
    *out << c.name;
}

class UnpackTest : public ::testing::TestWithParam<UnpackCase> {
  protected:
    TempDir m_dir;
};

TEST_P(UnpackTest, WritesWhatTheStoreHolds)
{
    const UnpackCase &c = GetParam();
    const std::string data = packSample(400000);
    writeFileBytes("store", c.store(packed(data)));
    writeFileBytes("work", "left from before");

    const std::string message =
        thrownMessage<StreamError>([] { UnpackFile(FilePath("store"), FilePath("work")); });
    EXPECT_EQ(message, c.error ? c.error : "(no exception)");
    const std::string out = readFileBytes("work");
    switch (c.output) {
    case UnpackCase::Nothing:
        EXPECT_EQ(out.size(), 0u);
        break;
    case UnpackCase::Everything:
        EXPECT_TRUE(out == data) << out.size() << " bytes";
        break;
    case UnpackCase::Prefix:
        EXPECT_GT(out.size(), 0u);
        EXPECT_LT(out.size(), data.size());
        EXPECT_TRUE(data.compare(0, out.size(), out) == 0);
        break;
    }
}

std::string cutBy(const std::string &s, size_t n)
{
    return s.substr(0, s.size() - n);
}

// A valid header that asks for a preset dictionary: FDICT set and (CMF * 256 + FLG) % 31 == 0.
std::string withDictionaryHeader(const std::string &stream)
{
    return std::string("\x78\xbb\x12\x34\x56\x78", 6) + stream.substr(2);
}

INSTANTIATE_TEST_SUITE_P(
    Store, UnpackTest,
    ::testing::Values(
        // clang-format off
        //          name                  store                                                            error         output
        UnpackCase{"Intact",              [](const std::string &s) { return s; },                          nullptr,      UnpackCase::Everything},
        UnpackCase{"NotZlib",             [](const std::string &) { return std::string("plain text, not packed"); }, "data error", UnpackCase::Nothing},
        UnpackCase{"BadMethod",           [](const std::string &s) { return "\x79\x18" + s.substr(2); },      "data error", UnpackCase::Nothing},
        UnpackCase{"BadHeaderCheck",      [](const std::string &s) { return "\x78\x02" + s.substr(2); },   "data error", UnpackCase::Nothing},
        UnpackCase{"AsksForDictionary",   withDictionaryHeader,                                            "data error", UnpackCase::Nothing},
        UnpackCase{"WrongAdler",          [](const std::string &s) { return cutBy(s, 1) + char(s.back() ^ 1); }, "data error", UnpackCase::Nothing},
        UnpackCase{"DamagedBlocks",       [](const std::string &s) { std::string d = s; d[d.size() / 2] ^= 0x55; d[d.size() / 2 + 1] ^= 0x0f; return d; }, "data error", UnpackCase::Nothing},
        UnpackCase{"Empty",               [](const std::string &) { return std::string(); },               nullptr,      UnpackCase::Nothing},
        UnpackCase{"CutInHeader",         [](const std::string &s) { return s.substr(0, 1); },             nullptr,      UnpackCase::Nothing},
        UnpackCase{"HeaderOnly",          [](const std::string &s) { return s.substr(0, 2); },             nullptr,      UnpackCase::Nothing},
        UnpackCase{"CutInDictionaryId",   [](const std::string &s) { return withDictionaryHeader(s).substr(0, 4); }, nullptr, UnpackCase::Nothing},
        UnpackCase{"CutInTrailer1",       [](const std::string &s) { return cutBy(s, 1); },                nullptr,      UnpackCase::Everything},
        UnpackCase{"CutInTrailer3",       [](const std::string &s) { return cutBy(s, 3); },                nullptr,      UnpackCase::Everything},
        UnpackCase{"TrailerMissing",      [](const std::string &s) { return cutBy(s, 4); },                nullptr,      UnpackCase::Everything},
        UnpackCase{"BytesAfterStream",    [](const std::string &s) { return s + "trailing garbage" + s; }, nullptr,      UnpackCase::Everything},
        UnpackCase{"CutMidStream",        [](const std::string &s) { return s.substr(0, s.size() / 2); },  nullptr,      UnpackCase::Prefix} // clang-format on
        ),
    [](const ::testing::TestParamInfo<UnpackCase> &info) { return std::string(info.param.name); });

// A stream cut inside its check value is whole only when the bytes of it that arrived are right;
// a whole check value is verified.
TEST(StoreCheckValue, CutShortIsWholeOnlyWhenWhatArrivedIsRight)
{
    const std::string data = packSample(200000);
    const std::string stream = packed(data);
    for (size_t cut = 0; cut <= 4; ++cut) {
        const size_t present = 4 - cut;
        // -1: the check value as made; k: its byte k (of those that arrived) changed
        for (int changed = -1; changed < static_cast<int>(present); ++changed) {
            SCOPED_TRACE("cut " + std::to_string(cut) + ", changed byte " + std::to_string(changed));
            std::string store = stream.substr(0, stream.size() - cut);
            if (changed >= 0)
                store[stream.size() - 4 + static_cast<size_t>(changed)] ^= 0x20;
            FailingSource source(store, Unlimited);
            FailingSink sink(Unlimited);
            const UnpackEnd end = Unpack(source, sink);
            const UnpackEnd expected = changed < 0 ? UnpackEnd::Whole
                                       : cut == 0  ? UnpackEnd::Damaged
                                                   : UnpackEnd::CutShort;
            EXPECT_EQ(static_cast<int>(end), static_cast<int>(expected));
            if (expected != UnpackEnd::Damaged) {
                EXPECT_TRUE(sink.bytes == data) << "all the data is decoded before the check value";
            }
        }
    }
}

// Files that cannot be opened, created, read or written, for both directions.
TEST_F(StoreTest, FileFailuresGiveTheirMessages)
{
    writeFileBytes("data", "some data");
    writeFileBytes("stream", packed("some data"));
    writeFileBytes("locked", "held elsewhere");
    ASSERT_EQ(mkdir("folder", 0777), 0);
    HeldLock lock("locked");

    const struct {
        const char *name;
        std::string source;
        std::string destination;
        bool noDescriptors;
        std::string message;
    } cases[] = {
        {"MissingSource", "missing", "out", false,
         "Cannot open file \"" + path("missing") + "\". No such file or directory"},
        {"SourceIsFolder", "folder", "out", false,
         "Cannot open file \"" + path("folder") + "\". Is a directory"},
        {"SourceHeld", "locked", "out", false, "Cannot open file \"" + path("locked") + "\". " + InUse},
        {"TooManyOpen", "@", "out", true, "Cannot open file \"" + path("@") + "\". Too many open files"},
        {"MissingFolder", "@", "no/out", false,
         "Cannot create file \"" + path("no/out") + "\". No such file or directory"},
        {"DestinationIsFolder", "@", "folder", false,
         "Cannot create file \"" + path("folder") + "\". Is a directory"},
        {"DestinationHeld", "@", "locked", false, "Cannot create file \"" + path("locked") + "\". " + InUse},
        {"SameFile", "@", "@", false, "Cannot create file \"" + path("@") + "\". " + InUse},
        {"DestinationIsDevice", "@", "/dev/full", false,
         "Cannot create file \"/dev/full\". Not a regular file"},
        {"SourceIsDevice", "/dev/zero", "out", false, "Cannot open file \"/dev/zero\". Not a regular file"},
        {"ReadFails", "/proc/self/mem", "out", false, "Stream read error"},
    };
    for (bool packing : {true, false}) {
        const std::string input = packing ? "data" : "stream";
        for (const auto &c : cases) {
            const std::string source = c.source == "@" ? input : c.source;
            const std::string destination = c.destination == "@" ? input : c.destination;
            std::string expected = c.message;
            const std::string placeholder = path("@");
            if (const size_t at = expected.find(placeholder); at != std::string::npos)
                expected.replace(at, placeholder.size(), path(input));
            std::unique_ptr<NoFreeDescriptors> limit;
            if (c.noDescriptors)
                limit = std::make_unique<NoFreeDescriptors>();
            const std::string message = thrownMessage<StreamError>([&] {
                if (packing)
                    PackFile(FilePath(source), FilePath(destination));
                else
                    UnpackFile(FilePath(source), FilePath(destination));
            });
            limit.reset();
            EXPECT_EQ(message, expected) << c.name << (packing ? " packing" : " unpacking");
            // the source is opened first: a failure there creates nothing
            if (expected.rfind("Cannot open file", 0) == 0) {
                EXPECT_FALSE(fileExists("out")) << c.name;
            }
            unlink("out");
        }
    }
    EXPECT_EQ(readFileBytes("locked"), "held elsewhere");
    EXPECT_EQ(readFileBytes("data"), "some data");
    EXPECT_EQ(unpacked(readFileBytes("stream")), "some data");
}

TEST_F(StoreTest, DiskFullWhilePackingOrUnpacking)
{
    const std::string data = packSample(400000);
    writeFileBytes("data", data);
    writeFileBytes("stream", packed(data));
    FileSizeLimit limit(70000); // EFBIG past it
    EXPECT_EQ(thrownMessage<StreamError>([] { PackFile(FilePath("data"), FilePath("out")); }),
              "Stream write error");
    EXPECT_EQ(thrownMessage<StreamError>([] { UnpackFile(FilePath("stream"), FilePath("back")); }),
              "Stream write error");
}

namespace {

int lockAnswer = 0;

// A file system that answers every lock with lockAnswer.
int failingLock(int, int)
{
    errno = lockAnswer;
    return -1;
}

} // namespace

TEST_F(StoreTest, FileSystemsWithoutLocksStillStartAndClose)
{
    const std::vector<Item> items = sampleItems(3);
    // EBADF: NFS refusing an exclusive lock on a read-only descriptor; ENOLCK: no lock manager;
    // the rest: FUSE and SMB mounts
    for (int answer : {EBADF, ENOLCK, EOPNOTSUPP, EINVAL, ENOSYS}) {
        SCOPED_TRACE(std::strerror(answer));
        writeFileBytes(StoreFileName, packed(dataFileOf(items)));
        lockAnswer = answer;
        setLockFunction(failingLock);
        ItemList list;
        Store store;
        const std::string message = thrownMessage<FileError>([&] {
            store.start(list);
            list.cells.setCell(ColName, 2, "changed");
            store.close(list);
        });
        setLockFunction(nullptr);
        EXPECT_EQ(message, "(no exception)");
        EXPECT_EQ(list.NextRow, 4);
        std::vector<Item> expected = items;
        expected[1].name = "changed";
        ItemList stored;
        Store().start(stored);
        expectItems(stored, expected);
        EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{StoreFileName, WorkFileName}));
        unlink(WorkFileName.c_str());
    }
}

TEST_F(StoreTest, ReadersShareAFileThatWritersHoldAlone)
{
    writeFileBytes("items.qnl", dataFileOf(sampleItems(2)));
    FileHandle reader;
    ASSERT_EQ(reader.open(FilePath("items.qnl"), O_RDONLY), 0);
    // a second reader, such as the unpacking of another program, is let in; a writer is not
    ItemList list;
    EXPECT_TRUE(LoadItems(list, FilePath("items.qnl")));
    EXPECT_EQ(list.NextRow, 3);
    EXPECT_EQ(thrownMessage<IoError>([&] { SaveItems(list, FilePath("items.qnl")); }), "I/O error 32");
}

TEST_F(StoreTest, FifoInPlaceOfEitherFileNeverWaits)
{
    alarm(30); // an open, read or write that waits on the FIFO ends the test here
    const std::vector<Item> items = sampleItems(2);

    ASSERT_EQ(mkfifo(WorkFileName.c_str(), 0666), 0);
    {
        Store store;
        EXPECT_EQ(thrownMessage<FileError>([&] { store.start(m_list); }), "(no exception)");
        EXPECT_EQ(m_list.NextRow, 1);
        EXPECT_EQ(thrownMessage<IoError>([&] { store.close(fill(m_list, items)); }), "File access denied");
        writeFileBytes(StoreFileName, packed(dataFileOf(items)));
        EXPECT_EQ(thrownMessage<StreamError>([&] { Store().start(m_list); }),
                  "Cannot create file \"" + path(WorkFileName) + "\". Not a regular file");
    }
    unlink(WorkFileName.c_str());
    unlink(StoreFileName.c_str());

    ASSERT_EQ(mkfifo(StoreFileName.c_str(), 0666), 0);
    {
        // not a store: left unread at start, replaced by the store at close
        Store store;
        ItemList list;
        EXPECT_EQ(thrownMessage<FileError>([&] { store.start(list); }), "(no exception)");
        EXPECT_EQ(list.NextRow, 1);
        store.close(fill(list, items));
        ItemList stored;
        Store().start(stored);
        expectItems(stored, items);
    }
    alarm(0);
}

TEST_F(StoreTest, FirstRunLeavesNoFile)
{
    Store store;
    store.start(m_list);
    EXPECT_EQ(m_list.NextRow, 1);
    EXPECT_EQ(m_list.cells.storedRows(), 0);
    store.close(m_list);
    EXPECT_TRUE(filesIn(m_dir.path()).empty());
}

TEST_F(StoreTest, OneItemLeavesOnlyTheStore)
{
    Store store;
    store.start(m_list);
    store.close(fill(m_list, sampleItems(1)));

    EXPECT_EQ(filesIn(m_dir.path()), std::set<std::string>{StoreFileName});
    const std::string bytes = readFileBytes(StoreFileName);
    EXPECT_EQ(bytes.substr(0, 2), "\x78\x01");
    EXPECT_EQ(unpacked(bytes).size(), RecordSize);
}

// A close of the list exactly as loaded writes no store: the store keeps its bytes, inode, mode
// and time stamp, and only the working file goes. Any change is stored, also one changed back
// (which may be stored or not, but never lost), and a store replaced or removed meanwhile is
// written again.
TEST_F(StoreTest, ACloseOfTheListAsLoadedLeavesTheStoreAlone)
{
    const std::vector<Item> items = sampleItems(12);
    const struct {
        const char *name;
        std::function<void(ItemList &)> act;
        bool written; // the store must be rewritten
    } cases[] = {
        {"Unchanged", [](ItemList &) {}, false},
        {"SameTextsWrittenAgain",
         [](ItemList &l) {
             for (int32_t row = 1; row < l.NextRow; ++row)
                 l.cells.setCell(ColText, row, std::string(l.cells.cell(ColText, row)));
         },
         false},
        {"HeaderAndRowBelowEdited",
         [](ItemList &l) {
             l.cells.setCell(ColText, 0, "typed" + Sep);
             l.cells.setCell(ColText, l.NextRow, "typed" + Sep);
         },
         false},
        {"NameChanged", [](ItemList &l) { l.cells.setCell(ColName, 5, "renamed"); }, true},
        {"LastItemDropped", [](ItemList &l) { --l.NextRow; }, true},
        {"ItemAdded",
         [](ItemList &l) {
             setItem(l.cells, l.NextRow++, {words::TypeFix, "added", words::DoneNo, "x" + Sep});
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(StoreFileName, packed(dataFileOf(items)));
        ASSERT_EQ(chmod(StoreFileName.c_str(), 0640), 0);
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}}; // a time stamp of long ago
        ASSERT_EQ(utimensat(AT_FDCWD, StoreFileName.c_str(), old, 0), 0);
        struct stat before {};
        ASSERT_EQ(stat(StoreFileName.c_str(), &before), 0);
        const std::string bytes = readFileBytes(StoreFileName);

        ItemList list;
        Store store;
        store.start(list);
        c.act(list);
        store.close(list);

        EXPECT_FALSE(fileExists(WorkFileName));
        struct stat after {};
        ASSERT_EQ(stat(StoreFileName.c_str(), &after), 0);
        if (!c.written) {
            EXPECT_TRUE(readFileBytes(StoreFileName) == bytes);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_NE(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the change was not stored";
        }
        ItemList stored;
        Store().start(stored);
        EXPECT_EQ(itemsOf(stored), itemsOf(list));
        unlink(WorkFileName.c_str());
    }

    // changed and changed back: stored or not, the list is the one the store holds
    writeFileBytes(StoreFileName, packed(dataFileOf(items)));
    ItemList list;
    Store store;
    store.start(list);
    const std::string name = list.cells.cell(ColName, 3);
    list.cells.setCell(ColName, 3, "changed");
    list.cells.setCell(ColName, 3, name);
    store.close(list);
    EXPECT_TRUE(unpacked(readFileBytes(StoreFileName)) == dataFileOf(items));

    // a store that was not read whole is still kept aside, though the list is as loaded
    const std::string whole = packed(dataFileOf(items));
    const std::string cut = whole.substr(0, whole.size() / 2);
    writeFileBytes(StoreFileName, cut);
    ItemList partial;
    Store again;
    again.start(partial);
    ASSERT_GT(partial.NextRow, 1) << "the cut store holds some whole items";
    again.close(partial);
    EXPECT_TRUE(readFileBytes(StoreFileName + ".damaged") == cut);
}

// The working file is written with holes: its blocks of zeros take no room, in pieces of any size
// that hold whole blocks (the records are written eight at a time), and it reads back byte for
// byte as the records. The one a start makes is written whole up to its first GiB.
TEST_F(StoreTest, TheWorkingFileLeavesItsZerosAsHoles)
{
    // zeros in runs that start and end inside blocks, across the pieces' edges, and a tail of zeros
    std::string bytes(300000, '\0');
    for (size_t at : {size_t{0}, size_t{5000}, size_t{40961}, size_t{123456}, size_t{200000}})
        bytes.replace(at, 777, 777, 'x');
    const struct {
        const char *name;
        size_t piece;
    } cases[] = {{"OnePiece", bytes.size()}, {"Records", RecordSize}, {"Blocks", 4096}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FileRewrite out;
        ASSERT_EQ(out.createOwn(FilePath("holes.qnl")), 0);
        for (size_t at = 0; at < bytes.size(); at += c.piece)
            ASSERT_EQ(out.write(bytes.data() + at, std::min(c.piece, bytes.size() - at)), 0);
        ASSERT_EQ(out.finish(), 0);
        EXPECT_TRUE(readFileBytes("holes.qnl") == bytes);
        struct stat st {};
        ASSERT_EQ(stat("holes.qnl", &st), 0);
        EXPECT_LE(st.st_blocks * 512, 64 * 1024) << "the zeros were written out";
    }

    // written whole up to a size, with holes past it
    {
        FileRewrite out;
        ASSERT_EQ(out.createOwn(FilePath("dense.qnl"), 163840), 0);
        ASSERT_EQ(out.write(bytes.data(), bytes.size()), 0);
        ASSERT_EQ(out.finish(), 0);
        EXPECT_TRUE(readFileBytes("dense.qnl") == bytes);
        struct stat st {};
        ASSERT_EQ(stat("dense.qnl", &st), 0);
        EXPECT_GE(st.st_blocks * 512, 163840) << "the zeros before the holes were left out";
        EXPECT_LE(st.st_blocks * 512, 163840 + 64 * 1024) << "the zeros past the dense part were written";
    }

    // the start's working file lives as long as the program, and may be written back: written
    // whole, it is a few stretches on the disk, quick to free, where holes would make one a record
    writeFileBytes(StoreFileName, packed(dataFileOf(sampleItems(50))));
    Store().start(m_list);
    struct stat st {};
    ASSERT_EQ(stat(WorkFileName.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(50 * RecordSize));
    EXPECT_GE(st.st_blocks * 512, st.st_size);
    EXPECT_TRUE(readFileBytes(WorkFileName) == dataFileOf(sampleItems(50)));
}

// A file kept open (finish(kept)) and written again in place (reuse) reads back as the new bytes
// alone: zeros land where it had data, the new data where it had holes, and it is cut to the new
// length or grows past the old one. A hole that stays zero stays a hole.
TEST_F(StoreTest, AWorkingFileWrittenAgainInPlaceHoldsOnlyTheNewBytes)
{
    constexpr size_t Block = 4096;
    // data in blocks 0, 3 and 6 to 8 and at the very end, zeros between
    std::string old(40 * Block + 100, '\0');
    for (size_t block : {0, 3, 6, 7, 8})
        old.replace(block * Block, Block, Block, 'o');
    old.replace(old.size() - 100, 100, 100, 'e');
    const auto blocksOf = [](int fd) {
        struct stat st {};
        EXPECT_EQ(fstat(fd, &st), 0);
        return st.st_blocks * 512 / static_cast<off_t>(Block);
    };
    const auto newBytes = [&](size_t size) {
        // block 3 becomes zeros, block 5 (a hole) data, block 7 half zeros; the rest zeros
        std::string bytes(size, '\0');
        bytes.replace(0, Block, Block, 'n');
        bytes.replace(5 * Block, Block, Block, 'n');
        bytes.replace(7 * Block, Block / 2, Block / 2, 'n');
        return bytes;
    };
    const struct {
        const char *name;
        size_t size;
    } cases[] = {{"Shorter", 20 * Block + 7}, {"SameLength", old.size()}, {"Longer", 60 * Block}};
    for (const auto &c : cases)
        for (const size_t piece : {c.size, 3 * Block + 5}) {
            SCOPED_TRACE(c.name +
                         std::string(piece == c.size ? " in one piece" : " in pieces that cut blocks"));
            FileHandle kept;
            {
                FileRewrite first;
                ASSERT_EQ(first.createOwn(FilePath("again.qnl")), 0);
                ASSERT_EQ(first.write(old.data(), old.size()), 0);
                ASSERT_EQ(first.finish(kept), 0);
            }
            ASSERT_TRUE(kept.isOpen());
            ASSERT_TRUE(readFileBytes("again.qnl") == old);
            struct stat before {};
            ASSERT_EQ(fstat(kept.fd(), &before), 0);
            const off_t oldBlocks = blocksOf(kept.fd());

            const std::string bytes = newBytes(c.size);
            FileHandle again;
            {
                FileRewrite second;
                ASSERT_EQ(second.reuse(std::move(kept)), 0);
                for (size_t at = 0; at < bytes.size(); at += piece)
                    ASSERT_EQ(second.write(bytes.data() + at, std::min(piece, bytes.size() - at)), 0);
                ASSERT_EQ(second.finish(again), 0);
            }
            EXPECT_TRUE(readFileBytes("again.qnl") == bytes);
            struct stat after {};
            ASSERT_EQ(fstat(again.fd(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "a new file was made";
            // no more blocks than the old ones and the one hole filled (block 5); a block of zeros
            // that a write holds only in part is written, as in a new file
            if (piece == c.size) {
                EXPECT_LE(blocksOf(again.fd()), oldBlocks + 1);
            }
            again.close();
            unlink("again.qnl");
        }

    // another holder's lock keeps the file from being written again
    FileHandle kept;
    {
        FileRewrite first;
        ASSERT_EQ(first.createOwn(FilePath("held.qnl")), 0);
        ASSERT_EQ(first.write(old.data(), old.size()), 0);
        ASSERT_EQ(first.finish(kept), 0);
    }
    FileHandle reader;
    ASSERT_EQ(reader.open(FilePath("held.qnl"), O_RDONLY), 0);
    FileRewrite second;
    EXPECT_EQ(second.reuse(std::move(kept)), EWOULDBLOCK);
}

struct stat statOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// The descriptors of this process open on a file with no name left, by inode.
std::vector<int> openUnnamed(ino_t inode)
{
    std::vector<int> fds;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0 && st.st_ino == inode && st.st_nlink == 0)
            fds.push_back(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

// The close writes the working file the start made again, in place, rather than removing it and
// making another while the user waits; its name goes, and the file itself is let go of only when
// the store object ends. A file that took its name meanwhile is not the start's, and a new one is
// made.
TEST_F(StoreTest, TheCloseWritesTheStartsWorkingFileInPlace)
{
    std::vector<Item> items = sampleItems(30);
    items[4].text = std::string(3000, 'x') + Sep + std::string(3000, 'y') + Sep;
    writeFileBytes(StoreFileName, packed(dataFileOf(items)));
    {
        ItemList list;
        Store store;
        store.start(list);
        const ino_t started = statOf(WorkFileName).st_ino;
        // a long text cut short, the last items dropped, one added
        std::vector<Item> changed = itemsOf(list);
        changed[4].text = "short" + Sep;
        changed.resize(20);
        changed.push_back({words::TypeFix, "added", words::DoneNo, "new" + Sep});
        ItemList next;
        store.close(fill(next, changed));

        EXPECT_FALSE(fileExists(WorkFileName));
        EXPECT_EQ(readStore(), changed);
        const std::vector<int> held = openUnnamed(started);
        ASSERT_EQ(held.size(), 1u) << "the start's working file was not the one written";
        EXPECT_TRUE(readFileBytes("/proc/self/fd/" + std::to_string(held[0])) == dataFileOf(changed));
    }
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        EXPECT_EQ(target.find(WorkFileName.c_str()), std::string::npos) << target << " is still open";
    }

    // the name taken by another file while the program ran: that one goes, the start's is let go
    ItemList list;
    Store store;
    store.start(list);
    const std::string startBytes = readFileBytes(WorkFileName);
    const ino_t started = statOf(WorkFileName).st_ino;
    ASSERT_EQ(unlink(WorkFileName.c_str()), 0);
    writeFileBytes(WorkFileName, "another file");
    // a descriptor of the test's own on the start's file, so that its inode is not taken again
    const std::vector<int> heldBefore = openUnnamed(started);
    ASSERT_EQ(heldBefore.size(), 1u);
    const UniqueFd ours(open(("/proc/self/fd/" + std::to_string(heldBefore[0])).c_str(), O_RDONLY));
    ASSERT_TRUE(ours.valid());
    list.cells.setCell(ColName, 1, "renamed");
    store.close(list);
    EXPECT_FALSE(fileExists(WorkFileName));
    EXPECT_EQ(openUnnamed(started).size(), 1u) << "the start's file is still held";
    EXPECT_TRUE(readFileBytes("/proc/self/fd/" + std::to_string(ours.get())) == startBytes)
        << "the start's file was written";
    EXPECT_EQ(readStore(), itemsOf(list));
}

TEST_F(StoreTest, ListSurvivesCloseAndStart)
{
    const std::vector<Item> items = sampleItems(25);
    Store first;
    first.start(m_list);
    first.close(fill(m_list, items));

    ItemList list;
    Store second;
    second.start(list);
    EXPECT_EQ(list.NextRow, 26);
    expectItems(list, items);
    EXPECT_TRUE(readFileBytes(WorkFileName) == dataFileOf(items)) << "the working file stays while running";
}

// Lists of several shapes: the store a close writes is zlib's own level-1 stream of the working
// file's bytes, and the start that reads it back writes that working file and loads the list.
TEST_F(StoreTest, StoresAndWorkingFilesAreWhatZlibAndTheRecordsMake)
{
    std::vector<Item> odd = {
        {words::TypeFix, "", words::DoneNo, ""},
        {words::TypeCancelled, std::string(125, 'n'), words::DoneYes, std::string(255, 'w') + Sep},
        {"", "no text", words::DoneNo, ""}};
    std::string manyLines;
    for (int i = 0; i < 254; ++i)
        manyLines += "line " + std::to_string(i) + Sep;
    odd.push_back({words::TypeAddition, "many lines", words::DoneNo, manyLines});
    const struct {
        const char *name;
        std::vector<Item> items;
    } lists[] = {
        {"one", sampleItems(1)},           {"one batch less one", sampleItems(7)},
        {"one batch", sampleItems(8)},     {"one batch and one", sampleItems(9)},
        {"many batches", sampleItems(70)}, {"odd items", odd},
    };
    for (const auto &shape : lists) {
        SCOPED_TRACE(shape.name);
        for (const std::string &name : filesIn(m_dir.path()))
            unlink(name.c_str());
        ItemList list;
        Store().close(fill(list, shape.items));
        const std::string work = dataFileOf(shape.items);
        EXPECT_EQ(filesIn(m_dir.path()), std::set<std::string>{StoreFileName});
        EXPECT_TRUE(readFileBytes(StoreFileName) == packed(work));

        ItemList loaded;
        Store().start(loaded);
        EXPECT_EQ(loaded.NextRow, static_cast<int32_t>(shape.items.size()) + 1);
        EXPECT_TRUE(readFileBytes(WorkFileName) == work);
        // as the reader loads the working file (an item without a text gets its short name)
        ItemList reference;
        ASSERT_TRUE(LoadItems(reference, FilePath(WorkFileName)));
        for (int32_t row = 1; row <= static_cast<int32_t>(shape.items.size()) + 1; ++row)
            for (int32_t col = 0; col < ColumnCount; ++col)
                EXPECT_EQ(loaded.cells.cell(col, row), reference.cells.cell(col, row))
                    << "row " << row << ", column " << col;
    }
}

// A list emptied by a slip onto Clear list and closed: the next start shows it empty, and the old
// store stays beside, never over an earlier one.
TEST_F(StoreTest, EmptyCloseKeepsTheOldStoreAside)
{
    for (const std::string &aside : {StoreFileName + ".emptied", StoreFileName + ".emptied-2"}) {
        SCOPED_TRACE(aside);
        const std::string old = packed(dataFileOf(sampleItems(3)));
        writeFileBytes(StoreFileName, old);
        Store store;
        store.start(m_list);
        ASSERT_EQ(m_list.NextRow, 4);
        ClearList(m_list);
        store.close(m_list);
        EXPECT_FALSE(fileExists(StoreFileName));
        EXPECT_FALSE(fileExists(WorkFileName));
        EXPECT_TRUE(readFileBytes(aside) == old);

        ItemList list;
        Store().start(list);
        EXPECT_EQ(list.NextRow, 1);
    }
    EXPECT_EQ(filesIn(m_dir.path()),
              (std::set<std::string>{StoreFileName + ".emptied", StoreFileName + ".emptied-2"}));
}

TEST_F(StoreTest, DamagedStoreSurvivesEmptyCloseOnly)
{
    writeFileBytes(StoreFileName, "not a store");
    Store store;
    EXPECT_EQ(thrownMessage<StreamError>([&] { store.start(m_list); }), "data error");
    EXPECT_EQ(m_list.NextRow, 1);
    EXPECT_TRUE(fileExists(WorkFileName));
    EXPECT_EQ(readFileBytes(WorkFileName), "");

    store.close(m_list);
    EXPECT_EQ(readFileBytes(StoreFileName), "not a store");

    const std::vector<Item> items = sampleItems(2);
    store.close(fill(m_list, items));
    EXPECT_TRUE(unpacked(readFileBytes(StoreFileName)) == dataFileOf(items));

    // once rewritten, the store is the user's list again, and an empty close moves it aside
    ClearList(m_list);
    store.close(m_list);
    EXPECT_FALSE(fileExists(StoreFileName));
    EXPECT_TRUE(unpacked(readFileBytes(StoreFileName + ".emptied")) == dataFileOf(items));
}

TEST_F(StoreTest, OddStoresStillLoad)
{
    const std::vector<Item> items = sampleItems(3);
    const std::string stream = packed(dataFileOf(items));
    const struct {
        const char *name;
        std::string store;
        std::string work;
        int32_t nextRow;
    } cases[] = {
        {"CutInTrailer", stream.substr(0, stream.size() - 2), "", 4},
        {"BytesAfterStream", stream + "tail", "", 4},
        {"WorkingFileWithoutStore", "", dataFileOf(items), 4},
        {"CutInsideLastRecord", stream.substr(0, stream.size() / 2), "", 0},
    };
    for (const auto &c : cases) {
        unlink(StoreFileName.c_str());
        unlink(WorkFileName.c_str());
        if (!c.store.empty())
            writeFileBytes(StoreFileName, c.store);
        if (!c.work.empty())
            writeFileBytes(WorkFileName, c.work);
        ItemList list;
        Store().start(list);
        if (c.nextRow > 0) {
            EXPECT_EQ(list.NextRow, c.nextRow) << c.name;
            expectItems(list, items);
        } else {
            // whatever whole records arrived, and no partial one
            EXPECT_GE(list.NextRow, 1) << c.name;
            EXPECT_LT(list.NextRow, 4) << c.name;
        }
    }
}

TEST_F(StoreTest, StartFailuresKeepNextRowAndTheStore)
{
    const std::string stream = packed(dataFileOf(sampleItems(2)));
    writeFileBytes(StoreFileName, stream);
    for (int32_t given : {0, -3, 5}) {
        Store store;
        m_list.NextRow = given;
        {
            HeldLock lock(StoreFileName);
            EXPECT_EQ(thrownMessage<StreamError>([&] { store.start(m_list); }),
                      "Cannot open file \"" + path(StoreFileName) + "\". " + InUse);
        }
        EXPECT_EQ(m_list.NextRow, std::max(given, 1));
        // a store that start could not read is not removed by an empty close
        store.close(ItemList());
        EXPECT_TRUE(readFileBytes(StoreFileName) == stream);
    }
}

// A start whose store turns out damaged only at its end places no item in the table; one whose
// working file cannot take the list (a full disk) shows the list from the store, says why there is
// no working file and leaves none cut short; the store stays until a close with items.
TEST_F(StoreTest, StartFailingLatePlacesNoItem)
{
    const std::vector<Item> items = sampleItems(20);
    const std::string stream = packed(dataFileOf(items));
    std::string wrongCheck = stream;
    wrongCheck.back() ^= 1;
    const struct {
        const char *name;
        std::string store;
        rlim_t fileLimit; // 0: none
        std::string message;
        bool shown; // the list is in the table
    } cases[] = {
        {"WrongCheckValue", wrongCheck, 0, "data error", false},
        {"WorkingFileFull", stream, 10 * RecordSize + 100,
         "Cannot create file \"" + path(WorkFileName) + "\". " + SystemErrorText(EFBIG), true},
    };
    const std::string work = dataFileOf(items);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // a longer working file left by an earlier run: none of it may stay
        writeFileBytes(WorkFileName, std::string(work.size() + 1000, 'z'));
        writeFileBytes(StoreFileName, c.store);
        Store store;
        ItemList list;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.fileLimit)
                limit = std::make_unique<FileSizeLimit>(c.fileLimit);
            EXPECT_EQ(thrownMessage<StreamError>([&] { store.start(list); }), c.message);
        }
        if (c.shown) {
            EXPECT_EQ(itemsOf(list), items);
            EXPECT_FALSE(fileExists(WorkFileName));
        } else {
            EXPECT_EQ(list.NextRow, 1);
            const std::string left = readFileBytes(WorkFileName);
            EXPECT_TRUE(left.size() < work.size() && work.compare(0, left.size(), left) == 0)
                << left.size() << " bytes";
            for (int32_t row = 1; row <= static_cast<int32_t>(items.size()); ++row)
                for (int32_t col = 0; col < ColumnCount; ++col)
                    EXPECT_EQ(list.cells.cell(col, row), "") << "row " << row << ", column " << col;
        }
        store.close(list);
        EXPECT_TRUE(readFileBytes(StoreFileName) == c.store);
    }
}

// A disk that fills while the close writes the working file: "Disk full", the old store stays,
// and the working file keeps the whole batches written before, as a failed save leaves it.
TEST_F(StoreTest, DiskFullWhileClosing)
{
    const std::string old = packed(dataFileOf(sampleItems(1)));
    writeFileBytes(StoreFileName, old);
    const std::vector<Item> items = sampleItems(30);
    fill(m_list, items);
    const std::string work = dataFileOf(items);
    Store store;
    {
        FileSizeLimit limit(2 * RecordsPerBatch * RecordSize + 1000);
        EXPECT_EQ(thrownMessage<IoError>([&] { store.close(m_list); }), "Disk full");
    }
    EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{StoreFileName, WorkFileName}));
    EXPECT_TRUE(readFileBytes(StoreFileName) == old);
    EXPECT_TRUE(readFileBytes(WorkFileName) == work.substr(0, 2 * RecordsPerBatch * RecordSize));

    // with room again, the same close goes through
    store.close(m_list);
    EXPECT_EQ(filesIn(m_dir.path()), std::set<std::string>{StoreFileName});
    EXPECT_TRUE(readFileBytes(StoreFileName) == packed(work));
}

TEST_F(StoreTest, FailedCloseKeepsTheOldStore)
{
    const std::string old = packed(dataFileOf(sampleItems(1)));
    const std::vector<Item> items = sampleItems(4);
    fill(m_list, items);

    const struct {
        const char *name;
        std::function<std::unique_ptr<HeldLock>()> arrange;
        std::string message;
    } cases[] = {
        {"StoreHeld", [] { return std::make_unique<HeldLock>(StoreFileName); },
         "Cannot create file \"" + path(StoreFileName) + "\". " + InUse},
        {"StoreIsFolder",
         [] {
             unlink(StoreFileName.c_str());
             mkdir(StoreFileName.c_str(), 0777);
             writeFileBytes(StoreFileName + "/inside", "x");
             return nullptr;
         },
         "Cannot create file \"" + path(StoreFileName) + "\". Is a directory"},
    };
    for (const auto &c : cases) {
        writeFileBytes(StoreFileName, old);
        Store store;
        std::unique_ptr<HeldLock> lock = c.arrange();
        const std::set<std::string> before = filesIn(m_dir.path());
        EXPECT_EQ(thrownMessage<StreamError>([&] { store.close(m_list); }), c.message) << c.name;
        lock.reset();
        // no temporary file is left, and the working file goes as after every close
        std::set<std::string> expected = before;
        expected.erase(WorkFileName);
        EXPECT_EQ(filesIn(m_dir.path()), expected) << c.name;
        if (fs::is_regular_file(StoreFileName.c_str())) {
            EXPECT_TRUE(readFileBytes(StoreFileName) == old) << c.name;
        } else {
            EXPECT_EQ(readFileBytes(StoreFileName + "/inside"), "x") << c.name;
        }
    }
}

TEST_F(StoreTest, SaveFailureLeavesTheStoreAlone)
{
    const std::string old = packed(dataFileOf(sampleItems(1)));
    writeFileBytes(StoreFileName, old);
    ASSERT_EQ(mkdir(WorkFileName.c_str(), 0777), 0);
    EXPECT_EQ(thrownMessage<IoError>([&] { Store().close(fill(m_list, sampleItems(2))); }),
              "File access denied");
    EXPECT_TRUE(readFileBytes(StoreFileName) == old);
    EXPECT_TRUE(fs::is_directory(WorkFileName.c_str()));
}

TEST_F(StoreTest, EmptyCloseWithHeldStoreFails)
{
    writeFileBytes(StoreFileName, "old");
    Store store;
    HeldLock lock(StoreFileName);
    EXPECT_EQ(thrownMessage<IoError>([&] { store.close(ItemList()); }), "I/O error 32");
    EXPECT_EQ(readFileBytes(StoreFileName), "old");
}

TEST_F(StoreTest, FolderIsFixedAtConstruction)
{
    ASSERT_EQ(mkdir("list", 0777), 0);
    const std::vector<Item> items = sampleItems(2);
    Store here;
    Store there(path("list"));
    EXPECT_EQ(here.folder(), m_dir.path());
    EXPECT_EQ(there.storePath(), path("list") + "/" + StoreFileName);
    EXPECT_EQ(there.workPath(), path("list") + "/" + WorkFileName);

    ASSERT_EQ(chdir("list"), 0);
    here.close(fill(m_list, items));
    EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{"list", StoreFileName}));

    ItemList list;
    Store().start(list); // the current folder now: list, empty
    EXPECT_EQ(list.NextRow, 1);
    Store(m_dir.path()).start(list);
    EXPECT_EQ(list.NextRow, 3);
    expectItems(list, items);
}

TEST_F(StoreTest, RenamedOrMovedFolderKeepsItsList)
{
    ASSERT_EQ(mkdir("list", 0777), 0);
    ASSERT_EQ(mkdir("elsewhere", 0777), 0);
    const std::vector<Item> items = sampleItems(3);
    writeFileBytes(path("list/" + std::string(StoreFileName)), packed(dataFileOf(items)));
    ASSERT_EQ(chdir("list"), 0);
    Store store;
    store.start(m_list);
    ASSERT_EQ(m_list.NextRow, 4);

    // renamed, then moved into another folder, while the program runs
    ASSERT_EQ(rename(path("list").c_str(), path("renamed").c_str()), 0);
    ASSERT_EQ(rename(path("renamed").c_str(), path("elsewhere/moved").c_str()), 0);
    EXPECT_EQ(store.folder(), path("elsewhere/moved"));
    EXPECT_EQ(store.storePath(), path("elsewhere/moved/") + StoreFileName);
    m_list.cells.setCell(ColName, 1, "changed");
    store.close(m_list);

    EXPECT_EQ(filesIn(path("elsewhere/moved")), std::set<std::string>{StoreFileName});
    std::vector<Item> expected = items;
    expected[0].name = "changed";
    ItemList list;
    Store(path("elsewhere/moved")).start(list);
    expectItems(list, expected);
}

TEST_F(StoreTest, RemovedFolderStartsEmptyAndSaysWhyItCannotStore)
{
    ASSERT_EQ(mkdir("gone", 0777), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir(path("gone").c_str()), 0);

    Store store;
    EXPECT_EQ(thrownMessage<FileError>([&] { store.start(m_list); }), "(no exception)");
    EXPECT_EQ(m_list.NextRow, 1);
    EXPECT_EQ(thrownMessage<FileError>([&] { store.close(m_list); }), "(no exception)");
    EXPECT_EQ(thrownMessage<IoError>([&] { store.close(fill(m_list, sampleItems(1))); }), "Invalid filename");
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
}

// Stores that start could not read whole are moved aside before a close replaces them.
TEST_F(StoreTest, StoreNotReadWholeIsMovedAsideNotReplaced)
{
    const std::string stream = packed(dataFileOf(sampleItems(3)));
    const std::string old = packed(dataFileOf(sampleItems(1)));
    const std::vector<Item> items = sampleItems(2);
    // clang-format off
    const struct {
        const char *name;
        std::string store;
        bool keptAside;
    } cases[] = {
        {"NotZlib",           "not a store",                                false},
        {"DamagedBlocks",     stream.substr(0, 20) + std::string(40, '\x55') + stream.substr(60), false},
        {"AsksForDictionary", std::string("\x78\xbb\x12\x34\x56\x78", 6) + stream.substr(2), false},
        {"CutMidStream",      stream.substr(0, stream.size() / 2),          false},
        {"CutInHeader",       stream.substr(0, 1),                          false},
        {"Empty",             "",                                           false},
        {"Intact",            stream,                                       true},
        {"CutInTrailer1",     stream.substr(0, stream.size() - 1),          true},
        {"CutInTrailer3",     stream.substr(0, stream.size() - 3),          true},
        {"TrailerMissing",    stream.substr(0, stream.size() - 4),          true},
        {"BytesAfterStream",  stream + "tail",                              true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &name : filesIn(m_dir.path()))
            unlink(name.c_str());
        writeFileBytes(StoreFileName + ".damaged", old); // an earlier one is never overwritten
        writeFileBytes(StoreFileName, c.store);
        Store store;
        ItemList list;
        thrownMessage<StreamError>([&] { store.start(list); });
        store.close(fill(list, items));

        ItemList stored;
        Store().start(stored);
        expectItems(stored, items);
        unlink(WorkFileName.c_str());
        EXPECT_TRUE(readFileBytes(StoreFileName + ".damaged") == old);
        if (c.keptAside) {
            EXPECT_EQ(filesIn(m_dir.path()),
                      (std::set<std::string>{StoreFileName, StoreFileName + ".damaged"}));
        } else {
            EXPECT_EQ(filesIn(m_dir.path()), (std::set<std::string>{StoreFileName, StoreFileName + ".damaged",
                                                                    StoreFileName + ".damaged-2"}));
            EXPECT_TRUE(readFileBytes(StoreFileName + ".damaged-2") == c.store);
        }
    }
}

TEST_F(StoreTest, StoreThatCouldNotBeOpenedIsMovedAsideNotReplaced)
{
    const std::string old = packed(dataFileOf(sampleItems(3)));
    for (const bool byPermission : {false, true}) {
        SCOPED_TRACE(byPermission ? "no read permission" : "held by another routine");
        if (byPermission && geteuid() == 0)
            continue; // root reads every file
        unlink((StoreFileName + ".damaged").c_str());
        writeFileBytes(StoreFileName, old);
        Store store;
        {
            std::unique_ptr<HeldLock> lock;
            if (byPermission)
                ASSERT_EQ(chmod(StoreFileName.c_str(), 0), 0);
            else
                lock = std::make_unique<HeldLock>(StoreFileName);
            EXPECT_NE(thrownMessage<StreamError>([&] { store.start(m_list); }), "(no exception)");
        }
        store.close(fill(m_list, sampleItems(1)));
        ASSERT_EQ(chmod((StoreFileName + ".damaged").c_str(), 0600), 0);
        EXPECT_TRUE(readFileBytes(StoreFileName + ".damaged") == old);
    }
}

TEST_F(StoreTest, StaleTemporariesOfGoneProcessesOfThisComputerAreRemovedAtStart)
{
    // a process that has ended: its id is free
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string here = StoreFileName + "." + ThisComputerName() + "-";
    const std::string gone = std::to_string(child), alive = std::to_string(getpid());
    // another computer's temporary in a synced or shared folder may be being written now: its
    // process id means nothing here
    const std::set<std::string> kept = {here + alive + "-0",
                                        StoreFileName + ".damaged",
                                        StoreFileName + ".damaged-2",
                                        StoreFileName + ".backup-1",
                                        here + gone + "-x",
                                        StoreFileName + ".other-computer-" + gone + "-0",
                                        StoreFileName + "." + ThisComputerName() + "x-" + gone + "-0",
                                        StoreFileName + "." + gone + "-0"};
    for (const std::string &name : kept)
        writeFileBytes(name, "x");
    writeFileBytes(here + gone + "-0", "stale");
    writeFileBytes(here + gone + "-17", "stale");

    Store().start(m_list);
    EXPECT_EQ(filesIn(m_dir.path()), kept);
}

namespace {

// Set in a child that is to stop once it holds its temporary store: the pipe it says so on, and
// the folder whose files it watches.
int g_stoppedNotice = -1;
std::string g_stopFolder;

// The lock of every file the core opens: a file of the folder that is neither the store nor the
// working file is the temporary store. The child says so and waits there to be killed.
int stopAtTemporaryStore(int fd, int operation)
{
    std::error_code ec;
    const std::string target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    // unnamed, it reads "<folder>/#<number> (deleted)"
    if (target.rfind(g_stopFolder + "/", 0) == 0 && target != g_stopFolder + "/" + StoreFileName &&
        target != g_stopFolder + "/" + WorkFileName) {
        [[maybe_unused]] const ssize_t n = write(g_stoppedNotice, "t", 1);
        for (;;)
            pause();
    }
    return flock(fd, operation);
}

} // namespace

TEST_F(StoreTest, CloseKilledWhilePackingLeavesNoTemporary)
{
    const std::vector<Item> items = sampleItems(300);
    writeFileBytes(StoreFileName, packed(dataFileOf(sampleItems(1))));
    int notice[2];
    ASSERT_EQ(pipe2(notice, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(notice[0]);
        g_stoppedNotice = notice[1];
        g_stopFolder = m_dir.path();
        ItemList list;
        Store store;
        store.start(list);
        setLockFunction(stopAtTemporaryStore);
        store.close(fill(list, items));
        _exit(0);
    }
    close(notice[1]);
    // kill it once it holds its temporary store open; a close that ends first closes the pipe
    pollfd wait{notice[0], POLLIN, 0};
    char byte = 0;
    const bool seen = poll(&wait, 1, 60000) == 1 && read(notice[0], &byte, 1) == 1;
    close(notice[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(seen) << "the close was never seen packing";

    // a killed close leaves the old store and the working file, which the next start loads (or, had
    // the kill come late, only the new store), but no temporary
    for (const std::string &name : filesIn(m_dir.path()))
        EXPECT_TRUE(name == StoreFileName || name == WorkFileName) << name;
    ItemList list;
    Store store;
    store.start(list);
    store.close(list);
    EXPECT_EQ(filesIn(m_dir.path()), std::set<std::string>{StoreFileName});
}
