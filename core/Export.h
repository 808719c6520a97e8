// The text export of the list: the sort by done word and the change-list text file.
#pragma once

#include <cstdint>
#include <string>

#include "ByteStream.h"
#include "FilePath.h"
#include "ItemTable.h"

// Sorts the item rows 1..NextRow-1 into descending order of their done cells, compared byte by
// byte with a prefix as the lesser text; rows with equal done cells keep their order. This is
// the result of a stable bubble sort that swaps whole rows, in O(n log k) for k distinct done
// texts. Only the cells whose text changes are written.
void SortByDone(ItemList &list);

// The prefix of a row's export line: "[f] ", "[+] " or "[-] " for a done item by its type (none
// for any other type), "<row>. " for an item that is not done.
std::string ExportPrefix(const ItemTable &table, int32_t row);

// One export line: the prefix, the full-text cell as stored, CR LF.
std::string ExportLine(const ItemTable &table, int32_t row);

// Lines are collected and written in pieces of at least this size (the last one aside).
constexpr size_t ExportPieceSize = 65536;

// Writes the line of every row 1..NextRow whose type cell is not empty to sink, in pieces of
// ExportPieceSize bytes or a little more, each ending with a whole line. Throws IoError.
void WriteExportLines(const ItemList &list, ByteSink &sink);

// Creates file, emptying any old content, and writes the lines into it. Throws IoError; the lines
// written before a failure stay in the file.
void WriteExport(const ItemList &list, const FilePath &file);
