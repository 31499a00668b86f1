#pragma once
// One version of the POS's input file, and the input files that must not be handed
// over again. A file is known by its device and inode (a file renamed into place is
// another file); a rewrite in place changes its size or modification time.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>

struct InputFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};

    bool sameFile(const InputFileStamp& other) const { return device == other.device && inode == other.inode; }
    // The same file, unchanged.
    bool operator==(const InputFileStamp& other) const;

    // Empty when the file cannot be looked at.
    static std::optional<InputFileStamp> ofDescriptor(int fd);
    static std::optional<InputFileStamp> ofPath(const std::string& path);
};

// Input files whose bill was handed over and which could not be taken away (deleted or
// renamed), or which are too large to be a bill: such a file is not handed over again
// while the path names it unchanged, so a bill never becomes two receipts. Shared by
// the input-file channel (main thread) and its loaders (the bill worker).
class SpentInputFiles {
public:
    void add(const std::string& path, const InputFileStamp& stamp);
    // True while the path still names that file, unchanged; a file that is gone or
    // changed is forgotten.
    bool holds(const std::string& path);

private:
    std::mutex m_;
    std::map<std::string, InputFileStamp> files_;
};

// The process that holds a flock on the file (`device`, `inode`) as the kernel's list of
// locks tells it (/proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the
// device as hexadecimal major:minor); a waiter's line ("1: -> FLOCK ...") is passed by.
// Nothing when no line names the file or the text is no such list.
std::optional<pid_t> flockHolderIn(std::string_view locks, dev_t device, ino_t inode);

// Who holds the flock of that file, for a log line: "process 1234 (pos) of the account
// pos (uid 4343)"; "a process this system does not name" when the list names none.
std::string flockHolderText(dev_t device, ino_t inode);
