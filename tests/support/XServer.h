// An Xvfb server of a test's own, on a free display number, stopped when it goes; and the program
// run as a process against a display.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class XServer {
  public:
    XServer()
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // the child: the write end stays open across exec, where Xvfb writes its number
            if (ready[1] == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(ready[1], 3);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // -noreset: by default the server resets when its last client leaves, and a connection
            // that comes during the reset is refused; a test's short-lived clients (xwininfo) make
            // that happen just as the program connects
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c;
        while (m_pid > 0 && poll(&p, 1, 15000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XServer() { stop(); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Empty when the server could not start.
    const std::string &display() const { return m_display; }

    // Ends the server, as a desktop session that ends does.
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The id of the top-level window of that caption, or 0 when there is none within seconds.
    unsigned long windowId(const QString &caption, int seconds = 20) const
    {
        unsigned long id = 0;
        [[maybe_unused]] const bool found = QTest::qWaitFor(
            [&] {
                QProcess info;
                info.start(QStringLiteral("xwininfo"),
                           {QStringLiteral("-display"), QString::fromStdString(m_display),
                            QStringLiteral("-name"), caption});
                info.waitForFinished(5000);
                const auto match = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)"))
                                       .match(QString::fromLocal8Bit(info.readAllStandardOutput()));
                if (match.hasMatch())
                    id = match.captured(1).toULong(nullptr, 16);
                return id != 0;
            },
            seconds * 1000);
        return id;
    }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

// The environment of this process without any display, platform or session bus choice.
inline QProcessEnvironment environmentWithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                             "XDG_SESSION_TYPE", "QT_SCALE_FACTOR", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    return env;
}
