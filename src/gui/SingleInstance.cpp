/*
 * Lets one process at a time use a data folder. The lock is tried on construction; its holder then
 * listens on a local socket in the folder, while a refused start calls askToRestore() to bring the
 * running window forward.
 */
#include "gui/SingleInstance.h"

#include "foundation/Log.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <filesystem>

namespace orvik::zk7300::gui {

namespace {
constexpr int kRestoreWaitMs = 2000;
}

SingleInstance::SingleInstance(const std::string& folder)
    : socketPath_((std::filesystem::path(folder) / "ekasa.restore").string()), lock_(folder) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(std::function<void()> onRestore) {
    // Without the lock the socket belongs to another process and must not be removed.
    if (!lock_.acquired()) return false;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the lock holder gets here, so a socket file left by a crash is stale.
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
    if (!server_->listen(QString::fromStdString(socketPath_))) {
        LogLocator::get()->log(-1004, "The restore socket " + socketPath_ +
                                          " cannot be bound: " + server_->errorString().toStdString());
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this, onRestore] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, this, [peer, onRestore] {
                if (peer->readAll().startsWith("restore") && onRestore) onRestore();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::askToRestore() const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_));
    if (!socket.waitForConnected(kRestoreWaitMs)) return false;
    socket.write("restore\n");
    // True means that the request was written, not that the other window has appeared.
    bool sent = socket.waitForBytesWritten(kRestoreWaitMs);
    socket.disconnectFromServer();
    return sent;
}

}  // namespace orvik::zk7300::gui
