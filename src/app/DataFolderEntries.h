#pragma once
// What the program opens, creates or rotates in its data folder is its own (see
// foundation/OwnEntry.h): before the start uses the folder, the entries it writes are
// looked at where they lie. The folder may once have been open to another account,
// which could have left a link or a file of its own under one of these names to
// receive the logs, the raw bills, the POS's status files or the sales; such an entry
// stops the start, named with its reason, and nothing is written through it.
#include <string>
#include <vector>

namespace orvik::zk7300::app {

// Why each entry the program uses in `folder` that is there is not its own: the logs,
// the status and result files, the folders Sales, XML, ekasaOutbox, mail, CERT and
// CHDU7300_FW, the message socket QK7300W (a socket of this user's: one left by an
// earlier run is replaced), and sales.db with its -wal, -shm and -journal. Empty when all are (or
// are missing). Older log copies ("<log>.1") are only ever renamed onto, never
// written through, and are not looked at.
std::vector<std::string> foreignDataFolderEntries(const std::string& folder);

// The text the start is refused with, naming every such entry.
std::string foreignEntriesRefusal(const std::vector<std::string>& reasons);

}  // namespace orvik::zk7300::app
