#pragma once
// Whole-file replacement for files that are rewritten often and need not survive a
// power loss (the POS's exchange files): written to a temporary file in the same
// folder and renamed into place like writeFileAtomic (Files.h), so a reader never sees
// a partial file, but nothing is synced: after a crash the previous contents may come
// back. False on any failure; the old file is then untouched and no temporary stays.
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

bool replaceFileWhole(const std::string& path, std::string_view bytes);

// The same for a file another account of `group` reads (the POS's results in a folder
// shared with it): the new file is that group's and readable by it (0640), by no one
// else; where this process cannot give it that group, it is its owner's alone (0600).
bool replaceFileWholeForGroup(const std::string& path, std::string_view bytes, gid_t group);

// The same for the file `name` (no "/" in it) in a folder reached before (its
// descriptor, e.g. an O_PATH one of trust::ReachedFolder): the temporary file, the
// rename and the hold are relative to that folder, so the file lands there whatever
// the folder's name leads to meanwhile. With `group`, as replaceFileWholeForGroup.
bool replaceFileWholeIn(int folderFd, const std::string& name, std::string_view bytes,
                        std::optional<gid_t> group = std::nullopt);

// The file's bytes written over in place (from offset 0, then cut to their length),
// creating it when it is missing; nothing synced; only a file that is the program's
// own (foundation/OwnEntry.h) is written over. For a file whose reader must learn
// something even when no replacement can be made (a full disk has no room for the
// temporary file, while the old file's blocks take the new bytes): a reader may then
// see it half written, so it is the fallback, never the way. False on any failure.
bool writeFileInPlace(const std::string& path, std::string_view bytes);
// The same for the file `name` in a folder reached before (its descriptor).
bool writeFileInPlaceIn(int folderFd, const std::string& name, std::string_view bytes);

// All of `bytes` written at offset `at` (a short write goes on, EINTR is retried);
// false on any failure.
bool writeAllAt(int fd, std::string_view bytes, off_t at);

// Makes the folder's entries (a new name, a rename, a removal) durable: false when the
// folder cannot be opened or synced; a file system that cannot sync folders counts as
// synced.
bool syncFolder(const std::string& folder);

// Holds the entry at `path` only to keep its storage over a rename or a removal: the
// entry itself (O_PATH, no link followed), so nothing is opened for reading, neither a
// pipe nor a file a link there leads to; -1 when there is nothing to hold.
// The descriptor goes to closeInBackground once the name is gone.
int openToHold(const std::string& path);

// Closes the descriptor on a background thread. A file replaced or removed while a
// descriptor of it is open keeps its storage until that descriptor closes; freeing it
// can wait for the disk (a file system that discards freed blocks does so then), and
// that wait then falls on the background thread instead of the caller's. Never blocks
// the caller on the disk; a negative descriptor is ignored.
void closeInBackground(int fd);
