#include "Program.h"

#include "Application.h"
#include "BackupCommands.h"
#include "CommandLine.h"
#include "SingleInstance.h"
#include "Unit1.h"

#include <cstdio>

namespace {

// Prints text on standard output; status 0, or 1 when it could not be written.
int printed(const std::string &text)
{
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

int RunProgram(int &argc, char **argv, const std::function<void()> &created)
{
    // answered before the toolkit starts: no display is opened and no file touched
    const CommandLine line = ReadCommandLine(argc, argv);
    switch (line.action) {
    case CommandLine::Action::Help:
        return printed(HelpText());
    case CommandLine::Action::Version:
        return printed(VersionText());
    case CommandLine::Action::Backups:
        return ListBackupsCommand();
    case CommandLine::Action::Restore:
        return RestoreCommand(line.restore, argc, argv);
    case CommandLine::Action::Refuse:
        if (line.refused == "--restore") {
            std::fprintf(stderr, "quenlo: --restore needs a backup's number (quenlo --backups lists them) "
                                 "or a store file's path\n");
            return 2;
        }
        std::fprintf(stderr, "quenlo: %s '%s' (quenlo --help lists the options)\n",
                     line.refused.rfind('-', 0) == 0 ? "unrecognized option" : "unexpected argument",
                     line.refused.c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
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
    initializePlatform();
    setApplicationTitle(QStringLiteral("Quenlo by Kelmoth"));
    QGuiApplication::setDesktopFileName(
        QStringLiteral("io.github.kelmoth.quenlo")); // ties windows to the menu entry
    application.createForm(Form1);
    // looking the icon up in the icon theme would delay the window's first paint
    setProgramIconAfterFirstPaint(Form1);
    if (created)
        created();
    return application.run();
}
