// The full-text encoding.
#include "FullText.h"

std::string MemoToText(const std::vector<std::string> &lines)
{
    size_t size = 0;
    // Each line is counted with its separator, so the reserve below covers the whole text and
    // appending needs no regrowth.
    for (const std::string &line : lines)
        size += line.size() + LineSeparator.size();
    std::string text;
    text.reserve(size);
    for (const std::string &line : lines) {
        text += line;
        text += LineSeparator;
    }
    return text;
}

void TextToMemo(std::string text, const std::function<void(const std::string &line)> &appendLine)
{
    size_t end = text.find(LineSeparator);
    // An empty text also lands here and gives one empty line, so a memo of no lines comes back as
    // one.
    if (end == std::string::npos) {
        appendLine(text);
        return;
    }
    size_t start = 0;
    while (end != std::string::npos) {
        appendLine(text.substr(start, end - start));
        // With "a" before the first separator, end is 1 and the next line starts at 1 + 5 = 6.
        start = end + LineSeparator.size();
        end = text.find(LineSeparator, start);
    }
}
