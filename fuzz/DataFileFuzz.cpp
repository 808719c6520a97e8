// Fuzzes the data file reader: any bytes as a data file load as the records the layout gives, and
// saving what was loaded writes clean records that load back to the same cells.
#include <cstddef>
#include <cstdint>

#include "DataFile.h"
#include "FuzzSupport.h"
#include "ItemTable.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input = scratch().file("input.qnl");
    const std::string resaved = scratch().file("resaved.qnl");
    writeFile(input, data, size);

    // load: every whole record, read as the layout says; a partial one is ignored
    ItemList list;
    require(LoadItems(list, FilePath(input)), "an existing file loads");
    const ItemTable &table = list.cells;
    const int32_t count = list.NextRow;
    const size_t records = size / RecordSize;
    require(count == static_cast<int32_t>(records + 1), "count is the number of whole records + 1");
    for (size_t r = 1; r <= records; ++r)
        require(itemAt(table, static_cast<int32_t>(r)) == decodeRecord(data + (r - 1) * RecordSize),
                "loaded row matches its record");
    for (int c = 0; c < ColumnCount; ++c)
        require(table.cell(c, count).empty(), "no row after the list is set");

    // save what was loaded: one clean record per row
    const bool saved = SaveItems(list, FilePath(resaved));
    require(saved == (records > 0), "saving reports whether there were items");
    if (!saved) {
        require(!exists(resaved), "an empty list leaves no file");
        return 0;
    }
    const std::string bytes = readFile(resaved);
    require(bytes.size() == records * RecordSize, "saved file holds one record per row");
    const auto *written = reinterpret_cast<const uint8_t *>(bytes.data());
    for (size_t r = 0; r < records; ++r)
        requireCleanRecord(written + r * RecordSize);

    // and load it again
    ItemList again;
    require(LoadItems(again, FilePath(resaved)), "saved file loads");
    require(again.NextRow == count, "saved file loads as many rows");
    for (int32_t r = 1; r < count; ++r) {
        Item expected = itemAt(table, r);
        expected.text = resavedText(expected.text);
        require(itemAt(again.cells, r) == expected, "reloaded row matches the loaded one");
    }
    return 0;
}
