#pragma once
// The address the listener caption shows: the first IPv4 address of this computer
// that is not a loopback address, else 127.0.0.1.
#include <string>

namespace orvik::zk7300::gui {

std::string localIpAddress();

}  // namespace orvik::zk7300::gui
