// The program's own start path: the application object, then the platform set-up; the forms it
// owns, and the termination signals it catches. Its own test program, because each test makes the
// process's one application object, as the program does.
#include "Application.h"
#include "TempDir.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

const QString TahomaFile = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
const QString IconName = QStringLiteral("io.github.kelmoth.quenlo");

QImage image48(const QIcon &icon)
{
    return icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The program's arguments, which outlive every application object made from them.
int argCount = 1;
char programName[] = "application_start_tests";
char *arguments[] = {programName, nullptr};

// The application object as the program makes it at start, fresh for each test.
class ApplicationStart : public ::testing::Test {
  protected:
    void SetUp() override { initializePlatform(); }

    TApplication application{argCount, arguments};
};

TEST_F(ApplicationStart, TextIsLaidOutInTahomaAt11Pixels)
{
    if (!QFile::exists(TahomaFile))
        GTEST_SKIP() << "fonts-wine is not installed";
    // a field lays its text out through the font database, as every window of the program does
    QLineEdit field(QStringLiteral("Короткое название пункта"));
    const QFontInfo info(field.font());
    EXPECT_EQ(info.family().toStdString(), "Tahoma");
    EXPECT_EQ(info.pixelSize(), 11);
    EXPECT_EQ(QApplication::style()->name().toStdString(), "fusion");
}

// The entries of a context menu without accelerator marks and shortcuts.
std::vector<std::string> entries(std::unique_ptr<QMenu> menu)
{
    std::vector<std::string> texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts.push_back(
                action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0).toStdString());
    return texts;
}

TEST_F(ApplicationStart, QtsOwnTextsAreRussianThoughTheLocaleIsNot)
{
    const std::vector<std::string> russian{"Отменить действие", "Повторить действие", "Вырезать",
                                           "Копировать",        "Вставить",           "Удалить",
                                           "Выделить всё"};
    QLineEdit field;
    EXPECT_EQ(entries(std::unique_ptr<QMenu>(field.createStandardContextMenu())), russian);
    QPlainTextEdit memo;
    EXPECT_EQ(entries(std::unique_ptr<QMenu>(memo.createStandardContextMenu())), russian);

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(files.labelText(QFileDialog::LookIn), QStringLiteral("Перейти к:"));
    EXPECT_EQ(files.labelText(QFileDialog::FileName), QStringLiteral("&Имя файла:"));
    QColorDialog colours;
    EXPECT_EQ(colours.windowTitle(), QStringLiteral("Выбор цвета"));
}

// The icon is looked up only once the main window has been painted, so it costs the start nothing;
// then the main window and every later one carry it.
TEST_F(ApplicationStart, MainAndSettingsWindowsCarryTheProgramIconAfterTheFirstPaint)
{
    // offscreen there is no icon theme: the icon built into the program, which is the package's
    const QImage packaged =
        QImage(QStringLiteral(QUENLO_SOURCE_DIR "/packaging/") + IconName + QStringLiteral(".png"))
            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(packaged.isNull());
    QTemporaryDir folder;
    TForm1 main(folder.path().toStdString());
    setProgramIconAfterFirstPaint(&main);
    EXPECT_TRUE(QApplication::windowIcon().isNull()) << "the icon was looked up before the window was up";
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.windowIcon().isNull(); }, 5000));
    TForm2 settings;
    for (QWidget *window : {static_cast<QWidget *>(&main), static_cast<QWidget *>(&settings)})
        EXPECT_TRUE(image48(window->windowIcon()) == packaged) << window->objectName().toStdString();
}

TEST_F(ApplicationStart, ProgramIconComesFromTheIconThemeWhenItHasOne)
{
    // a theme whose icon of the program is plain red
    QTemporaryDir themes;
    ASSERT_TRUE(QDir(themes.path()).mkpath(QStringLiteral("hicolor/48x48/apps")));
    QFile index(themes.path() + QStringLiteral("/hicolor/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    QImage red(48, 48, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(
        red.save(themes.path() + QStringLiteral("/hicolor/48x48/apps/") + IconName + QStringLiteral(".png")));

    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const QImage themed = image48(programIcon());
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
    const QImage builtIn = image48(programIcon());

    EXPECT_TRUE(themed == red);
    EXPECT_FALSE(builtIn.isNull());
    EXPECT_FALSE(builtIn == red);
}

TEST(ApplicationLifetime, DestroyingTheApplicationDestroysItsFormsAndEmptiesTheirGlobals)
{
    TempDir dir; // the main window's store
    QPointer<TForm> mainWindow, settingsWindow;
    {
        TApplication application(argCount, arguments);
        application.createForm(Form1);
        application.createForm(Form2);
        mainWindow = Form1;
        settingsWindow = Form2;
        ASSERT_FALSE(mainWindow.isNull());
        ASSERT_FALSE(settingsWindow.isNull());
        EXPECT_NE(mainWindow, settingsWindow);
    }
    EXPECT_TRUE(mainWindow.isNull());
    EXPECT_TRUE(settingsWindow.isNull());
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Form2, nullptr);
}

TEST(ApplicationLifetime, EndingTheApplicationClosesItsSignalSocketsAndPutsTheHandlersBack)
{
    // in a process of its own, whose first application object it is
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    FILE *program = popen(("'" + self + "' --end-application 2>&1").c_str(), "r");
    ASSERT_NE(program, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, program))
        said += buffer;
    const int status = pclose(program);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

// Nothing reads the signal socket here, so a burst of signals fills it.
TEST_F(ApplicationStart, BurstOfTerminationSignalsNeverBlocksTheHandler)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread burst([&done] {
        for (int i = 0; i < 100000; ++i)
            std::raise(i % 2 ? SIGTERM : SIGHUP);
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        burst.join();
    } else {
        burst.detach(); // stuck in the handler for good
        ADD_FAILURE() << "a signal handler blocked";
    }
}

TEST_F(ApplicationStart, TerminationSignalsEndTheProgramOncePerBurst)
{
    // the list stored, or where it cannot be, rescued: the form closes either way
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "rescued");
        TForm form;
        int queries = 0;
        int rescues = 0;
        form.onCloseQuery = [&](QObject *, bool &canClose) {
            ++queries;
            canClose = stored;
        };
        form.onRescue = [&] {
            ++rescues;
            return QStringLiteral("/rescued");
        };
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        routeTerminationSignals(&form, application.terminationSignals());
        for (const int signal : {SIGTERM, SIGTERM, SIGHUP, SIGINT, SIGTERM})
            std::raise(signal);

        // each raise wrote its byte before returning; bytes left unread would keep the socket
        // readable, and the next turns of the loop would end it again
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 10000)) << "the form stayed open";
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        EXPECT_EQ(queries, 1);
        EXPECT_EQ(rescues, stored ? 0 : 1);
    }
}

} // namespace

// Works a colour dialog (a colour picked) and a file dialog (cancelled) as the program's hidden
// commands do, for a test that runs this program with --use-dialogs. 0 when both answered so.
int useDialogs()
{
    // answers the dialog once it is up, however long that takes
    const auto answer = [](bool accept) {
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, accept] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                accept ? dialog->accept() : dialog->reject();
                poll->stop();
                poll->deleteLater();
            }
        });
        poll->start(10);
    };
    TColorDialog colours(nullptr);
    colours.customColors[0] = colorFromBgr(0xCCFFCC);
    colours.customColors[1] = colorFromBgr(0xCCCCFF);
    answer(true);
    const bool picked = colours.execute();
    TOpenDialog files(nullptr);
    answer(false);
    const bool opened = files.execute();
    return picked && !opened ? 0 : 1;
}

TEST_F(ApplicationStart, DialogsLeaveTheUsersQtSettingsAsTheyWere)
{
    // the settings every Qt program of the user shares, with custom colours of the user's own
    QTemporaryDir config;
    const QString shared = config.filePath(QStringLiteral("QtProject.conf"));
    const QByteArray own = "[Qt]\ncustomColors\\0=4278190335\ncustomColors\\1=4278255360\n";
    QFile file(shared);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(own);
    file.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--use-dialogs")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << "the dialogs were not worked as planned";

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), own);
    EXPECT_EQ(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("QtProject.conf")});
}

// What an application object could leave behind in the process: the sockets open (as /proc names
// them, "socket:[inode]") and the handlers of the termination signals.
struct ProcessTraces {
    std::set<std::string> sockets;
    std::vector<void (*)(int)> handlers;
};

ProcessTraces processTraces()
{
    ProcessTraces traces;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:", 0) == 0)
            traces.sockets.insert(target);
    }
    for (const int signal : {SIGTERM, SIGHUP}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        traces.handlers.push_back(action.sa_handler);
    }
    return traces;
}

// Makes an application object and ends it, for a test that runs this program with
// --end-application. 0 when it left no socket open and the signal handlers as they were.
int endApplication(int argc, char **argv)
{
    const ProcessTraces before = processTraces();
    {
        TApplication application(argc, argv);
    }
    const ProcessTraces after = processTraces();
    int left = 0;
    for (const std::string &socket : after.sockets) {
        if (before.sockets.count(socket) == 0) {
            std::printf("left open: %s\n", socket.c_str());
            ++left;
        }
    }
    if (after.handlers != before.handlers)
        std::printf("the termination signals' handlers were not put back\n");
    return left == 0 && after.handlers == before.handlers ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // an English locale: Qt's texts must come out Russian all the same
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    qunsetenv("LANGUAGE");
    if (argc > 1 && std::string(argv[1]) == "--use-dialogs") {
        TApplication application(argc, argv);
        initializePlatform();
        return useDialogs();
    }
    if (argc > 1 && std::string(argv[1]) == "--end-application")
        return endApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
