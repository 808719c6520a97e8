// The data file: fixed 65433-byte item records, and the table's writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteStream.h"
#include "ConstText.h"
#include "FileHandle.h"
#include "FilePath.h"
#include "ItemTable.h"

constexpr int LineSlots = 255;     // slots of a record's Lines area
constexpr int LineSlotSize = 256;  // length byte + up to 255 text bytes
constexpr int TypeFieldSize = 26;  // length byte + up to 25 bytes
constexpr int NameFieldSize = 126; // length byte + up to 125 bytes

// One record of the data file, byte for byte. Every field is a byte array, so there is no padding.
struct TItemRecord {
    uint8_t Lines[LineSlots][LineSlotSize]; // slot k (1-based) at (k - 1) * 256
    uint8_t ItemType[TypeFieldSize];
    uint8_t ShortName[NameFieldSize];
    uint8_t Done; // 1 done, 0 not; any nonzero reads as done
};

constexpr size_t RecordSize = 65433;
static_assert(sizeof(TItemRecord) == RecordSize, "record size");
static_assert(offsetof(TItemRecord, Lines) == 0, "Lines offset");
static_assert(offsetof(TItemRecord, ItemType) == 65280, "ItemType offset");
static_assert(offsetof(TItemRecord, ShortName) == 65306, "ShortName offset");
static_assert(offsetof(TItemRecord, Done) == 65432, "Done offset");

using TLineBuffer = uint8_t[LineSlots][LineSlotSize];

// The 44 characters stored in the slot after a text's last line.
inline constexpr ConstText EndMarker{"<--//[ad08ee57d3d7fd9a12f51260fd893b5b]//-->"};

// Fills the line slots from a full-text cell: one slot per separator-ended line (each cut to
// 255 bytes, at most 254 lines), then the end marker; a text without separator is slot 1.
// Every byte that carries no text is zero.
void TextToLines(const std::string &text, TLineBuffer &lines);

// The full-text cell of the slots before the end marker (slot 1 always; at most 255 slots).
std::string LinesToText(const TLineBuffer &lines);

// True when line, as one line of a full text, comes back from a record as itself: it fits a slot
// (255 bytes), holds no LineSeparator (which would split it) and is not the end marker (which
// would end the text there).
bool LineReadsBack(const std::string &line);

// Fills every byte of a record from one row of the table; bytes without meaning become zero.
void RowToRecord(const ItemTable &table, int32_t row, TItemRecord &record);
// Sets the cells of one row from a record: type, short name, full text, done.
void RecordToRow(const TItemRecord &record, ItemTable &table, int32_t row);

// Records moved per read or write; larger batches gain nothing measurable.
constexpr size_t RecordsPerBatch = 8;

// Writes the list's items as records to sink, RecordsPerBatch records per write. Throws IoError.
void WriteRecords(const ItemList &list, ByteSink &sink);

// Reads records from source into rows 1..records, RecordsPerBatch records per read; the whole records that
// arrive reach the table. Throws IoError, "Read beyond end of file" when the data ends early.
void ReadRecords(ItemTable &table, ByteSource &source, int32_t records);

// Takes a data file's bytes in pieces of any size and loads each record, once whole, into the next
// row from 1; a record cut short by the end of the bytes stays out.
class RecordLoader : public ByteSink {
  public:
    explicit RecordLoader(ItemTable &table) : m_table(table) {}
    // Loads the records the bytes complete. Returns 0.
    int write(const void *data, size_t size) override;
    // The rows loaded so far.
    int32_t records() const { return m_records; }

  private:
    void load(const uint8_t *record);

    ItemTable &m_table;
    int32_t m_records = 0;
    std::vector<uint8_t> m_partial; // the start of a record a piece ended in
};

// Opens the data file that out is to write anew (FileRewrite). Throws IoError.
void OpenRecordFile(FileRewrite &out, const FilePath &file);

// Writes the list's items as records into file. With no item removes an existing file of that
// name and returns false; otherwise returns true. A failed write leaves the records written
// before it. Throws IoError.
bool SaveItems(const ItemList &list, const FilePath &file);

// Reads every whole record of file into rows 1..n of the list and sets its NextRow to n + 1.
// Returns false, with NextRow 1 and the cells untouched, when the file cannot be opened. Throws
// IoError on a failed read, leaving NextRow at 1.
bool LoadItems(ItemList &list, const FilePath &file);

// As LoadItems, from file already open as in; closes it. Throws IoError.
void LoadItems(ItemList &list, FileHandle &in, const FilePath &file);
