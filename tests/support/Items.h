// One item as its four cells, for tests that fill an item table, and the lists tests build.
#pragma once

#include "FullText.h"
#include "ItemTable.h"
#include "Vocabulary.h"

#include <ostream>
#include <string>
#include <vector>

struct Item {
    std::string type, name, done, text;
};

inline void setItem(ItemTable &table, int32_t row, const Item &item)
{
    table.setCell(ColType, row, item.type);
    table.setCell(ColName, row, item.name);
    table.setCell(ColDone, row, item.done);
    table.setCell(ColText, row, item.text);
}

// The item a table holds in row.
inline Item itemAt(const ItemTable &table, int32_t row)
{
    return {table.cell(ColType, row), table.cell(ColName, row), table.cell(ColDone, row),
            table.cell(ColText, row)};
}

// Puts the items into rows 1 onwards of the list and sets its NextRow behind them; gives the list.
inline ItemList &fill(ItemList &list, const std::vector<Item> &items)
{
    int32_t row = 1;
    for (const Item &item : items)
        setItem(list.cells, row++, item);
    list.NextRow = row;
    return list;
}

// The list with its NextRow set to next, for a command on rows a test filled by hand.
inline ItemList &withNextRow(ItemList &list, int32_t next)
{
    list.NextRow = next;
    return list;
}

// The items of a list, rows 1..NextRow-1.
inline std::vector<Item> itemsOf(const ItemList &list)
{
    std::vector<Item> items;
    for (int32_t row = 1; row < list.NextRow; ++row)
        items.push_back(itemAt(list.cells, row));
    return items;
}

// The header row as an item: the column titles and no text.
inline Item header()
{
    return {words::HeaderType, words::HeaderName, words::HeaderDone, ""};
}

inline bool operator==(const Item &a, const Item &b)
{
    return a.type == b.type && a.name == b.name && a.done == b.done && a.text == b.text;
}

// Windows-1251 bytes as UTF-8 text for a failure message: the Russian letters as letters, every other
// byte above 0x7F as \xNN.
inline std::string readableCp1251(const std::string &bytes)
{
    std::string text;
    for (const unsigned char byte : bytes) {
        const unsigned letter = byte >= 0xC0   ? 0x410u + (byte - 0xC0u) // А..я
                                : byte == 0xA8 ? 0x401u                  // Ё
                                : byte == 0xB8 ? 0x451u                  // ё
                                               : 0u;
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else if (letter != 0) {
            text += static_cast<char>(0xC0 | (letter >> 6));
            text += static_cast<char>(0x80 | (letter & 0x3F));
        } else {
            const char hex[] = "0123456789ABCDEF";
            text += {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
        }
    }
    return text;
}

inline std::ostream &operator<<(std::ostream &out, const Item &item)
{
    return out << "{" << readableCp1251(item.type) << " | " << readableCp1251(item.name) << " | "
               << readableCp1251(item.done) << " | " << readableCp1251(item.text) << "}";
}

// count items "item 1", "item 2", ... of both types, every third done, each of two lines.
inline std::vector<Item> sampleItems(int count)
{
    std::vector<Item> items;
    for (int i = 1; i <= count; ++i)
        items.push_back({i % 2 ? words::TypeFix : words::TypeAddition, "item " + std::to_string(i),
                         i % 3 ? words::DoneNo : words::DoneYes,
                         "line " + std::to_string(i) + LineSeparator + "more" + LineSeparator});
    return items;
}

// count lines numbered from 1: the number alone, or after the stems in turn ("<stem> <number>");
// each padded with dots (or cut) to width when one is given.
inline std::vector<std::string> numberedLines(int count, size_t width = 0,
                                              const std::vector<std::string> &stems = {})
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        std::string line = std::to_string(i);
        if (!stems.empty())
            line = stems[static_cast<size_t>(i - 1) % stems.size()] + " " + line;
        if (width > 0)
            line.resize(width, '.');
        lines.push_back(line);
    }
    return lines;
}

// A press of one arrow ('u' or 'd') with row `selected` selected in a list of count items (one of
// them, typeless, without a type; 0 for none): the two rows it exchanges (none when nothing moves)
// and the row selected afterwards.
struct MoveCase {
    const char *name;
    int count;
    int selected;
    char arrow;
    std::vector<int> swapped;
    int selectedAfter;
    int typeless = 0;
};

inline void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << c.name;
}

// Toggling the done word of a row some times: the word it reads then, and the done box's entry.
struct ToggleCase {
    const char *name;
    int row;
    int times;
    std::string done;
    int doneIndex;
};
