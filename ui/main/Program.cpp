#include "Program.h"

#include "Application.h"
#include "BackupCommands.h"
#include "CommandLine.h"
#include "ErrorBox.h"
#include "Errors.h"
#include "SingleInstance.h"
#include "Unit1.h"

#include <cstdio>
#include <optional>

namespace {

// A start that must not run beside the program that holds the folder's list: says so, on standard
// error and in a box, and gives the status.
int refuseStart(const SingleInstance &instance)
{
    QString line, box;
    if (instance.outcome() == SingleInstance::Outcome::OtherUser) {
        const QString user = userName(instance.holderUid());
        line =
            QStringLiteral("the list of this folder is open in a program of user %1; not started beside it")
                .arg(user);
        box = QStringLiteral("Список этой папки уже открыт в программе пользователя «%1». Вторая программа "
                             "на том же списке при закрытии стёрла бы изменения первой, поэтому эта не "
                             "запускается.")
                  .arg(user);
    } else {
        line = QStringLiteral("the program that has the list of this folder open does not answer; start "
                              "again once it has closed");
        box = QStringLiteral("Программа, в которой открыт список этой папки, не отвечает: она, возможно, "
                             "ещё запускается или сохраняет список при закрытии. Запустите программу "
                             "снова через несколько секунд.");
    }
    std::fprintf(stderr, "quenlo: %s\n", qUtf8Printable(line));
    initializePlatform();
    setApplicationTitle(QStringLiteral("Quenlo by Kelmoth"));
    showErrorBox(box);
    return 1;
}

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
    // a termination signal during the start's boxes or its unpacking ends it and stores nothing:
    // the list is not open yet, so the store stays as it was
    std::optional<StartInterruption> start(std::in_place, application.terminationSignals());
    // one program per folder, whatever user starts it: a second start there shows the first one's
    // window and ends, before it touches any file
    SingleInstance instance(currentFolderKey(QStringLiteral("io.github.kelmoth.quenlo")));
    if (start->signalCame())
        return 0;
    switch (instance.outcome()) {
    case SingleInstance::Outcome::First:
        break;
    case SingleInstance::Outcome::Shown:
        return 0;
    case SingleInstance::Outcome::OtherUser:
    case SingleInstance::Outcome::NotAnswering:
        return refuseStart(instance);
    }
    instance.onShow = [] {
        if (Form1)
            Form1->bringToFront();
    };
    initializePlatform();
    setApplicationTitle(QStringLiteral("Quenlo by Kelmoth"));
    QGuiApplication::setDesktopFileName(
        QStringLiteral("io.github.kelmoth.quenlo")); // ties windows to the menu entry
    application.createForm(Form1);
    if (start->interrupted()) {
        // the working file this start unpacked the store into goes; the store was never touched
        try {
            Form1->store().abandonStart();
        } catch (const FileError &e) {
            std::fprintf(stderr, "quenlo: %s\n", e.what());
        }
        return 0;
    }
    // a signal that came after the list was loaded waits for the session: the usual close
    start.reset();
    // looking the icon up in the icon theme would delay the window's first paint
    setProgramIconAfterFirstPaint(Form1);
    if (created)
        created();
    return application.run();
}
