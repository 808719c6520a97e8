// The data file writer and reader: rows of the item table as fixed 65433-byte records.
#include "DataFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Errors.h"
#include "FileHandle.h"

namespace {

// records moved per read or write call; larger batches gain nothing measurable
constexpr size_t BatchRecords = 8;

// Stores a length-prefixed text, cut to the field's capacity, and zeroes the rest of the field.
void putText(uint8_t *field, size_t fieldSize, const char *text, size_t size)
{
    size = std::min(size, fieldSize - 1);
    field[0] = static_cast<uint8_t>(size);
    std::memcpy(field + 1, text, size);
    std::memset(field + 1 + size, 0, fieldSize - 1 - size);
}

// The text of a length-prefixed field; a length beyond the field reads as the whole field.
std::string fieldText(const uint8_t *field, size_t fieldSize)
{
    const size_t size = std::min<size_t>(field[0], fieldSize - 1);
    return std::string(reinterpret_cast<const char *>(field + 1), size);
}

void putMarker(uint8_t *slot)
{
    putText(slot, LineSlotSize, EndMarker.data(), EndMarker.size());
}

bool isMarker(const uint8_t *slot)
{
    return static_cast<size_t>(slot[0]) == EndMarker.size() &&
           std::memcmp(slot + 1, EndMarker.data(), EndMarker.size()) == 0;
}

} // namespace

void TextToLines(const std::string &text, TLineBuffer &lines)
{
    std::memset(lines, 0, sizeof(TLineBuffer));
    size_t end = text.find(LineSeparator);
    if (end == std::string::npos) {
        putText(lines[0], LineSlotSize, text.data(), text.size());
        putMarker(lines[1]);
        return;
    }
    // lines past the 254th are dropped: the marker must fit in the last slot
    int slot = 0;
    size_t start = 0;
    while (end != std::string::npos && slot < LineSlots - 1) {
        putText(lines[slot++], LineSlotSize, text.data() + start, end - start);
        start = end + LineSeparator.size();
        end = text.find(LineSeparator, start);
    }
    putMarker(lines[slot]);
}

std::string LinesToText(const TLineBuffer &lines)
{
    std::string text;
    // slot 1 is a line whatever it holds; a record without a marker yields all 255 slots
    int slot = 0;
    do {
        text.append(reinterpret_cast<const char *>(lines[slot] + 1), lines[slot][0]);
        text += LineSeparator;
        ++slot;
    } while (slot < LineSlots && !isMarker(lines[slot]));
    return text;
}

void RowToRecord(const ItemTable &table, int32_t row, TItemRecord &record)
{
    const std::string &type = table.cell(ColType, row);
    const std::string &name = table.cell(ColName, row);
    const std::string &text = table.cell(ColText, row);
    putText(record.ItemType, TypeFieldSize, type.data(), type.size());
    putText(record.ShortName, NameFieldSize, name.data(), name.size());
    record.Done = IsDoneText(table.cell(ColDone, row)) ? 1 : 0;
    if (!text.empty()) {
        TextToLines(text, record.Lines);
        return;
    }
    // an item without a full text keeps its short name, as stored, as its only line
    std::memset(record.Lines, 0, sizeof(record.Lines));
    putText(record.Lines[0], LineSlotSize, reinterpret_cast<const char *>(record.ShortName + 1),
            record.ShortName[0]);
    putMarker(record.Lines[1]);
}

void RecordToRow(const TItemRecord &record, ItemTable &table, int32_t row)
{
    table.setCell(ColType, row, fieldText(record.ItemType, TypeFieldSize));
    table.setCell(ColName, row, fieldText(record.ShortName, NameFieldSize));
    table.setCell(ColText, row, LinesToText(record.Lines));
    table.setCell(ColDone, row, record.Done != 0 ? words::DoneYes : words::DoneNo);
}

bool SaveItems(const ItemTable &table, int32_t count, const std::string &fileName)
{
    // a file that is missing, held by another routine or read-only is simply not deleted
    FileHandle probe;
    const bool probed = probe.open(fileName, O_RDWR) == 0;
    if (count <= 1) {
        if (probed) {
            if (const int error = probe.close())
                IoError::raise(error, fileName);
            if (unlink(fileName.c_str()) != 0)
                IoError::raise(errno, fileName);
        }
        return false;
    }
    probe.close();

    // create without O_TRUNC: the content may only go once the lock is ours. The records are
    // written over the old content and the file is then cut to their end: emptying it first
    // would make the file system flush the old content at close.
    FileHandle file;
    if (const int error = file.open(fileName, O_RDWR | O_CREAT))
        IoError::raise(error, fileName);

    const size_t items = static_cast<size_t>(count) - 1;
    std::vector<TItemRecord> batch(std::min(items, BatchRecords));
    size_t used = 0;
    off_t written = 0;
    for (int32_t row = 1; row < count; ++row) {
        RowToRecord(table, row, batch[used++]);
        if (used == batch.size() || row == count - 1) {
            if (const int error = file.writeAll(batch.data(), used * RecordSize)) {
                file.truncate(written); // left as far as it got, without old records behind
                IoError::raise(error, fileName);
            }
            written += static_cast<off_t>(used * RecordSize);
            used = 0;
        }
    }
    if (const int error = file.truncate(written))
        IoError::raise(error, fileName);
    if (const int error = file.close())
        IoError::raise(error, fileName);
    return true;
}

bool LoadItems(ItemTable &table, const std::string &fileName, int32_t &count)
{
    count = 1;
    // read-only on purpose: a data file without write access still loads
    FileHandle file;
    if (file.open(fileName, O_RDONLY) != 0)
        return false;
    const off_t size = file.size();
    if (size < 0)
        IoError::raise(errno, fileName);
    const int32_t records = static_cast<int32_t>(
        std::min<off_t>(size / static_cast<off_t>(RecordSize), std::numeric_limits<int32_t>::max() - 1));

    std::vector<TItemRecord> batch(std::min(static_cast<size_t>(records), BatchRecords));
    for (int32_t row = 1; row <= records;) {
        const size_t wanted = std::min(batch.size(), static_cast<size_t>(records - row + 1));
        const ssize_t got = file.readFull(batch.data(), wanted * RecordSize);
        if (got < 0)
            IoError::raise(errno, fileName);
        // the whole records that did arrive still reach the table, as a record-by-record read would
        const size_t whole = static_cast<size_t>(got) / RecordSize;
        for (size_t i = 0; i < whole; ++i)
            RecordToRow(batch[i], table, row++);
        if (whole < wanted)
            throw IoError(100);
    }
    if (const int error = file.close())
        IoError::raise(error, fileName);
    count = records + 1;
    return true;
}
