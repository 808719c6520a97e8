// One running program per key, over a local stream socket in the abstract namespace. Plain
// sockets with a notifier keep the network library (and the Kerberos and proxy libraries it brings)
// out of the program's start.
#include "SingleInstance.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int WaitSeconds = 2;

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

// True when the process at the other end of a local socket runs as this user: an abstract socket
// has no file permissions, so anyone could claim a key or ask for a window.
bool peerIsThisUser(int descriptor)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    return getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

enum class Call { Shown, Refused, OtherUser };

// Asks the holder of an address to show its window; Refused when no one listens there (any more).
Call callHolder(const sockaddr_un &address, socklen_t size)
{
    const UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid())
        return Call::Refused;
    // a holder that never accepts must not hold this start for long
    const timeval wait{WaitSeconds, 0};
    setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    if (::connect(connection.get(), reinterpret_cast<const sockaddr *>(&address), size) != 0)
        return Call::Refused;
    if (!peerIsThisUser(connection.get()))
        return Call::OtherUser;
    [[maybe_unused]] const ssize_t n = ::send(connection.get(), "show\n", 5, MSG_NOSIGNAL);
    return Call::Shown;
}

} // namespace

SingleInstance::SingleInstance(const QString &key)
{
    sockaddr_un address{};
    socklen_t size = 0;
    if (!addressOf(key, address, size))
        return; // no usable key: run without the claim rather than not at all
    // the holder may end between a refused claim and the call: then claim again
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (claim(address, size))
            return;
        switch (callHolder(address, size)) {
        case Call::Shown:
            m_first = false;
            return;
        case Call::OtherUser:
            std::fprintf(stderr, "%s is held by another user: running without it\n", qUtf8Printable(key));
            return;
        case Call::Refused:
            break;
        }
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
        caller.close(); // the caller is answered: hang up before the window comes up
        if (ours && onShow)
            onShow();
    }
}

QString folderKey(const QString &program, const char *path)
{
    struct stat folder {};
    if (stat(path, &folder) != 0)
        return QString();
    return QStringLiteral("%1-%2-%3-%4")
        .arg(program)
        .arg(getuid())
        .arg(static_cast<qulonglong>(folder.st_dev), 0, 16)
        .arg(static_cast<qulonglong>(folder.st_ino), 0, 16);
}
