// How GoogleTest prints a QString in a failure: as its text in quotes, not as the bytes of each
// character. GoogleTest finds PrintTo by argument-dependent lookup, in QString's namespace (the
// global one), and only where it is declared before the comparison: the widget tests' build
// includes this header in each of their sources first.
#pragma once

#include <QString>
#include <ostream>

// Quotes and backslashes are escaped, control characters and line and paragraph separators
// shown as \uXXXX.
inline void PrintTo(const QString &text, std::ostream *os)
{
    QString shown;
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            shown += QLatin1Char('\\') + c;
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                 c == QChar::ParagraphSeparator)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    *os << '"' << shown.toStdString() << '"';
}
