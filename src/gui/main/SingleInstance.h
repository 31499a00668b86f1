#pragma once
// One windowed or windowless program per data folder: the flock of app's InstanceLock
// (so ekasa and ekasa-gui exclude each other) plus a local socket "ekasa.restore" in
// the data folder, user-only, on which a second start asks the running one to show
// its main window. Only the lock holder removes a stale socket and listens; it closes
// the socket as its stop begins, so a start during the stop is not told to switch to a
// program that is ending.
#include "app/InstanceLock.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace orvik::zk7300::gui {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const std::string& folder);
    ~SingleInstance() override;

    bool acquired() const { return lock_.acquired(); }
    const InstanceLock& lock() const { return lock_; }
    // Lock holder: listens for "restore" and calls the handler (main thread). False
    // (logged) when the socket cannot be bound; the lock still excludes.
    bool listen(std::function<void()> onRestore);
    // Lock holder, as its stop begins: the socket is closed and removed, so a start
    // made meanwhile finds no running program to restore and waits for the lock.
    void stopListening();
    // Second start: asks the holder to restore; false when nobody answered.
    bool askToRestore() const;

private:
    std::string socketPath_;
    InstanceLock lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace orvik::zk7300::gui
