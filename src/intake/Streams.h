#pragma once
// The exchange files that the POS and other client programs read: device and CHDU
// information, fiscal status, the error record of a failed bill, debug records and
// the receipt journal, each in its configured folder (read anew from the settings).
// The files the POS polls (info.txt, info.json, chduInfo.json, Fm_sts.bin, fmerr.bin)
// are written whole: the caller hands over the complete contents and the file is
// replaced through a temporary file and a rename (replaceFileWhole), so a reader sees
// the old or the new contents, never part of them; they are rewritten after every bill
// and at every start and are not synced (a power loss may bring older contents back).
// Debug records and the journal grow, so they stay appended streams, each written only
// into the program's own file (OwnFileStream): these folders are often shared with the
// POS's account, and nothing is written through a link or into another account's file.
// Every failure is reported: by an FmException with the file's code, or, for the
// journal, in the error log.
#include "foundation/FmException.h"
#include "foundation/OwnEntry.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

class Clock;

namespace orvik::zk7300::dal {

// debug_msg.txt (a line per window message) rotates at this size.
inline constexpr std::uint64_t kDebugMsgLimit = std::uint64_t{1} << 20;

class Streams {
public:
    // No access to a folder the program needs (a device error).
    class Error : public FmException {
    public:
        explicit Error(const std::string& message);
        ~Error() override;
    };

    // Waits between attempts go through this clock (the program clock by default).
    explicit Streams(Clock* clock = nullptr) : clock_(clock) {}

    // Every file in a folder a setting names is written only after that folder was
    // reached and judged (trust::ReachedFolder, FolderEnd::shared), and relative to the
    // folder reached, never by name after the check: one another account could turn
    // fails the write at once with the refusal, naming the folder and the setting; a
    // missing one fails it too (after the attempts below), naming its setting, and
    // nothing is written by its name.
    // "info.txt" in infoPath; up to 51 attempts 100 ms apart; -1105 / -1106. It,
    // "info.json" and "chduInfo.json" are made readable by the folder's group (0640, for
    // a POS account of that group) where infoPath is not the data folder.
    void writeInfoFull(std::string_view contents) const;
    void writeInfo(std::string_view contents) const;
    // "info.json" / "chduInfo.json" in infoPath; up to 51 attempts 50 ms apart; -1106.
    void writeInfoJson(std::string_view contents) const;
    void writeChduJson(std::string_view contents) const;
    // Whether the file (e.g. "info.json") is in infoPath.
    bool infoFileExists(const std::string& name) const;
    // The contents of that file in infoPath, as this program wrote it: nothing when it
    // is missing, unreadable, not this user's or root's regular file with one link (a
    // link is not followed, a pipe not waited on) or larger than `limit` bytes.
    std::optional<std::string> readInfoFile(const std::string& name, std::size_t limit) const;
    // "Fm_sts.bin" in infoPath, one attempt; -1108.
    void writeFmSts(std::string_view contents) const;
    // "fmerr.bin" in infoPath; when that fails, the record is appended (one write) to
    // "fmerr.bin" in the program folder; -1109 when both fail.
    void writeError(std::string_view contents) const;
    // "debug.txt" / "debug_msg.txt" in debugPath, appended, each record on a new
    // line (CR LF written first); -1107. Before a record could take the file past
    // its limit (debug.txt kLogFileLimit with a bill's room, debug_msg.txt
    // kDebugMsgLimit) it is rotated to "<name>.1" (rotateLogWhenFull; a failed
    // rotation is logged once). A file that is not the program's own (a link, another
    // user's, a second name of another file) is not written: -1107; so is one whose
    // folder is refused or missing (reached and judged as the information folder is).
    OwnFileStream debugStream() const;
    OwnFileStream debugMsgStream() const;
    // The journal (outPath), appended; made 0644 when missing (the POS may read it). A
    // journal that cannot be opened or is not the program's own is logged (-1104, with
    // the reason); the caller must still test the stream.
    OwnFileStream outputStream() const;
    // Start-up probe: outPath, infoPath, debugPath and inputPath must lie in existing
    // writable folders. Each is tried with a file made under a fresh name (never one
    // that is there already) and removed at once. Throws Streams::Error for the first
    // that does not pass.
    void checkDirectories() const;

    // The first doubled "/" is reduced to one, unless it starts the path.
    static std::string reduceDoubleSlash(std::string path);

private:
    void writeInfoFile(const std::string& name, std::string_view contents, int16_t code, const std::string& what,
                       std::chrono::milliseconds pause) const;
    Clock& clock() const;

    Clock* clock_;
};

}  // namespace orvik::zk7300::dal
