// One running program per key, whatever user runs it: the first process to claim a key keeps it
// while it runs; a later one of the same user asks it to show its window instead of running, and one
// of another user learns whose program holds it.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <sys/types.h>

#include "UniqueFd.h"

class QSocketNotifier;
struct sockaddr_un;

class SingleInstance {
  public:
    // How a start's claim of the key ended.
    enum class Outcome {
        First,        // this process holds the key, or no claim could be made (it runs without one)
        Shown,        // a program of this user holds it and took the request to show its window
        OtherUser,    // a process of another user holds it (holderUid() says whose)
        NotAnswering, // a process of this user holds it and neither took the request nor ended in time
    };

    // Claims key for this process. Where a process of this user holds it, asks that one to show its
    // window (it runs onShow); one that is ending (its list being stored at close) and so takes no
    // request is waited for, up to WaitMilliseconds, and the key then claimed. The key lives in the
    // abstract socket namespace, so it goes with its process, however that ends; anyone may take a
    // name there, so the holder's user is checked and a key another user holds is never run beside.
    explicit SingleInstance(const QString &key);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    static constexpr int WaitMilliseconds = 3000;

    Outcome outcome() const { return m_outcome; }
    // True where this process may run: it holds the key, or none could be claimed at all.
    bool isFirst() const { return m_outcome == Outcome::First; }
    // The user of the process that holds the key, for OtherUser.
    uid_t holderUid() const { return m_holderUid; }

    // Run in the first process when a later one of its user asks it to show its window.
    std::function<void()> onShow;

  private:
    // False when another process holds the address; true when this one now does, or when no
    // claim can be made at all (then the program runs without one).
    bool claim(const sockaddr_un &address, socklen_t size);
    void answerCallers();

    UniqueFd m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier; // after m_socket: it goes before the socket it watches
    Outcome m_outcome = Outcome::First;
    uid_t m_holderUid = 0;
};

// The name of the user with that id, or the id in figures where it has none.
QString userName(uid_t uid);

// The key of a folder: the folder's device and inode, which stay the same when it is renamed or
// reached by another path, and the same for every user. Empty when the folder cannot be read.
QString folderKey(const QString &program, const char *folder);
// The key of the current folder.
inline QString currentFolderKey(const QString &program)
{
    return folderKey(program, ".");
}
