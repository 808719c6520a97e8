// The default error box, and the guard that keeps exceptions out of Qt's event dispatch.
#pragma once

#include <QString>
#include <exception>
#include <utility>

// The application title: caption of the error box and of the taskbar entry.
void setApplicationTitle(const QString &title);
QString applicationTitle();

// The message as the error box shows it: a full stop is appended when the last character
// sorts above '.' in Windows-1251 bytes.
QString errorBoxText(const QString &message);

// Shows the default error box (error icon, OK only, application modal) with message.
void showErrorBox(const QString &message);
// Shows the box for the exception in flight (call from a catch block).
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
