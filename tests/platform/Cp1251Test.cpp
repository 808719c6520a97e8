// Windows-1251 conversion at the widget boundary.
#include "Cp1251.h"

#include <gtest/gtest.h>

namespace {

// Checks that the two conversions undo each other for every byte value, pins chosen pairs in both
// directions, and shows that characters without a byte turn into question marks.
TEST(Cp1251, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const QString text = fromCp1251(all);
    // One byte gives one UTF-16 unit, the zero byte included.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toCp1251(text), all);
}

TEST(Cp1251, MapsTheCodePageBothWays)
{
    const struct {
        QString text;
        std::string bytes;
    } cases[] = {
        {QStringLiteral("да"), "\xe4\xe0"},
        {QStringLiteral("Ёё№"), "\xa8\xb8\xb9"},
        {QStringLiteral("€"), "\x88"},
        {QString(QChar(0x00A0)), "\xa0"}, // no-break space stays itself
        {QString(QChar(0x0098)), "\x98"}, // the byte the code page leaves undefined
        {QStringLiteral("plain ASCII"), "plain ASCII"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(toCp1251(c.text), c.bytes);
        EXPECT_EQ(fromCp1251(c.bytes), c.text);
    }
}

TEST(Cp1251, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    EXPECT_EQ(toCp1251(QStringLiteral("aüb")), "a?b");
    EXPECT_EQ(toCp1251(QStringLiteral("日本")), "??");
    EXPECT_EQ(toCp1251(QString::fromUtf8("x\xF0\x9F\x98\x80y")), "x?y"); // one character, one byte
}

} // namespace
