// One running program per key, over a local stream socket in the abstract namespace. Plain
// sockets with a notifier keep the network library (and the Kerberos and proxy libraries it brings)
// out of the program's start.
#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <pwd.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The abstract address of a key: a leading zero byte, then the key's bytes (no terminator).
// False for a key that does not fit.
bool addressOf(const QString &key, sockaddr_un &address, socklen_t &size)
{
    const QByteArray name = key.toUtf8();
    address = {};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() + 1 > static_cast<qsizetype>(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path + 1, name.constData(), static_cast<size_t>(name.size()));
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

// The user of the process at the other end of a local socket: an abstract socket has no file
// permissions, so anyone could claim a key or ask for a window. False where it cannot be told.
bool peerUser(int descriptor, uid_t &uid)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    uid = peer.uid;
    return true;
}

bool peerIsThisUser(int descriptor)
{
    uid_t uid = 0;
    return peerUser(descriptor, uid) && uid == getuid();
}

enum class Call {
    Shown,     // the holder took the request: it hung up once it had it
    Gone,      // no one holds the address any more, or the holder ended without taking the request
    Busy,      // the holder neither took the request nor ended before the deadline
    OtherUser, // the holder runs as another user
};

int millisecondsUntil(const QDeadlineTimer &deadline)
{
    return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
}

// Asks the holder of an address to show its window: a connection is the request, and the holder
// answers it by hanging up. A holder that is storing its list at close takes no request; when it
// ends, the connection it never took is reset.
Call callHolder(const sockaddr_un &address, socklen_t size, const QDeadlineTimer &deadline, uid_t &holder)
{
    const UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid())
        return Call::Gone;
    // a holder whose queue of callers is full must not hold this start past the deadline
    const int wait = std::max(millisecondsUntil(deadline), 1);
    const timeval limit{wait / 1000, (wait % 1000) * 1000};
    setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (::connect(connection.get(), reinterpret_cast<const sockaddr *>(&address), size) != 0)
        return errno == EAGAIN || errno == EINTR ? Call::Busy : Call::Gone;
    if (!peerUser(connection.get(), holder) || holder != getuid())
        return Call::OtherUser;
    pollfd answer{connection.get(), POLLIN, 0};
    // a signal that comes meanwhile ends the wait: the start has it to answer
    if (::poll(&answer, 1, millisecondsUntil(deadline)) != 1)
        return Call::Busy;
    char byte = 0;
    return ::recv(connection.get(), &byte, 1, MSG_DONTWAIT) >= 0 ? Call::Shown : Call::Gone;
}

} // namespace

SingleInstance::SingleInstance(const QString &key)
{
    sockaddr_un address{};
    socklen_t size = 0;
    if (!addressOf(key, address, size))
        return; // no usable key: run without the claim rather than not at all
    const QDeadlineTimer deadline(WaitMilliseconds);
    for (;;) {
        if (claim(address, size))
            return;
        switch (callHolder(address, size, deadline, m_holderUid)) {
        case Call::Shown:
            m_outcome = Outcome::Shown;
            return;
        case Call::OtherUser:
            m_outcome = Outcome::OtherUser;
            return;
        case Call::Busy:
            m_outcome = Outcome::NotAnswering;
            return;
        case Call::Gone:
            break; // the holder ended, or is ending: claim again
        }
        if (deadline.hasExpired()) {
            m_outcome = Outcome::NotAnswering;
            return;
        }
        // an address held but not listened on (the holder between its end and its socket's)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(const sockaddr_un &address, socklen_t size)
{
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
        return true; // any failure but a held key: run without the claim
    if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), size) != 0)
        return errno != EADDRINUSE;
    if (::listen(listener.get(), 8) != 0)
        return true;
    m_socket = std::move(listener);
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { answerCallers(); });
    return true;
}

void SingleInstance::answerCallers()
{
    for (;;) {
        UniqueFd caller(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!caller.valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: no one else waits
        }
        const bool ours = peerIsThisUser(caller.get());
        caller.close(); // the hang-up answers the caller: before the window comes up
        if (ours && onShow)
            onShow();
    }
}

QString folderKey(const QString &program, const char *path)
{
    struct stat folder {};
    if (stat(path, &folder) != 0)
        return QString();
    return QStringLiteral("%1-%2-%3")
        .arg(program)
        .arg(static_cast<qulonglong>(folder.st_dev), 0, 16)
        .arg(static_cast<qulonglong>(folder.st_ino), 0, 16);
}

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}
