#pragma once
// What the settings pages use outside the window; every member may be empty.
#include <QDate>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace orvik::zk7300::gui {

struct SettingsPageServices {
    // pavrix.ini into the QR settings and back (the QR module's loadConfig and
    // saveConfig); empty: nothing read, nothing written.
    std::function<bool()> loadQrConfig;
    std::function<bool()> saveQrConfig;
    // The machine's serial ports, sorted.
    std::function<std::vector<std::string>()> serialPorts;
    // The computer's own address (the main window's watcher); may be empty.
    std::function<QString()> localAddress;
    // Today, for a rounding date never set; default: the system date.
    std::function<QDate()> today;
};

}  // namespace orvik::zk7300::gui
