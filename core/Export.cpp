// The text export: the sort by done word and the writer of the change-list file.
#include "Export.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include "Errors.h"
#include "FileHandle.h"

namespace {

// lines are collected and written in pieces of about this size
constexpr size_t WriteChunk = 65536;

} // namespace

void SortByDone(ItemTable &table, int32_t nextRow)
{
    // rows past storage have an empty done cell, the least text, so they stay where they are
    const int32_t last = std::min(nextRow - 1, table.storedRows() - 1);
    if (last < 2)
        return;
    // rank the distinct done texts, the greatest first, in one pass over the rows; ordering then
    // touches no row again. A list holds two or three distinct texts, at most one per row.
    // string_view compares its chars as unsigned bytes, with a prefix as the lesser text.
    using Ranks = std::map<std::string_view, int32_t, std::greater<>>;
    Ranks ranks;
    std::vector<Ranks::iterator> keyOf(static_cast<size_t>(last));
    for (int32_t row = 1; row <= last; ++row)
        keyOf[static_cast<size_t>(row - 1)] = ranks.try_emplace(table.cell(ColDone, row), 0).first;
    int32_t next = 0;
    for (auto &entry : ranks)
        entry.second = next++;

    // a stable counting sort by rank gives the order of the rows
    std::vector<int32_t> firstOfRank(ranks.size() + 1, 0);
    for (const auto &key : keyOf)
        ++firstOfRank[static_cast<size_t>(key->second) + 1];
    std::partial_sum(firstOfRank.begin(), firstOfRank.end(), firstOfRank.begin());
    std::vector<int32_t> order(static_cast<size_t>(last));
    for (int32_t row = 1; row <= last; ++row) {
        int32_t &slot = firstOfRank[static_cast<size_t>(keyOf[static_cast<size_t>(row - 1)]->second)];
        order[static_cast<size_t>(slot++)] = row;
    }

    // follow each cycle of the order: a row is read before it is overwritten, so only the first
    // row of a cycle needs a copy, and each freed text makes room for the next
    const auto write = [&table](int32_t target, int32_t col, const std::string &text) {
        if (table.cell(col, target) != text)
            table.setCell(col, target, text);
    };
    std::vector<bool> placed(static_cast<size_t>(last) + 1);
    for (int32_t first = 1; first <= last; ++first) {
        if (placed[static_cast<size_t>(first)] || order[static_cast<size_t>(first - 1)] == first)
            continue;
        ItemTable::Row saved;
        for (int32_t c = 0; c < ColumnCount; ++c)
            saved[static_cast<size_t>(c)] = table.cell(c, first);
        for (int32_t target = first;;) {
            placed[static_cast<size_t>(target)] = true;
            const int32_t source = order[static_cast<size_t>(target - 1)];
            for (int32_t c = 0; c < ColumnCount; ++c)
                write(target, c, source == first ? saved[static_cast<size_t>(c)] : table.cell(c, source));
            if (source == first)
                break;
            target = source;
        }
    }
}

std::string ExportPrefix(const ItemTable &table, int32_t row)
{
    if (!IsDoneText(table.cell(ColDone, row)))
        return std::to_string(row) + ". ";
    const std::string &type = table.cell(ColType, row);
    if (type == words::TypeFix)
        return "[f] ";
    if (type == words::TypeAddition)
        return "[+] ";
    if (type == words::TypeCancelled)
        return "[-] ";
    return {};
}

std::string ExportLine(const ItemTable &table, int32_t row)
{
    return ExportPrefix(table, row) + table.cell(ColText, row) + "\r\n";
}

void WriteExport(const ItemTable &table, int32_t nextRow, const std::string &fileName)
{
    // create without O_TRUNC: the content may only go once the lock is ours
    FileHandle file;
    if (const int error = file.open(fileName, O_WRONLY | O_CREAT))
        IoError::raise(error, fileName);
    if (const int error = file.truncate())
        IoError::raise(error, fileName);

    std::string pending;
    const auto flush = [&] {
        if (const int error = file.writeAll(pending.data(), pending.size()))
            IoError::raise(error, fileName);
        pending.clear();
    };
    // rows 1..nextRow; rows past storage have an empty type cell and give no line
    const int32_t last = std::min(nextRow, table.storedRows() - 1);
    for (int32_t row = 1; row <= last; ++row) {
        if (table.cell(ColType, row).empty())
            continue;
        pending += ExportLine(table, row);
        if (pending.size() >= WriteChunk)
            flush();
    }
    flush();
    if (const int error = file.close())
        IoError::raise(error, fileName);
}
