// The program run as a process by a test: the environment to start it in, and how it stands.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <string>

// The environment of this process without any display, platform or session bus choice.
inline QProcessEnvironment environmentWithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                             "XDG_SESSION_TYPE", "QT_SCALE_FACTOR", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// How a started program stands, and what it said on standard error, for a failure message.
inline std::string programState(QProcess &program)
{
    const std::string state =
        program.state() == QProcess::Running ? "runs" : "ended with " + std::to_string(program.exitCode());
    return state + ", said: " + QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
}
