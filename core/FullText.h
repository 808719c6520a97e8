// The full-text encoding: an item's lines inside one cell, each followed by the line separator.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ConstText.h"

// Ends every line of a full text inside its cell: "//n\\".
inline constexpr ConstText LineSeparator{"//n\\\\"};

// Each line followed by LineSeparator; no lines give the empty text.
std::string MemoToText(const std::vector<std::string> &lines);

// Appends the lines of a full text, one call per line: each line ended by the separator,
// dropping what follows the last one; a text without any separator is one line.
void TextToMemo(std::string text, const std::function<void(const std::string &line)> &appendLine);
