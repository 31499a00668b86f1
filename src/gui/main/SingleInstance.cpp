#include "gui/main/SingleInstance.h"

#include "foundation/Log.h"

#include <QElapsedTimer>
#include <QThread>
#include <QLocalServer>
#include <QLocalSocket>

#include <filesystem>

namespace orvik::zk7300::gui {

namespace {
constexpr int kRestoreWaitMs = 2000;
// How long a refused start waits for a holder that is still starting to listen.
constexpr int kStartingHolderWaitMs = 15000;
}

SingleInstance::SingleInstance(const std::string& folder)
    : socketPath_((std::filesystem::path(folder) / "ekasa.restore").string()), lock_(folder) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(std::function<void()> onRestore) {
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

void SingleInstance::stopListening() {
    if (!server_) return;
    server_->close();
    server_.reset();
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
}

bool SingleInstance::askToRestore() const {
    // The holder may still be starting, its socket not yet listening (or a crashed
    // holder's file not yet replaced): asked again until the wait is over.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(socketPath_));
        if (socket.waitForConnected(kRestoreWaitMs)) {
            socket.write("restore\n");
            const bool sent = socket.waitForBytesWritten(kRestoreWaitMs);
            socket.disconnectFromServer();
            return sent;
        }
        if (waited.elapsed() >= kStartingHolderWaitMs) return false;
        QThread::msleep(100);
    }
}

}  // namespace orvik::zk7300::gui
