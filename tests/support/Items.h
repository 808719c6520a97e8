// One item as its four cells, for tests that fill an item table.
#pragma once

#include "ItemTable.h"

#include <ostream>
#include <string>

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

inline bool operator==(const Item &a, const Item &b)
{
    return a.type == b.type && a.name == b.name && a.done == b.done && a.text == b.text;
}

inline std::ostream &operator<<(std::ostream &out, const Item &item)
{
    return out << "{" << item.type << " | " << item.name << " | " << item.done << " | " << item.text << "}";
}
