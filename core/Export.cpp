// The text export: the sort by done word and the writer of the change-list file.
#include "Export.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "Errors.h"
#include "FileHandle.h"
#include "Vocabulary.h"

void SortByDone(ItemList &list)
{
    ItemTable &table = list.cells;
    // rows past storage have an empty done cell, the least text, so they stay where they are
    const int32_t last = std::min(list.NextRow - 1, table.storedRows() - 1);
    if (last < 2)
        return;
    // the rows by done text, the greatest first, each group in list order: what a stable sort
    // gives. string_view compares its chars as unsigned bytes, with a prefix as the lesser text.
    std::map<std::string_view, std::vector<int32_t>, std::greater<>> groups;
    for (int32_t row = 1; row <= last; ++row)
        groups[table.cell(ColDone, row)].push_back(row);
    std::vector<int32_t> source{0}; // source[t]: the row whose item goes to row t
    for (const auto &group : groups)
        source.insert(source.end(), group.second.begin(), group.second.end());
    table.reorderRows(source);
}

std::string ExportPrefix(const ItemTable &table, int32_t row)
{
    if (!IsDoneText(table.cell(ColDone, row)))
        return std::to_string(row) + ". ";
    // by the position of the type word: fix, addition, cancelled
    static const char *const DonePrefixes[] = {"[f] ", "[+] ", "[-] "};
    const int type = TypeIndex(table.cell(ColType, row));
    return type < 0 ? std::string() : DonePrefixes[type];
}

std::string ExportLine(const ItemTable &table, int32_t row)
{
    return ExportPrefix(table, row) + table.cell(ColText, row) + "\r\n";
}

void WriteExportLines(const ItemList &list, ByteSink &sink)
{
    const ItemTable &table = list.cells;
    std::string pending;
    const auto flush = [&] {
        if (const int error = sink.write(pending.data(), pending.size()))
            IoError::raise(error);
        pending.clear();
    };
    // rows 1..NextRow; rows past storage have an empty type cell and give no line
    const int32_t last = std::min(list.NextRow, table.storedRows() - 1);
    for (int32_t row = 1; row <= last; ++row) {
        if (table.cell(ColType, row).empty())
            continue;
        pending += ExportLine(table, row);
        if (pending.size() >= ExportPieceSize)
            flush();
    }
    flush();
}

void WriteExport(const ItemList &list, const FilePath &file)
{
    // create without O_TRUNC: the content may only go once the lock is ours
    FileHandle out;
    if (const int error = out.open(file, O_WRONLY | O_CREAT))
        IoError::raise(error, file);
    if (const int error = out.truncate())
        IoError::raise(error, file);
    WriteExportLines(list, out);
    if (const int error = out.close())
        IoError::raise(error, file);
}
