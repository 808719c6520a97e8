// The default error box, and the guard that keeps exceptions out of Qt's event dispatch.
#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <utility>

// The application title: caption of the error box and of the taskbar entry.
void setApplicationTitle(const QString &title);
QString applicationTitle();

// The message as the error box shows it: a full stop is appended when the last character
// sorts above '.' in Windows-1251 bytes.
QString errorBoxText(const QString &message);

// While one lives, failures are collected into it instead of shown in the error box: for a caller
// that must not open a modal box, and decides itself where the failure goes.
class ErrorCapture {
  public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    // The messages that would have been shown, as the error box shows them.
    const QStringList &messages() const { return m_messages; }
    // The notices that would have been shown, in their form for a log.
    const QStringList &notices() const { return m_notices; }

  private:
    friend void showErrorBox(const QString &message);
    friend void showNotice(const QString &text, const QString &logLine);
    QStringList m_messages;
    QStringList m_notices;
    ErrorCapture *m_outer;
};

// Shows the default error box (error icon, OK only, application modal) with message, or hands
// the message to the ErrorCapture that lives.
void showErrorBox(const QString &message);
// Tells the user something that went well but needs their attention: a box with the information
// icon and OK, application modal; or, while an ErrorCapture lives (no one to answer a box),
// logLine goes to it.
void showNotice(const QString &text, const QString &logLine);
// The message of the exception in flight, as the box shows it before the full stop (call from a
// catch block): a core failure's own text, "Недостаточно памяти" when memory ran out, and
// "Внутренняя ошибка программы" for anything else.
QString currentExceptionMessage();
// Shows the box for the exception in flight (call from a catch block); a stream failure's detail
// (the file and the system's reason) goes to standard error, after the box's text.
void showCurrentException();

// Runs f; an exception is shown in the error box and swallowed. True when f finished.
template <class F> bool guardedCall(F &&f)
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        showCurrentException();
    }
    return false;
}
