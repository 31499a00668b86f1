#pragma once
// Two tools of the settings window that act outside the program: the mail-server test
// with the values on the page, and the start of the CHDU firmware update script.
//
// The mail test works on a copy of the e-mail settings: nothing it is given reaches
// the settings in memory or config.ini. The firmware update stops with a box at the
// first thing that is missing (folder, script, firmware file, printer status text, a
// port the machine has) and hands the script exactly three arguments through /bin/sh,
// with the firmware folder as the child's working folder; the program's own working
// folder never changes. The script, the flasher beside it and their folders must pass
// the trust rule (foundation/TrustedPrograms.h), and the shell reads the script from
// the descriptor that was checked. Main thread (the boxes go through Dialogs).
#include "config/Configuration.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvik::zk7300::dal {
class IEmail;
}

namespace orvik::zk7300::gui {

// The sender the test uses; empty: delivery's SMTP sender.
using EmailFactory = std::function<std::unique_ptr<dal::IEmail>(const EmailSettings&)>;
// Tests the connection with the settings and says how it went in a box
// ("Connection to mail server OK." or "... FAILED."). The result of the test.
bool testMailServer(const EmailSettings& settings, const EmailFactory& makeSender = {});

inline constexpr const char* kFirmwareFolder = "CHDU7300_FW";
inline constexpr const char* kFirmwareScript = "CHDU7300_FWUPD.bat";
// The flasher the script runs from its folder.
inline constexpr const char* kFirmwareFlasher = "CHDU7300_fwupd";

struct FirmwareUpdateRequest {
    std::string programFolder;
    std::string comPort;  // PRINTER comPort
    int baud = 0;         // PRINTER baud
    std::string firmwareFile;
};

// What the update uses outside itself; every member may be replaced in tests.
struct FirmwareUpdatePorts {
    // The printer's status code (13: ready); may throw.
    std::function<int()> prepareChdu;
    // Frees the printer's port for the script; errors are ignored.
    std::function<void()> disconnectPrinter;
    // The machine's serial ports; empty: listSerialPorts.
    std::function<std::vector<std::string>()> serialPorts;
    // Starts the program detached with the arguments in the working folder of the
    // child; true when it started. Empty: QProcess::startDetached.
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder)>
        startDetached;
};

enum class FirmwareUpdateResult {
    Started,
    NoFolder,
    NoScript,
    UntrustedScript,
    NoFirmwareFile,
    UnknownPort,
    NoStatusText,
    Declined,
    NotStarted,
};

// The firmware update: checks, printer question, printer link closed, script started.
FirmwareUpdateResult runFirmwareUpdate(const FirmwareUpdateRequest& request, const FirmwareUpdatePorts& ports);

}  // namespace orvik::zk7300::gui
