// The text export: the sort by done word and the writer of the change-list file.
#include "Export.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>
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
    const auto at = [](int32_t i) { return static_cast<size_t>(i); };

    // rank the distinct done texts, the greatest first; a list holds two or three of them.
    // string_view compares its chars as unsigned bytes, with a prefix as the lesser text.
    using Ranks = std::map<std::string_view, int32_t, std::greater<>>;
    Ranks ranks;
    std::vector<Ranks::iterator> keyOf(at(last) + 1);
    for (int32_t row = 1; row <= last; ++row)
        keyOf[at(row)] = ranks.try_emplace(table.cell(ColDone, row), 0).first;
    int32_t next = 0;
    for (auto &entry : ranks)
        entry.second = next++;
    std::vector<int32_t> rankOf(at(last) + 1);
    for (int32_t row = 1; row <= last; ++row)
        rankOf[at(row)] = keyOf[at(row)]->second;

    // a stable counting sort by rank: place[r] is where row r goes, source[t] what goes to row t
    std::vector<int32_t> before(ranks.size() + 1, 0);
    for (int32_t row = 1; row <= last; ++row)
        ++before[at(rankOf[at(row)] + 1)];
    std::partial_sum(before.begin(), before.end(), before.begin());
    std::vector<int32_t> place(at(last) + 1), source(at(last) + 1);
    for (int32_t row = 1; row <= last; ++row) {
        const int32_t target = ++before[at(rankOf[at(row)])];
        place[at(row)] = target;
        source[at(target)] = row;
    }

    // fill the rows top down. The rows of one rank are read in ascending order, so the reads run
    // through the table instead of jumping around it. A row that moves down is overwritten before
    // its turn comes, so it waits in its rank's queue, which it leaves in the same order.
    std::vector<std::deque<ItemTable::Row>> waiting(ranks.size());
    for (int32_t target = 1; target <= last; ++target) {
        if (place[at(target)] > target) {
            ItemTable::Row &saved = waiting[at(rankOf[at(target)])].emplace_back();
            for (int32_t c = 0; c < ColumnCount; ++c)
                saved[at(c)] = table.cell(c, target);
        }
        const int32_t from = source[at(target)];
        if (from > target) {
            for (int32_t c = 0; c < ColumnCount; ++c) {
                const std::string &text = table.cell(c, from);
                if (table.cell(c, target) != text)
                    table.setCell(c, target, text);
            }
        } else if (from < target) {
            std::deque<ItemTable::Row> &queue = waiting[at(rankOf[at(from)])];
            for (int32_t c = 0; c < ColumnCount; ++c) {
                std::string &text = queue.front()[at(c)];
                if (table.cell(c, target) != text)
                    table.setCell(c, target, std::move(text));
            }
            queue.pop_front();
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
