// An Xvfb server of a test's or a benchmark's own, on a free display number, stopped when it goes.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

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
            // that comes during the reset is refused; short-lived clients (xwininfo) make that
            // happen just as the program connects
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // the server writes its display number once it accepts clients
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

    // The id of the top-level window of that caption (as xwininfo finds it), or 0 when there is
    // none within seconds.
    unsigned long windowId(const std::string &caption, int seconds = 20) const
    {
        const std::regex id("Window id: (0x[0-9a-f]+)");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        const std::string command =
            "xwininfo -display '" + m_display + "' -name '" + caption + "' 2>/dev/null";
        do {
            std::string said;
            if (FILE *info = popen(command.c_str(), "r")) {
                char buffer[512];
                while (fgets(buffer, sizeof buffer, info))
                    said += buffer;
                pclose(info);
            }
            std::smatch found;
            if (std::regex_search(said, found, id))
                return std::stoul(found[1].str(), nullptr, 16);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};
