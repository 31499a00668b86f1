#pragma once
// What the start of either program prepares in the data folder before the model
// exists: the folders the system writes into (mail, CHDU7300_FW, CERT), the default
// mail client, the CHDU firmware script, the site's start-up script, and the POS
// input file a previous run left behind. Failures are logged; none stops the start.
#include <chrono>
#include <string>

namespace orvik::zk7300::app {

// The folders, the mail client (delivery's prepareMailDelivery) and the firmware
// script, each only when missing.
void prepareProgramFolder(const std::string& folder);

// CHDU7300_FW/CHDU7300_FWUPD.bat: a POSIX sh script with the argument contract of the
// firmware update (1 port, 2 baud rate, 3 firmware file). Written when missing, never
// overwritten; true when the file exists afterwards.
bool writeFirmwareScript(const std::string& path);

// startApp.bat of the folder, run through /bin/sh with an argument vector, only when
// it is a regular file owned by this user or root and not writable by group or
// others; killed after `limit`. Its exit status (or why it was skipped) is logged.
void runStartScript(const std::string& folder, std::chrono::seconds limit = std::chrono::seconds(60));

// With GENERAL billDelete: the POS input file left from before is deleted, only when
// it is a regular file; the deletion is logged.
void deleteStaleInputFile(const std::string& path);

}  // namespace orvik::zk7300::app
