// Program start: the application object, its title, the main window and the message loop.
#include "Application.h"
#include "Unit1.h"

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    application.Initialize();
    application.setTitle(QStringLiteral("Quenlo by Kelmoth"));
    QGuiApplication::setDesktopFileName(
        QStringLiteral("io.github.kelmoth.quenlo")); // ties windows to the menu entry
    application.CreateForm(Form1);
    return application.Run();
}
