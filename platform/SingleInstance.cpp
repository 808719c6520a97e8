// One running program per key, over a local socket in the abstract namespace.
#include "SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 2000;

// True when the process at the other end of a local socket runs as this user: an abstract socket
// has no file permissions, so anyone could claim a key or ask for a window.
bool peerIsThisUser(qintptr descriptor)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString &key) : m_server(std::make_unique<QLocalServer>())
{
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket *caller = m_server->nextPendingConnection()) {
            const bool ours = peerIsThisUser(caller->socketDescriptor());
            caller->disconnectFromServer();
            caller->deleteLater();
            if (ours && OnShow)
                OnShow();
        }
    });
    // the holder may end between a refused claim and the call: then claim again
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (claim(key))
            return;
        QLocalSocket holder;
        holder.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        holder.connectToServer(key);
        if (!holder.waitForConnected(WaitMs))
            continue;
        if (!peerIsThisUser(holder.socketDescriptor())) {
            std::fprintf(stderr, "%s is held by another user: running without it\n", qUtf8Printable(key));
            return;
        }
        holder.write("show\n");
        holder.waitForBytesWritten(WaitMs);
        holder.disconnectFromServer();
        m_first = false;
        return;
    }
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(const QString &key)
{
    if (m_server->listen(key))
        return true;
    // any failure but a held key: run without the claim rather than not at all
    return m_server->serverError() != QAbstractSocket::AddressInUseError;
}

QString CurrentFolderKey(const QString &program)
{
    struct stat folder {};
    if (stat(".", &folder) != 0)
        return QString();
    return QStringLiteral("%1-%2-%3-%4")
        .arg(program)
        .arg(getuid())
        .arg(static_cast<qulonglong>(folder.st_dev), 0, 16)
        .arg(static_cast<qulonglong>(folder.st_ino), 0, 16);
}
