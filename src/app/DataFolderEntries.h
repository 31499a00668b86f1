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
// CHDU7300_FW, the message socket under the name it is bound by (messageSocketName; a
// socket of this user's: one left by an earlier run is replaced), and sales.db with its
// -wal, -shm and -journal. Empty when all are (or
// are missing). An entry of this user that only its group can write, where that group
// is the user's own private group (an installation made under umask 002), is no reason:
// it is narrowed after the check; one whose group has other members is named with the
// group. Older log copies ("<log>.1") are only ever renamed onto, never
// written through, and are not looked at.
std::vector<std::string> foreignDataFolderEntries(const std::string& folder);

// The name the message socket is bound by in the folder: MESSAGES idMessage of its
// config.ini (read as the program's own file), QK7300W when none is set or it names no
// single file.
std::string messageSocketName(const std::string& folder);

// After a refusal for the entries of that list: a mark of the program's own in the
// folder, so that the next start that passes begins every entry anew (see
// narrowDataFolderEntries), whatever was done to them in between: a new mode keeps
// every descriptor opened before.
void recordEntriesRefusal(const std::string& folder);

// After the check passed: every entry of that list that group or others may use is
// made its owner's alone (logged by name), a folder by its mode (0700), a file and the
// sales database by a new file of mode 0600 that takes its name, with what the old one
// held: a descriptor opened before, while others could, reaches nothing written later.
// `renewAll` (the data folder itself was open to others), or an earlier start refused
// the entries (recordEntriesRefusal; the mark goes once the database is begun anew):
// every file of the list and the database are begun anew so. The outbox's spare is
// removed when it or its folder was open to others (the next entry is then a new
// file), and an outbox file others could read is begun anew. The lines go to the
// console and errorLog.txt.
void narrowDataFolderEntries(const std::string& folder, bool renewAll);

// The text the start is refused with, naming every such entry.
std::string foreignEntriesRefusal(const std::vector<std::string>& reasons);

}  // namespace orvik::zk7300::app
