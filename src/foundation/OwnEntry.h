#pragma once
// The entries the program keeps in its data folder (logs, status files, the sales
// database, the exchange folders) are its own: a regular file with one link or a real
// folder, of this account, that group and others cannot write. Anything else may have
// been left by another account that could write into the folder once, and writing to
// it would write where that account chose; such an entry is named with its reason and
// never opened for writing. Links are never followed.
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

// A socket is one the program bound on an earlier run and replaces; only its kind and
// owner matter, never its mode.
enum class OwnKind { file, folder, socket };

// Why the entry that `st` describes (from lstat or fstat) is not the program's own of
// that kind; empty when it is. The reason begins with `path`.
std::string foreignEntryReason(const std::string& path, const struct stat& st, OwnKind kind);

// The same for the entry at `path`, not following a link; empty when it is the
// program's own or missing.
std::string foreignEntryReason(const std::string& path, OwnKind kind);

// Opens the file never through a link (O_NOFOLLOW; with O_CREAT in `flags` it is made
// with `mode` when missing, never writable by group or others) and hands out the
// descriptor only when the file opened is the program's own; otherwise -1, with the
// reason in `why`. O_TRUNC cuts the file only once it is known to be the program's own.
int openOwnFile(const std::string& path, int flags, mode_t mode, std::string* why = nullptr);
// The same for the file `name` in a folder reached before (its descriptor, e.g. an
// O_PATH one of trust::ReachedFolder): opened relative to it, so it is in that folder
// whatever the folder's name leads to meanwhile. `folder` names it in the reasons.
int openOwnFileIn(int folderFd, const std::string& folder, const std::string& name, int flags, mode_t mode,
                  std::string* why = nullptr);

// Whose file a reader takes: the program's own (this account's or root's), or one a POS
// wrote for the program (the input file, the bill files of the prefix mode), which may
// also belong to another account of the group that owns the file's folder.
enum class ReadFrom { program, pos };

// Opens the file for reading, never through a link and never waiting on a FIFO, and
// hands out the descriptor (blocking again) only when it is a regular file with one
// link whose owner `from` allows: another name of a file elsewhere, a device or a
// pipe left under the name is not read. -1 otherwise, with the reason in `why` ("it is
// a link", without the path); a missing file leaves `why` empty (errno ENOENT).
int openReadFile(const std::string& path, std::string* why = nullptr, ReadFrom from = ReadFrom::program);
// The same for the file `name` in a folder reached before (its descriptor): opened
// relative to it; with ReadFrom::pos the group is that folder's.
int openReadFileIn(int folderFd, const std::string& name, std::string* why = nullptr,
                   ReadFrom from = ReadFrom::program);

// The whole file, read only through openReadFile (the program's own) and at most
// `limit` bytes: a file another account left under the name is not taken. Nothing,
// with the reason in `why`, when it cannot be read; a missing file leaves `why` empty.
std::optional<std::string> readOwnFile(const std::string& path, std::size_t limit, std::string* why = nullptr);

// An output stream that writes through a descriptor openOwnFile handed out, so what is
// written lands in the file that was checked, not in whatever holds the name later.
// Not open (`!stream`) when openOwnFile refused the file; a failed write or close sets
// the stream's failbit.
class OwnFileStream : public std::ostream {
public:
    OwnFileStream(const std::string& path, int flags, mode_t mode, std::string* why = nullptr);
    // The file `name` in a folder reached before (openOwnFileIn).
    OwnFileStream(int folderFd, const std::string& folder, const std::string& name, int flags, mode_t mode,
                  std::string* why = nullptr);
    OwnFileStream(OwnFileStream&& other) noexcept;
    OwnFileStream& operator=(OwnFileStream&&) = delete;
    ~OwnFileStream() override;

    bool is_open() const;
    // Writes what is buffered and closes the file.
    void close();

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
};

// The folder made (0700) when missing; true when the entry is then the program's own
// folder, else false with the reason in `why`.
bool makeOwnFolder(const std::string& path, std::string* why = nullptr);

// The permission bits as the texts show them ("0644").
std::string modeText(mode_t mode);
