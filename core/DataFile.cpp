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
#include "FullText.h"
#include "Vocabulary.h"

namespace {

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

bool LineReadsBack(const std::string &line)
{
    return line.size() < LineSlotSize && line.find(LineSeparator) == std::string::npos && line != EndMarker;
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

void WriteRecords(const ItemList &list, ByteSink &sink)
{
    const ItemTable &table = list.cells;
    const int32_t count = list.NextRow;
    if (count <= 1)
        return;
    const size_t items = static_cast<size_t>(count) - 1;
    std::vector<TItemRecord> batch(std::min(items, RecordsPerBatch));
    size_t used = 0;
    for (int32_t row = 1; row < count; ++row) {
        RowToRecord(table, row, batch[used++]);
        if (used == batch.size() || row == count - 1) {
            if (const int error = sink.write(batch.data(), used * RecordSize))
                IoError::raise(error);
            used = 0;
        }
    }
}

void ReadRecords(ItemTable &table, ByteSource &source, int32_t records)
{
    std::vector<TItemRecord> batch(std::min(static_cast<size_t>(std::max(records, 0)), RecordsPerBatch));
    for (int32_t row = 1; row <= records;) {
        const size_t wanted = std::min(batch.size(), static_cast<size_t>(records - row + 1));
        size_t got = 0;
        if (const int error = source.read(batch.data(), wanted * RecordSize, got))
            IoError::raise(error);
        // the whole records that did arrive still reach the table, as a record-by-record read would
        const size_t whole = got / RecordSize;
        for (size_t i = 0; i < whole; ++i)
            RecordToRow(batch[i], table, row++);
        if (whole < wanted)
            throw IoError(ReadBeyondEnd);
    }
}

int RecordLoader::write(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (!m_partial.empty()) {
        const size_t taken = std::min(size, RecordSize - m_partial.size());
        m_partial.insert(m_partial.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (m_partial.size() < RecordSize)
            return 0;
        load(m_partial.data());
        m_partial.clear();
    }
    for (; size >= RecordSize; bytes += RecordSize, size -= RecordSize)
        load(bytes);
    m_partial.assign(bytes, bytes + size);
    return 0;
}

void RecordLoader::load(const uint8_t *record)
{
    // every member of a record is a byte array: any byte address holds one
    RecordToRow(*reinterpret_cast<const TItemRecord *>(record), m_table, ++m_records);
}

void OpenRecordFile(FileRewrite &out, const FilePath &file)
{
    if (const int error = out.open(file))
        IoError::raise(error, file);
}

bool SaveItems(const ItemList &list, const FilePath &file)
{
    // a file that is missing, held by another routine or read-only is simply not deleted
    FileHandle probe;
    const bool probed = probe.open(file, O_RDWR) == 0;
    if (list.NextRow <= 1) {
        if (probed) {
            if (const int error = probe.close())
                IoError::raise(error, file);
            if (unlinkat(file.folder, file.name.c_str(), 0) != 0)
                IoError::raise(errno, file);
        }
        return false;
    }
    probe.close();

    FileRewrite out;
    OpenRecordFile(out, file);
    WriteRecords(list, out);
    if (const int error = out.finish())
        IoError::raise(error, file);
    return true;
}

bool LoadItems(ItemList &list, const FilePath &file)
{
    list.NextRow = 1;
    // read-only on purpose: a data file without write access still loads
    FileHandle in;
    if (in.open(file, O_RDONLY) != 0)
        return false;
    LoadItems(list, in, file);
    return true;
}

void LoadItems(ItemList &list, FileHandle &in, const FilePath &file)
{
    list.NextRow = 1;
    off_t size = 0;
    if (const int error = in.size(size))
        IoError::raise(error, file);
    const int32_t records = static_cast<int32_t>(
        std::min<off_t>(size / static_cast<off_t>(RecordSize), std::numeric_limits<int32_t>::max() - 1));
    ReadRecords(list.cells, in, records);
    if (const int error = in.close())
        IoError::raise(error, file);
    list.NextRow = records + 1;
}
