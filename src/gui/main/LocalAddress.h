#pragma once
// The address the listener captions show.
#include <string>

class TcpListenerConfig;

namespace orvik::zk7300::gui {

// The first IPv4 address of this computer that is not a loopback address, else
// 127.0.0.1.
std::string localIpAddress();

// The address the TCP listener of these settings really listens on: 127.0.0.1 when
// it binds the loopback address only, else this computer's address.
std::string listenAddress(const TcpListenerConfig& config);

}  // namespace orvik::zk7300::gui
