// Starts like the program (or, built with BARE_WINDOW, like a bare Qt program with an empty
// window of the same size; with BARE_TEXT as well, that window shows one label in the program's
// font) and exits as soon as the window has been painted once.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <unistd.h>

#if !defined(BARE_WINDOW) || defined(BARE_TEXT)
#include "Application.h"
#endif
#ifdef BARE_TEXT
#include <QLabel>
#endif
#ifndef BARE_WINDOW
#include "Program.h"
#include "Unit1.h"
#endif

namespace {

// Ends the process right after the watched window's first paint.
class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(
                qApp, [] { _exit(0); }, Qt::QueuedConnection);
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    FirstPaint firstPaint;
#ifdef BARE_WINDOW
    QApplication app(argc, argv);
#ifdef BARE_TEXT
    initializePlatform();
#endif
    QWidget window;
    window.setFixedSize(668, 389);
#ifdef BARE_TEXT
    QLabel label(QStringLiteral("Короткое название пункта"), &window);
    label.move(392, 8);
#endif
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
#else
    // the program's own start, one program per folder included
    return RunProgram(argc, argv, [&] { Form1->installEventFilter(&firstPaint); });
#endif
}
