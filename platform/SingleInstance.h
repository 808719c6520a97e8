// One running program per key: the first process to claim a key keeps it while it runs; a later
// one asks it to show its window instead of running.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include <sys/socket.h>

#include "UniqueFd.h"

class QSocketNotifier;
struct sockaddr_un;

class SingleInstance {
  public:
    // Claims key for this process, or, where a process of the same user holds it, asks that one to
    // show its window (it runs onShow). The key lives in the abstract socket namespace, so it goes
    // with its process, however that ends.
    explicit SingleInstance(const QString &key);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another process of the user holds the key and was asked to show its window.
    bool isFirst() const { return m_first; }

    // Run in the first process when a later one asks it to show its window.
    std::function<void()> onShow;

  private:
    // False when another process holds the address; true when this one now does, or when no
    // claim can be made at all (then the program runs without one).
    bool claim(const sockaddr_un &address, socklen_t size);
    void answerCallers();

    UniqueFd m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier; // after m_socket: it goes before the socket it watches
    bool m_first = true;
};

// The key of a folder for this user: the folder's device and inode, which stay the same when it is
// renamed or reached by another path. Empty when the folder cannot be read.
QString folderKey(const QString &program, const char *folder);
// The key of the current folder.
inline QString currentFolderKey(const QString &program)
{
    return folderKey(program, ".");
}
