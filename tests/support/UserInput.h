// Typing and wheel turns as the user makes them, for widget tests.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

// Types text into widget one key at a time; '\b' is Backspace and '\n' Return. QTest's own
// keyClicks asserts on non-ASCII characters, so each character goes as a key with its text.
inline void typeKeys(QWidget *widget, const QString &text)
{
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\b'))
            QTest::keyClick(widget, Qt::Key_Backspace);
        else if (ch == QLatin1Char('\n'))
            QTest::keyClick(widget, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch),
                                Qt::NoModifier);
    }
}

// Turns the wheel over widget by delta (120 per notch; negative turns it towards the user).
inline void turnWheel(QWidget *widget, int delta, const QPoint &pos = QPoint(5, 5))
{
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}
