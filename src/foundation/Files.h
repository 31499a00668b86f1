#pragma once
// The program folder and small file-system helpers. Paths are byte strings joined
// with "/"; nothing here throws.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folder that holds config.ini, the logs, language files, certificates, the
// database and the exchange files, without a trailing "/": the folder given to
// setApplicationDirectory (the --data option), else the environment variable
// EKASA_DATA_DIR when set and not empty, else the executable's folder. The result is
// absolute and lexically normal.
std::string applicationDirectory();
// Overrides the program folder for the rest of the run; an empty text removes the
// override. A relative folder is taken against the current folder at this call.
void setApplicationDirectory(const std::string& dir);

// True when the path can be examined and is a folder (symbolic links followed).
bool isDirectory(const std::string& path);
// Creates that one folder; false when it exists already or its parent is missing.
bool createDirectory(const std::string& path);
// isDirectory, else createDirectory.
bool ensureDirectory(const std::string& path);
// True when a file or folder exists at the path.
bool fileExists(const std::string& path);

// A file of this user that group or others may use is narrowed to 0600 (the
// settings files hold passwords, and the file's mode is their protection). The mode
// it had when it was narrowed (logged, naming the file); nothing when it was private
// already, is missing, is no regular file or belongs to another user. A symbolic link
// is not followed.
// `logged` false: nothing is logged (files inside a folder whose narrowing was logged).
std::optional<unsigned> narrowToOwner(const std::string& path, bool logged = true);
// The same for a folder of this user: narrowed to 0700; a link is not followed.
std::optional<unsigned> narrowFolderToOwner(const std::string& path, bool logged = true);

// The entry names of a folder in the order the file system gives them ("." and ".."
// included). With a prefix or suffix given, only names that begin with the prefix and
// end with the suffix (byte-wise, case-sensitive); empty filters match every name. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> listFiles(const std::string& folder, std::string_view suffix, std::string_view prefix);

// The part after the last "/"; empty for a path without "/".
std::string extractFileName(std::string_view path);
// An existing folder is returned whole; otherwise the part before the last "/"; a path
// without "/" is returned whole.
std::string extractDirectory(std::string_view path);

// Replaces the file at `path` so that a reader or a crash sees either the old or the
// whole new contents: a temporary file in the same folder is written, synced and
// renamed over the path, then the folder is synced. `mode`, when given, is the exact
// permission of the file (0600 for files holding secrets); without it an existing
// file keeps its owner's permissions (group and others get none) and a new one gets
// 0666 less the umask. False on any
// failure, in which case the old file is untouched and no temporary stays.
bool writeFileAtomic(const std::string& path, std::string_view bytes, std::optional<unsigned> mode = std::nullopt);
