#pragma once
// The SendingCount of each offline record whose last sending the service may hold
// without its answer having come (cut, timed out, or the program stopped meanwhile),
// kept in a file of the data folder. The count is written before the sending goes out
// and dropped once the record is registered or refused, so the next sending of that
// record counts on from it, also after a restart or a kill: the service never sees a
// SendingCount of one record twice.
//
// The file: a line "EKASA-SENDINGS 1", then one line "<count> <record name>" per
// record; replaced whole (written, synced, renamed, the folder synced).
//
// A damaged file vouches only for the records of its whole lines before the damage
// whose names the rest does not hold: any other record may have had its count in the
// damaged rest, so it is not sent (told in the log) until the file is mended. The
// damaged rest is written back as it was whenever the file is replaced, so no count
// it may hold is lost.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::zk7300::bll {

// A damaged file.
constexpr int16_t kDamagedSendingsFile = -1019;

using SendingCounts = std::map<std::string, int32_t>;

std::string encodeSendingCounts(const SendingCounts& counts);
// FmException kDamagedSendingsFile for bytes that are not such a file; `complete`
// (when given) receives the counts read before the damage, and `damageAt` (when given)
// where the damaged rest begins (the start of the first line not read; the size of
// the bytes when they are whole).
SendingCounts decodeSendingCounts(std::string_view bytes, SendingCounts* complete = nullptr,
                                  std::size_t* damageAt = nullptr);
// Whether a record name can be kept in the file (printable, no space, not empty).
bool isKeepableRecordName(std::string_view name);

class UnansweredSendings {
public:
    explicit UnansweredSendings(std::filesystem::path file) : file_(std::move(file)) {}

    // The count kept for the record (0: none). std::runtime_error (no FmException: not
    // the record's fault) when the file is there and cannot be read, or is damaged and
    // does not vouch for the record: it may hold this record's count.
    int32_t count(const std::string& name) const;
    // Keeps the count for the record (0 drops it); a damaged file's rest stays as it
    // was. False, logged, when the file could not be read or replaced or the name
    // cannot be kept: the caller keeps it for this run.
    bool keep(const std::string& name, int32_t count) const;

    static const char* const kFileName;  // in the data folder

private:
    // What the file holds: the counts of its whole lines and the damaged rest (empty
    // when whole; the line where the damage begins named for the log).
    struct Contents {
        SendingCounts counts;
        bool damaged = false;
        std::string rest;
        std::size_t damagedLine = 0;
    };
    // Nothing when the file is there and cannot be read (logged); no file: no counts.
    std::optional<Contents> read() const;

    std::filesystem::path file_;
};

}  // namespace orvik::zk7300::bll
