// The item table and the row operations.
#include "ItemTable.h"

#include <algorithm>
#include <utility>

#include "Errors.h"

namespace {

const std::string EmptyText;

void checkRow(int32_t row)
{
    if (row < 0)
        throw InternalError(InternalFault::RowOutOfRange);
}

} // namespace

const std::string &ItemTable::cell(int32_t col, int32_t row) const
{
    if (col < 0 || col >= ColumnCount || row < 0 || row >= storedRows())
        return EmptyText;
    return m_rows[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void ItemTable::setCell(int32_t col, int32_t row, std::string text)
{
    if (col < 0 || col >= ColumnCount)
        throw InternalError(InternalFault::ColumnOutOfRange);
    checkRow(row);
    // an empty text beyond storage changes nothing stored, but the view still hears of it
    if (row < storedRows() || !text.empty())
        rowForWrite(row)[static_cast<size_t>(col)] = std::move(text);
    notify(col, row);
}

void ItemTable::shiftUp(int32_t r, int32_t end)
{
    checkRow(r);
    // rows past storage are empty before and after, so only stored rows can change
    const int32_t last = std::min(end, storedRows() - 1);
    if (last < r)
        return;
    const auto slot = [](int32_t i) { return static_cast<size_t>(i); };
    std::vector<uint8_t> changed(slot(last - r + 1));
    for (int32_t i = r; i <= last; ++i) {
        for (int32_t c = 0; c < ColumnCount; ++c) {
            const std::string &incoming = i < last ? cell(c, i + 1) : EmptyText;
            if (cell(c, i) != incoming)
                changed[slot(i - r)] |= static_cast<uint8_t>(1u << c);
        }
    }
    for (int32_t i = r; i < last; ++i)
        m_rows[slot(i)] = std::move(m_rows[slot(i + 1)]);
    m_rows[slot(last)] = Row{};
    // tell the view only once every row is in place, so a repaint reads the final cells
    for (int32_t i = r; i <= last; ++i) {
        for (int32_t c = 0; c < ColumnCount; ++c) {
            if (changed[slot(i - r)] & (1u << c))
                notify(c, i);
        }
    }
}

void ItemTable::clearRows(int32_t first, int32_t last)
{
    checkRow(first);
    last = std::min(last, storedRows() - 1);
    if (last < first)
        return;
    std::vector<uint8_t> held(static_cast<size_t>(last - first + 1));
    for (int32_t i = first; i <= last; ++i) {
        Row &row = m_rows[static_cast<size_t>(i)];
        uint8_t mask = 0;
        for (int32_t c = 0; c < ColumnCount; ++c) {
            if (!row[static_cast<size_t>(c)].empty())
                mask |= static_cast<uint8_t>(1u << c);
        }
        held[static_cast<size_t>(i - first)] = mask;
        row = Row{};
    }
    // a cleared tail needs no storage
    if (last == storedRows() - 1)
        m_rows.resize(static_cast<size_t>(first));
    for (int32_t i = first; i <= last; ++i) {
        for (int32_t c = 0; c < ColumnCount; ++c) {
            if (held[static_cast<size_t>(i - first)] & (1u << c))
                notify(c, i);
        }
    }
}

void ItemTable::swapRows(int32_t a, int32_t b)
{
    checkRow(a);
    checkRow(b);
    uint8_t changed = 0;
    for (int32_t c = 0; c < ColumnCount; ++c) {
        if (cell(c, a) != cell(c, b))
            changed |= static_cast<uint8_t>(1u << c);
    }
    if (changed == 0)
        return;
    // one of the rows holds text, so both need storage
    rowForWrite(std::max(a, b));
    std::swap(m_rows[static_cast<size_t>(a)], m_rows[static_cast<size_t>(b)]);
    for (int32_t row : {a, b}) {
        for (int32_t c = 0; c < ColumnCount; ++c) {
            if (changed & (1u << c))
                notify(c, row);
        }
    }
}

void ItemTable::notify(int32_t col, int32_t row) const
{
    if (m_listener)
        m_listener(col, row);
}

void ItemTable::reorderRows(const std::vector<int32_t> &source)
{
    const auto count = static_cast<int32_t>(source.size());
    std::vector<int32_t> where(source.size(), -1); // where[s]: the row that takes row s's item
    for (int32_t t = 0; t < count; ++t) {
        const int32_t s = source[static_cast<size_t>(t)];
        if (s < 0 || s >= count || where[static_cast<size_t>(s)] >= 0)
            throw InternalError(InternalFault::NotAPermutation);
        where[static_cast<size_t>(s)] = t;
    }
    if (count == 0)
        return;
    rowForWrite(count - 1);
    // follow each cycle t <- source[t] <- ... back to t, moving every item once
    std::vector<bool> placed(source.size());
    for (int32_t start = 0; start < count; ++start) {
        if (placed[static_cast<size_t>(start)] || source[static_cast<size_t>(start)] == start)
            continue;
        Row held = std::move(m_rows[static_cast<size_t>(start)]);
        int32_t t = start;
        for (int32_t s = source[static_cast<size_t>(t)]; s != start;
             t = s, s = source[static_cast<size_t>(t)]) {
            m_rows[static_cast<size_t>(t)] = std::move(m_rows[static_cast<size_t>(s)]);
            placed[static_cast<size_t>(t)] = true;
        }
        m_rows[static_cast<size_t>(t)] = std::move(held);
        placed[static_cast<size_t>(t)] = true;
    }
    // row t's former item now stands in row where[t]
    for (int32_t t = 0; t < count; ++t) {
        const Row &now = m_rows[static_cast<size_t>(t)];
        const Row &before = m_rows[static_cast<size_t>(where[static_cast<size_t>(t)])];
        for (int32_t c = 0; c < ColumnCount; ++c)
            if (now[static_cast<size_t>(c)] != before[static_cast<size_t>(c)])
                notify(c, t);
    }
}

ItemTable::Row &ItemTable::rowForWrite(int32_t row)
{
    if (row >= storedRows())
        m_rows.resize(static_cast<size_t>(row) + 1);
    return m_rows[static_cast<size_t>(row)];
}

void SwapRows(ItemTable &table, int32_t a, int32_t b)
{
    table.swapRows(a, b);
}

void RemoveRow(ItemList &list, int32_t r)
{
    const int32_t n = list.NextRow;
    // rows r+1..n move up when r lies inside the list; row n is emptied either way
    list.cells.shiftUp(std::min(r, n), n);
    list.NextRow = std::max(n - 1, 1);
}

void ClearList(ItemList &list)
{
    if (list.NextRow >= 1)
        list.cells.clearRows(1, list.NextRow);
    list.NextRow = 1;
}
