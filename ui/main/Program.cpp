#include "Program.h"

#include "Application.h"
#include "SingleInstance.h"
#include "Unit1.h"

int RunProgram(int &argc, char **argv, const std::function<void()> &created)
{
    TApplication application(argc, argv);
    // one program per folder: a second start there shows the first one's window and ends, before
    // it touches any file
    SingleInstance instance(CurrentFolderKey(QStringLiteral("io.github.kelmoth.quenlo")));
    if (!instance.IsFirst())
        return 0;
    instance.OnShow = [] {
        if (Form1)
            Form1->BringToFront();
    };
    application.Initialize();
    application.setTitle(QStringLiteral("Quenlo by Kelmoth"));
    QGuiApplication::setDesktopFileName(
        QStringLiteral("io.github.kelmoth.quenlo")); // ties windows to the menu entry
    application.CreateForm(Form1);
    if (created)
        created();
    return application.Run();
}
