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
// (when given) receives the counts read before the damage.
SendingCounts decodeSendingCounts(std::string_view bytes, SendingCounts* complete = nullptr);
// Whether a record name can be kept in the file (printable, no space, not empty).
bool isKeepableRecordName(std::string_view name);

class UnansweredSendings {
public:
    explicit UnansweredSendings(std::filesystem::path file) : file_(std::move(file)) {}

    // The count kept for the record (0: none). A damaged file gives what reads before
    // the damage, logged. std::runtime_error (no FmException: not the record's fault)
    // when the file is there and cannot be read: it may hold this record's count.
    int32_t count(const std::string& name) const;
    // Keeps the count for the record (0 drops it). False, logged, when the file could
    // not be read or replaced or the name cannot be kept: the caller keeps it for this run.
    bool keep(const std::string& name, int32_t count) const;

    static const char* const kFileName;  // in the data folder

private:
    // Nothing when the file is there and cannot be read (logged); no file: no counts.
    std::optional<SendingCounts> read() const;

    std::filesystem::path file_;
};

}  // namespace orvik::zk7300::bll
