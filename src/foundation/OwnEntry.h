#pragma once
// The entries the program keeps in its data folder (logs, status files, the sales
// database, the exchange folders) are its own: a regular file with one link or a real
// folder, of this account, that group and others cannot write. Anything else may have
// been left by another account that could write into the folder once, and writing to
// it would write where that account chose; such an entry is named with its reason and
// never opened for writing. Links are never followed.
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

enum class OwnKind { file, folder };

// Why the entry that `st` describes (from lstat or fstat) is not the program's own of
// that kind; empty when it is. The reason begins with `path`.
std::string foreignEntryReason(const std::string& path, const struct stat& st, OwnKind kind);

// The same for the entry at `path`, not following a link; empty when it is the
// program's own or missing.
std::string foreignEntryReason(const std::string& path, OwnKind kind);

// Opens the file never through a link (O_NOFOLLOW; with O_CREAT in `flags` it is made
// with `mode` when missing) and hands out the descriptor only when the file opened is
// the program's own; otherwise -1, with the reason in `why`.
int openOwnFile(const std::string& path, int flags, mode_t mode, std::string* why = nullptr);

// The folder made (0700) when missing; true when the entry is then the program's own
// folder, else false with the reason in `why`.
bool makeOwnFolder(const std::string& path, std::string* why = nullptr);

// The permission bits as the texts show them ("0644").
std::string modeText(mode_t mode);
