#pragma once
// What the start of either program prepares in the data folder before the model
// exists: the folder itself (--data, else EKASA_DATA_DIR, else the executable's),
// the settings read from its config.ini with the language, the folders the system writes into (mail, CHDU7300_FW, CERT), the default
// mail client, the CHDU firmware script, the site's start-up script, and the POS
// input file a previous run left behind. Failures are logged; none stops the start.
#include <chrono>
#include <string>

namespace orvik::zk7300::app {

// The data folder of the run: `dataFolder` (the --data value; made when missing, only
// inside a folder whose path passes the trust rule) or the default one. Sets the
// process's umask to 077 first: every file and folder the program makes is its user's
// alone. The folder is resolved once (trust::ReachedFolder) and its owner, its mode and
// the narrowing are judged and made on what that resolution reached; a name that then
// leads elsewhere is refused. Nothing is changed or written in the folder before its
// owner and its path have passed: empty when it is not a folder, belongs to another user, or its path does not
// pass the trust rule (foundation/TrustedPrograms.h: a link or a folder on the way that
// another account could turn or swap); the reason then goes to stderr and `refusal` (for
// a box) only. The program's own folder (no --data, no EKASA_DATA_DIR) is refused the
// same way while others may use it: it is never narrowed. A data folder of this user
// that group or others may use is narrowed to 0700 (logged; `narrowed` set).
std::string openDataFolder(const std::string& dataFolder, std::string* refusal = nullptr, bool* narrowed = nullptr);

// Why the start stops, told before the log of the run exists: on stderr, and as an
// error line (-1104) in the folder's errorLog.txt when that is the program's own file
// (foundation/OwnEntry.h) or can be made.
void tellStartRefusal(const std::string& folder, const std::string& text);

// config.ini of the folder read into the settings (defaults where it is missing), the
// folders the settings name judged (a folder whose way another account could turn is
// logged, -1104, with what to change), the stale POS input file deleted when configured
// and its folder passed, the language set. False when there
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
