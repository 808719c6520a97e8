// Fuzzes the full-text conversions: memo lines to cell text and back, and cell text to record line
// slots and back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataFile.h"
#include "FullText.h"
#include "FuzzSupport.h"
#include "ItemTable.h"
#include "Vocabulary.h"

using namespace fuzz;

namespace {

std::vector<std::string> memoLines(const std::string &text)
{
    std::vector<std::string> lines;
    TextToMemo(text, [&lines](const std::string &line) { lines.push_back(line); });
    return lines;
}

bool containsSeparator(const std::string &text)
{
    return text.find(LineSeparator) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    require(IsDoneText(text) == (text == words::DoneYes), "only the yes word is done");

    // cell text to memo lines: the separator-ended lines, or the whole text as one line
    const std::vector<std::string> lines = memoLines(text);
    require(std::none_of(lines.begin(), lines.end(), containsSeparator), "memo lines hold no separator");
    const size_t lastEnd = text.rfind(LineSeparator);
    if (lastEnd == std::string::npos)
        require(lines == std::vector<std::string>{text}, "a text without separator is one line");
    else
        require(MemoToText(lines) == text.substr(0, lastEnd + LineSeparator.size()),
                "memo lines give back the text up to its last separator");

    // memo lines to cell text and back; the input split at newlines gives at least one line
    std::vector<std::string> typed;
    for (size_t from = 0;;) {
        const size_t at = text.find('\n', from);
        typed.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    const std::string cell = MemoToText(typed);
    size_t expectedSize = 0;
    for (const std::string &line : typed)
        expectedSize += line.size() + LineSeparator.size();
    require(cell.size() == expectedSize, "each line adds itself and one separator");
    const std::vector<std::string> reread = memoLines(cell);
    require(MemoToText(reread) == cell, "rereading the memo keeps the text");
    if (std::none_of(typed.begin(), typed.end(), containsSeparator))
        require(reread == typed, "lines without separator come back unchanged");

    // cell text to line slots, written over stale bytes, and back
    auto record = std::make_unique<TItemRecord>();
    std::memset(record->Lines, 0xA5, sizeof record->Lines);
    TextToLines(text, record->Lines);
    requireCleanLines(&record->Lines[0][0]);
    require(LinesToText(record->Lines) == resavedText(text), "slots read back as the stored lines");

    // arbitrary slot bytes read as the layout says
    std::memset(record->Lines, 0, sizeof record->Lines);
    std::memcpy(record->Lines, data, std::min(size, sizeof record->Lines));
    require(LinesToText(record->Lines) == linesText(&record->Lines[0][0]),
            "any slots read as the layout says");
    return 0;
}
