#include "Program.h"

#include "Application.h"
#include "SingleInstance.h"
#include "Unit1.h"

int RunProgram(int &argc, char **argv, const std::function<void()> &created)
{
    TApplication application(argc, argv);
    // one program per folder: a second start there shows the first one's window and ends, before
    // it touches any file
    SingleInstance instance(currentFolderKey(QStringLiteral("io.github.kelmoth.quenlo")));
    if (!instance.isFirst())
        return 0;
    instance.onShow = [] {
        if (Form1)
            Form1->bringToFront();
    };
    application.initialize();
    application.setTitle(QStringLiteral("Quenlo by Kelmoth"));
    QGuiApplication::setDesktopFileName(
        QStringLiteral("io.github.kelmoth.quenlo")); // ties windows to the menu entry
    application.createForm(Form1);
    if (created)
        created();
    return application.run();
}
