#pragma once
// What the start of either program prepares in the data folder before the model
// exists: the folder itself (--data, else EKASA_DATA_DIR, else the executable's),
// the settings read from its config.ini with the language, the folders the system writes into (mail, CHDU7300_FW, CERT), the default
// mail client, the CHDU firmware script, the site's start-up script, and the POS
// input file a previous run left behind. Failures are logged; none stops the start.
#include <chrono>
#include <string>

namespace orvik::zk7300::app {

// The data folder of the run: `dataFolder` (the --data value; made when missing) or
// the default one. Sets the process's umask to 077 first: every file and folder the
// program makes is its user's alone. A folder of this user that group or others may
// use is narrowed to 0700 (logged). Empty when it is not a folder (the reason on
// stderr) or belongs to another user: then the reason is told as tellStartRefusal
// does and put in `refusal` for a box. Empty too when its path does not pass the trust
// rule (foundation/TrustedPrograms.h: a link or a folder on the way that another
// account could turn or swap): the reason on stderr and in `refusal`.
std::string openDataFolder(const std::string& dataFolder, std::string* refusal = nullptr);

// Why the start stops, told before the log of the run exists: on stderr, and as an
// error line (-1104) in the folder's errorLog.txt when that is the program's own file
// (foundation/OwnEntry.h) or can be made.
void tellStartRefusal(const std::string& folder, const std::string& text);

// config.ini of the folder read into the settings (defaults where it is missing), the
// stale POS input file deleted when configured, the language set. False when there
// was no config.ini to read or it could not be read (AppConfig::readFailure, logged).
bool loadProgramSettings(const std::string& folder);

// The folders, the mail client (delivery's prepareMailDelivery) and the firmware
// script, each only when missing.
void prepareProgramFolder(const std::string& folder);

// CHDU7300_FW/CHDU7300_FWUPD.bat: a POSIX sh script with the argument contract of the
// firmware update (1 port, 2 baud rate, 3 firmware file). Written when missing (made
// new, never through a link, mode 0700), never overwritten; true when the file exists
// afterwards.
bool writeFirmwareScript(const std::string& path);

// startApp.bat of the folder, run by /bin/sh from its checked descriptor, only when it
// and the folders up to the root pass the trust rule (foundation/TrustedPrograms.h);
// killed after `limit`. Its exit status is logged. A script the rule refuses is an
// error line (-999), and the reason is returned for the windowed program's box;
// otherwise empty.
std::string runStartScript(const std::string& folder, std::chrono::seconds limit = std::chrono::seconds(60));

// With GENERAL billDelete: the POS input file left from before is deleted, only when
// it is a regular file; the deletion is logged.
void deleteStaleInputFile(const std::string& path);

}  // namespace orvik::zk7300::app
