// The text export: the sort by done word and the writer of the change-list file.
#include "Export.h"

#include <algorithm>
#include <numeric>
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
    std::vector<int32_t> order(static_cast<size_t>(last));
    std::iota(order.begin(), order.end(), 1);
    // std::string compares its chars as unsigned bytes, and a prefix sorts first
    std::stable_sort(order.begin(), order.end(), [&table](int32_t a, int32_t b) {
        return table.cell(ColDone, a) > table.cell(ColDone, b);
    });

    // copy the rows that move before any of them is overwritten
    std::vector<std::pair<int32_t, ItemTable::Row>> moved;
    for (int32_t target = 1; target <= last; ++target) {
        const int32_t source = order[static_cast<size_t>(target - 1)];
        if (source == target)
            continue;
        ItemTable::Row row;
        for (int32_t c = 0; c < ColumnCount; ++c)
            row[static_cast<size_t>(c)] = table.cell(c, source);
        moved.emplace_back(target, std::move(row));
    }
    for (auto &[target, row] : moved) {
        for (int32_t c = 0; c < ColumnCount; ++c) {
            std::string &text = row[static_cast<size_t>(c)];
            if (table.cell(c, target) != text)
                table.setCell(c, target, std::move(text));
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
