/*
 * Finds the address to show for the TCP listener, asking the system anew at each lookup.
 */
#include "gui/main/LocalAddress.h"

#include "config/PrinterConfig.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace orvik::zk7300::gui {

std::string localIpAddress() {
    // With several adapters, the order in which Qt lists them decides.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString().toStdString();
    return "127.0.0.1";
}

std::string listenAddress(const TcpListenerConfig& config) {
    return config.bindsEveryAddress() ? localIpAddress() : std::string("127.0.0.1");
}

}  // namespace orvik::zk7300::gui
