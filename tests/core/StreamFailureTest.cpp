// Failures staged at any byte of the record writer and reader, the packing in both directions and
// the export, through byte streams that fail on purpose: at every piece boundary and inside a piece.
#include "DataFile.h"
#include "Errors.h"
#include "Export.h"
#include "FailingStreams.h"
#include "FileHandle.h"
#include "FileSizeLimit.h"
#include "FullText.h"
#include "Items.h"
#include "PackSample.h"
#include "Packing.h"
#include "SystemFaults.h"
#include "TempDir.h"
#include "Vocabulary.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// A stream given this limit does not fail in these tests. It serves for a reference run, or to
// keep one side working while the other is made to fail.
constexpr size_t Unlimited = std::numeric_limits<size_t>::max();

// limits around each multiple of piece up to size, and the ends
std::vector<size_t> limitsAround(size_t piece, size_t size)
{
    // For piece 10 and size 25 the result is 0, 1, 9, 10, 11, 19, 20, 21, 24, 25. The piece must
    // not be zero, or the loop would not end, and the size must not be zero, or size - 1 would
    // wrap around. A limit may occur twice, which only repeats a run.
    std::vector<size_t> limits = {0, 1};
    for (size_t at = piece; at < size; at += piece)
        limits.insert(limits.end(), {at - 1, at, at + 1});
    // The last limit equals the size, so everything just fits and each test also covers a run
    // without failure.
    limits.insert(limits.end(), {size - 1, size});
    return limits;
}

class StreamFailure : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Items occupy rows 1 to Items, so the next free row is one past them.
        list.NextRow = Items + 1;
        // Each name carries its row number, so a row loaded into the wrong place shows up when
        // names are compared.
        for (int32_t row = 1; row <= Items; ++row)
            setItem(list.cells, row,
                    {words::TypeFix, "item " + std::to_string(row), row % 2 ? words::DoneYes : words::DoneNo,
                     std::string(2000, static_cast<char>('a' + row % 26)) + std::string(LineSeparator)});
    }

    static constexpr int32_t Items = 44; // five whole batches of records and part of a sixth
    ItemList list;
};

TEST_F(StreamFailure, RecordWriterStopsAtTheFailingWrite)
{
    FailingSink whole(Unlimited);
    WriteRecords(list, whole);
    // Records have a fixed size with nothing before or between them, which lets the tests turn a
    // byte limit into a record number.
    ASSERT_EQ(whole.bytes.size(), Items * RecordSize);

    const struct {
        int error;
        const char *message;
    } errors[] = {{ENOSPC, "Disk full"}, {EIO, "I/O error 1005"}};
    // Two different errors show that the message follows the error of the sink and is not one
    // fixed text.
    for (const auto &e : errors) {
        for (size_t limit : limitsAround(RecordsPerBatch * RecordSize, whole.bytes.size())) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", " + e.message);
            FailingSink sink(limit, e.error);
            const std::string message = thrownMessage<IoError>([&] { WriteRecords(list, sink); });
            EXPECT_EQ(message, limit < whole.bytes.size() ? e.message : "(no exception)");
            // The bytes before the limit must have arrived even when it falls inside a batch.
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
            EXPECT_TRUE(sink.bytes == whole.bytes.substr(0, limit));
        }
    }
}

TEST_F(StreamFailure, RecordReaderKeepsTheBatchesReadBeforeTheFailure)
{
    FailingSink records(Unlimited);
    WriteRecords(list, records);
    const size_t batch = RecordsPerBatch * RecordSize;
    for (size_t limit : limitsAround(batch, records.bytes.size())) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        FailingSource source(records.bytes, limit);
        ItemTable loaded;
        const std::string message = thrownMessage<IoError>([&] { ReadRecords(loaded, source, Items); });
        const bool fails = limit < records.bytes.size();
        EXPECT_EQ(message, fails ? "I/O error 1005" : "(no exception)");
        // The division comes first and drops the remainder, because a batch cut short by an error
        // counts for nothing. With 8 records to a batch, a limit one byte past the second batch
        // gives 2 * 8 = 16 rows.
        const int32_t read = fails ? static_cast<int32_t>(limit / batch * RecordsPerBatch) : Items;
        // The stored rows include row 0, hence one more than the records read; if no batch
        // arrived, nothing is stored, not even row 0.
        EXPECT_EQ(loaded.storedRows(), read == 0 ? 0 : read + 1);
        for (int32_t row = 1; row <= read; ++row)
            EXPECT_EQ(loaded.cell(ColName, row), list.cells.cell(ColName, row));
    }

    // data that ends inside a record: the whole records before it arrive
    FailingSource cut(records.bytes.substr(0, 10 * RecordSize + 7), Unlimited);
    ItemTable loaded;
    // Here the data simply ends, without a read error, so the last batch is not dropped as a
    // whole: ten records count and the 7 bytes of the eleventh do not.
    EXPECT_EQ(thrownMessage<IoError>([&] { ReadRecords(loaded, cut, Items); }), "Read beyond end of file");
    EXPECT_EQ(loaded.storedRows(), 11);
    EXPECT_EQ(loaded.cell(ColName, 10), list.cells.cell(ColName, 10));
    // Row 11 lies past the stored rows and reads as empty, so nothing of the partial record has
    // leaked into the table.
    EXPECT_EQ(loaded.cell(ColName, 11), "");
}

TEST_F(StreamFailure, PackingStopsAtAFailingReadOrWrite)
{
    const std::string data = packSample(400000);
    FailingSource reliable(data, Unlimited);
    FailingSink packed(Unlimited);
    Pack(reliable, packed);
    // More than two output pieces are needed, or the limits below would not reach a boundary
    // between later writes.
    ASSERT_GT(packed.bytes.size(), 2 * PackOutputSize);

    for (size_t limit : limitsAround(PackOutputSize, packed.bytes.size())) {
        SCOPED_TRACE("write limit " + std::to_string(limit));
        FailingSource source(data, Unlimited);
        FailingSink sink(limit);
        const bool fails = limit < packed.bytes.size();
        EXPECT_EQ(thrownMessage<StreamError>([&] { Pack(source, sink); }),
                  fails ? "Stream write error" : "(no exception)");
        EXPECT_TRUE(sink.bytes == packed.bytes.substr(0, limit));
    }
    for (size_t limit : limitsAround(PackInputSize, data.size())) {
        SCOPED_TRACE("read limit " + std::to_string(limit));
        FailingSource source(data, limit);
        FailingSink sink(Unlimited);
        // A limit equal to the data size must not throw: Pack has then read everything and must
        // see an ordinary end of data.
        EXPECT_EQ(thrownMessage<StreamError>([&] { Pack(source, sink); }),
                  limit < data.size() ? "Stream read error" : "(no exception)");
    }
}

TEST_F(StreamFailure, UnpackingStopsAtAFailingReadOrWrite)
{
    const std::string data = packSample(400000);
    FailingSource reliable(data, Unlimited);
    FailingSink packed(Unlimited);
    // Packing runs on streams that do not fail, so any failure below comes from Unpack.
    Pack(reliable, packed);

    // Write limits count unpacked bytes, while the read limits further down count packed ones.
    for (size_t limit : limitsAround(UnpackOutputSize, data.size())) {
        SCOPED_TRACE("write limit " + std::to_string(limit));
        FailingSource source(packed.bytes, Unlimited);
        FailingSink sink(limit);
        const bool fails = limit < data.size();
        EXPECT_EQ(thrownMessage<StreamError>([&] { Unpack(source, sink); }),
                  fails ? "Stream write error" : "(no exception)");
        EXPECT_TRUE(sink.bytes == data.substr(0, limit));
    }
    for (size_t limit : limitsAround(UnpackInputSize, packed.bytes.size())) {
        SCOPED_TRACE("read limit " + std::to_string(limit));
        FailingSource source(packed.bytes, limit);
        FailingSink sink(Unlimited);
        EXPECT_EQ(thrownMessage<StreamError>([&] { Unpack(source, sink); }),
                  limit < packed.bytes.size() ? "Stream read error" : "(no exception)");
        // How much was decoded before the failing read is left open; the output must only be a
        // beginning of the data, and may be empty.
        EXPECT_TRUE(data.compare(0, sink.bytes.size(), sink.bytes) == 0) << "only the data decoded so far";
    }
}

TEST_F(StreamFailure, ExportStopsAtTheFailingPiece)
{
    FailingSink whole(Unlimited);
    WriteExportLines(list, whole);
    // The output must exceed one piece, so that some limits fall on a boundary between two writes.
    ASSERT_GT(whole.bytes.size(), ExportPieceSize);
    for (size_t limit : limitsAround(ExportPieceSize, whole.bytes.size())) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        FailingSink sink(limit);
        const bool fails = limit < whole.bytes.size();
        EXPECT_EQ(thrownMessage<IoError>([&] { WriteExportLines(list, sink); }),
                  fails ? "Disk full" : "(no exception)");
        EXPECT_TRUE(sink.bytes == whole.bytes.substr(0, limit));
    }
}

// A read or write of a file that fails: the user's text stays as it is, and the failure keeps the
// file and the system's reason for standard error and the log; a stream that is no file gives the
// reason alone.
TEST(StreamFailureOfAFile, KeepsTheFileAndTheSystemsReason)
{
    TempDir dir;
    const std::string data = packSample(400000);
    writeFileBytes("source", data);
    // Joins the user's text and the detail so that one comparison checks both. An exception of
    // another type is not caught here and fails the test.
    const auto failure = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const StreamError &e) {
            return std::string(e.what()) + " | " + e.detail();
        }
        return std::string("(no exception)");
    };

    FileHandle in, out;
    ASSERT_EQ(in.open(FilePath("source"), O_RDONLY), 0);
    ASSERT_EQ(out.open(FilePath("packed"), O_RDWR | O_CREAT), 0);
    {
        // The limit applies only inside this block. Writing past 1000 bytes makes the system
        // refuse with EFBIG, a real failure on a real file.
        const FileSizeLimit limit(1000);
        EXPECT_EQ(failure([&] { Pack(in, out); }),
                  "Stream write error | " + dir.file("packed") + ": " + SystemErrorText(EFBIG));
    }
    in.close();
    FileHandle writeOnly;
    // Reading through a descriptor opened only for writing fails with EBADF at the first read, so
    // it does not matter that the file holds data that was never packed.
    ASSERT_EQ(writeOnly.open(FilePath("source"), O_WRONLY), 0);
    FailingSink unpacked(Unlimited);
    EXPECT_EQ(failure([&] { Unpack(writeOnly, unpacked); }),
              "Stream read error | " + dir.file("source") + ": " + SystemErrorText(EBADF));

    FailingSource reliable(data, Unlimited);
    // The sink takes 10 bytes and then fails with ENOSPC; having no path, it must yield a detail
    // without a file name in front.
    FailingSink full(10, ENOSPC);
    EXPECT_EQ(failure([&] { Pack(reliable, full); }), "Stream write error | " + SystemErrorText(ENOSPC));
}

} // namespace
