// Fuzzes the start sequence (unpacking the store, then loading the working file) and the close
// that follows it: any bytes as a store give "data error" or the items a plain inflate gives, a
// close of the list as loaded leaves a store read whole alone, a store not read whole survives the
// close, and a changed list is stored as clean records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <zlib.h>

#include "DataFile.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "ItemTable.h"
#include "Store.h"

using namespace fuzz;

namespace {

struct Inflated {
    bool damaged = false;
    bool whole = false; // read to its end, or cut only inside the check value after all its data
    std::string bytes;  // what was decoded before the stream ended, failed or ran out of input
};

// Decodes data with zlib's own inflate, set up with windowBits (15: zlib wrapper, -15: raw deflate),
// into out, and returns the last status; used tells how many input bytes it took.
int inflateWith(int windowBits, const uint8_t *data, size_t size, std::string &out, size_t &used)
{
    z_stream stream{};
    require(inflateInit2(&stream, windowBits) == Z_OK, "inflateInit2");
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    while (status == Z_OK) {
        unsigned char buffer[65536];
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<char *>(buffer), sizeof buffer - stream.avail_out);
    }
    used = stream.total_in;
    inflateEnd(&stream);
    return status;
}

// One inflate of the zlib stream, without the core: input that runs out is an early end, not
// an error; a damaged stream or one that asks for a dictionary is. A stream cut inside its check
// value is whole when its deflate data comes to its end (the raw decoder tells, after the two
// header bytes) and the bytes of the check value it has are those of the data's Adler-32: bytes
// that do not match may be damage, and such a store is kept.
Inflated inflateAll(const uint8_t *data, size_t size)
{
    Inflated result;
    size_t used = 0;
    const int status = inflateWith(15, data, size, result.bytes, used);
    result.damaged = status != Z_STREAM_END && status != Z_BUF_ERROR;
    result.whole = status == Z_STREAM_END;
    std::string raw;
    if (!result.damaged && !result.whole && size > 2 &&
        inflateWith(-15, data + 2, size - 2, raw, used) == Z_STREAM_END) {
        const uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(raw.data()),
                                    static_cast<uInt>(raw.size()));
        const unsigned char expected[4] = {
            static_cast<unsigned char>(check >> 24), static_cast<unsigned char>(check >> 16),
            static_cast<unsigned char>(check >> 8), static_cast<unsigned char>(check)};
        const size_t present = size - 2 - used;
        result.whole = present < 4 && std::memcmp(data + 2 + used, expected, present) == 0;
    }
    return result;
}

size_t filesIn(const std::string &folder)
{
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Store store(scratch().path());
    std::filesystem::remove(store.workPath());
    writeFile(store.storePath(), data, size);
    const Inflated expected = inflateAll(data, size);

    // start: a damaged store leaves an empty working file and an empty list
    ItemList list;
    ItemTable &table = list.cells;
    const int32_t &nextRow = list.NextRow;
    try {
        store.start(list);
        require(!expected.damaged, "a damaged store fails the start");
    } catch (const StreamError &e) {
        require(expected.damaged, "only a damaged store fails the start");
        require(std::string(e.what()) == "data error", "a damaged store reads as \"data error\"");
    }
    require(nextRow >= 1, "NextRow stays at 1 or more");
    const std::string work = readFile(store.workPath());
    if (expected.damaged) {
        require(exists(store.workPath()) && work.empty(), "a damaged store leaves an empty working file");
        require(nextRow == 1 && table.storedRows() <= 1, "a damaged store loads nothing");
    } else {
        require(work == expected.bytes, "the working file is the decoded stream");
        const size_t records = work.size() / RecordSize;
        require(nextRow == static_cast<int32_t>(records + 1), "every whole record is loaded");
        const auto *bytes = reinterpret_cast<const uint8_t *>(work.data());
        for (size_t r = 1; r <= records; ++r)
            require(itemAt(table, static_cast<int32_t>(r)) == decodeRecord(bytes + (r - 1) * RecordSize),
                    "loaded row matches its record");
    }

    // close of the list as loaded: a store read whole is left alone; one not read whole survives
    // too (an empty list leaves it, items move it aside before a level 1 stream of clean records
    // replaces it)
    store.close(list);
    require(!exists(store.workPath()), "close deletes the working file");
    const std::string original(reinterpret_cast<const char *>(data), size);
    if (expected.whole || nextRow == 1) {
        require(readFile(store.storePath()) == original, "a close of the list as loaded keeps the store");
        require(filesIn(store.folder()) == 1, "close leaves no other file");
        if (nextRow == 1)
            return 0;
        // a change is stored: the done word of the first item turned over
        table.setCell(ColDone, 1, IsDoneText(table.cell(ColDone, 1)) ? words::DoneNo : words::DoneYes);
        store.close(list);
        require(filesIn(store.folder()) == 1, "close leaves only the store");
    } else {
        const std::string aside = store.storePath() + ".damaged";
        require(readFile(aside) == original, "a store not read whole is moved aside");
        require(filesIn(store.folder()) == 2, "close leaves only the store and the one moved aside");
        std::filesystem::remove(aside);
    }
    const std::string packed = readFile(store.storePath());
    require(packed.size() >= 2 && static_cast<uint8_t>(packed[0]) == 0x78 &&
                static_cast<uint8_t>(packed[1]) == 0x01,
            "the store starts with the level 1 zlib header");
    const Inflated written = inflateAll(reinterpret_cast<const uint8_t *>(packed.data()), packed.size());
    require(!written.damaged, "the written store inflates");
    require(written.bytes.size() == static_cast<size_t>(nextRow - 1) * RecordSize,
            "the written store holds one record per item");
    const auto *records = reinterpret_cast<const uint8_t *>(written.bytes.data());
    for (int32_t r = 1; r < nextRow; ++r) {
        const uint8_t *record = records + static_cast<size_t>(r - 1) * RecordSize;
        requireCleanRecord(record);
        Item item = itemAt(table, r);
        item.text = resavedText(item.text);
        require(decodeRecord(record) == item, "the written store holds the loaded rows");
    }
    return 0;
}
