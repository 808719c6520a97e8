// Shared by the fuzz harnesses: a private scratch folder, property checks, and a plain model of
// the record layout that the core's results are compared with (as the tests' items, Items.h).
#pragma once

#include "Items.h"
#include "ScratchDir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "DataFile.h"
#include "FullText.h"
#include "ItemTable.h"
#include "Vocabulary.h"

namespace fuzz {

// Stops the run (a crash to libFuzzer, a failure to ctest) when a property does not hold.
inline void require(bool ok, const char *property)
{
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", property);
        std::abort();
    }
}

// One folder per process, removed at a normal exit.
inline const ScratchDir &scratch()
{
    static ScratchDir dir("quenlo-fuzz");
    return dir;
}

inline void writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.close();
    require(static_cast<bool>(out), "scratch file can be written");
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// --- the byte layout, read without the core ---

constexpr size_t TypeOffset = 65280;
constexpr size_t NameOffset = 65306;
constexpr size_t DoneOffset = 65432;

// Length-prefixed text of a field, its length byte clamped to the field.
inline std::string fieldText(const uint8_t *field, size_t maxLength)
{
    const size_t length = field[0] < maxLength ? field[0] : maxLength;
    return std::string(reinterpret_cast<const char *>(field + 1), length);
}

inline bool isMarkerSlot(const uint8_t *slot)
{
    return slot[0] == EndMarker.size() && std::memcmp(slot + 1, EndMarker.data(), EndMarker.size()) == 0;
}

// Slot 1 always, then every slot up to the first marker in slots 2 to 255, each followed by the
// separator.
inline std::string linesText(const uint8_t *lines)
{
    std::string text;
    for (size_t k = 0; k < LineSlots; ++k) {
        const uint8_t *slot = lines + k * LineSlotSize;
        if (k > 0 && isMarkerSlot(slot))
            break;
        text += fieldText(slot, LineSlotSize - 1) + LineSeparator;
    }
    return text;
}

// The four cells one record stands for (Items.h).
inline Item decodeRecord(const uint8_t *record)
{
    return Item{fieldText(record + TypeOffset, TypeFieldSize - 1),
                fieldText(record + NameOffset, NameFieldSize - 1),
                record[DoneOffset] ? words::DoneYes : words::DoneNo, linesText(record)};
}

// The full text that writing `text` into a record and reading it back gives: its
// separator-ended lines (or the whole text as one line), each cut to 255 bytes, at most 254 of
// them, ending before a line after the first that reads as the marker.
inline std::string resavedText(const std::string &text)
{
    std::vector<std::string> lines;
    if (text.find(LineSeparator) == std::string::npos) {
        lines.push_back(text);
    } else {
        size_t from = 0;
        for (size_t at; (at = text.find(LineSeparator, from)) != std::string::npos;
             from = at + LineSeparator.size())
            lines.push_back(text.substr(from, at - from));
    }
    std::string result;
    for (size_t i = 0; i < lines.size() && i < LineSlots - 1; ++i) {
        const std::string line = lines[i].substr(0, LineSlotSize - 1);
        if (i > 0 && line == EndMarker)
            break;
        result += line + LineSeparator;
    }
    return result;
}

inline bool allZero(const uint8_t *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// A field as the writer leaves it: its length within the field, zeros after the text.
inline void requireCleanField(const uint8_t *field, size_t fieldSize, const char *property)
{
    require(field[0] <= fieldSize - 1 && allZero(field + 1 + field[0], fieldSize - 1 - field[0]), property);
}

// Line slots as the writer leaves them: lines, the marker in one of slots 2 to 255, and every
// byte that carries no text zero. A line may itself read as the marker, so the written marker is
// the last one.
inline void requireCleanLines(const uint8_t *lines)
{
    size_t k = LineSlots - 1;
    while (k > 0 && !isMarkerSlot(lines + k * LineSlotSize))
        --k;
    require(k > 0, "written lines end with the marker in slots 2 to 255");
    for (size_t i = 0; i <= k; ++i)
        requireCleanField(lines + i * LineSlotSize, LineSlotSize, "written line slot is zero after its text");
    require(allZero(lines + (k + 1) * LineSlotSize, (LineSlots - k - 1) * LineSlotSize),
            "slots after the marker are zero");
}

inline void requireCleanRecord(const uint8_t *record)
{
    requireCleanLines(record);
    requireCleanField(record + TypeOffset, TypeFieldSize, "written type field is zero after its text");
    requireCleanField(record + NameOffset, NameFieldSize, "written name field is zero after its text");
    require(record[DoneOffset] <= 1, "written done byte is 0 or 1");
}

} // namespace fuzz
