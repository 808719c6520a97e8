// Conversion between the core's Windows-1251 byte strings and Qt's Unicode strings.
#pragma once

#include <QString>
#include <string>

// Every byte maps to one character (0x98, undefined in the code page, to U+0098).
QString fromCp1251(const std::string &bytes);
// Every character maps to one byte; a character the code page cannot hold becomes '?'.
std::string toCp1251(const QString &text);
// True when the code page holds the character (a surrogate never is).
bool inCp1251(QChar c);
// The text without the characters the code page cannot hold.
QString keepCp1251(const QString &text);
