#pragma once
// The SendingCount of each offline record whose last sending the service may hold
// without its answer having come (cut, timed out, or the program stopped meanwhile),
// kept in a file of the data folder. The count is written before the sending goes out
// and dropped once the record is registered or refused, so the next sending of that
// record counts on from it, also after a restart or a kill: the service never sees a
// SendingCount of one record twice.
//
// The file: a line "EKASA-SENDINGS 2 <mark> <lines> <check>", then one line
// "<count> <record name> <check>" per record; replaced whole (written, synced, renamed,
// the folder synced). The mark is the highest count the file ever kept ("-" when not
// known), never lowered; <lines> counts the lines after the first, so a line lost whole
// is seen; each line's check (16 hexadecimal digits of FNV-1a over the line before it)
// tells a damaged line from a good one, also damage that keeps a line's shape. A first
// line "EKASA-SENDINGS 2 <mark>" without a check is a mark a person set (it counts no
// lines, so the file vouches for its good lines alone). Files of the earlier form
// ("EKASA-SENDINGS 1", lines without checks)
// are still read: their whole lines before any damage count, and they are written in
// the new form at the next replacement.
//
// A damaged file vouches for the records of its good lines. Any other record may have
// had its count on a damaged line: it counts on past the mark, which no count the file
// kept exceeds; where the mark is not known either, it is not sent until the mark is
// set, and the log names at once every waiting record the file cannot vouch for. The
// damaged lines are written back as they were whenever the file is replaced.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::zk7300::bll {

// A damaged file.
constexpr int16_t kDamagedSendingsFile = -1019;

using SendingCounts = std::map<std::string, int32_t>;

// What a sendings file holds, read line by line.
struct SendingsFile {
    SendingCounts counts;                // the records of the good lines
    std::optional<int32_t> mark;         // the highest count ever kept; nothing: not known
    std::vector<std::string> damaged;    // the lines it cannot vouch for, as they were (no LF)
    std::vector<std::size_t> damagedAt;  // their line numbers (the first line is 1)
    bool linesLost = false;              // not the lines the first line counts (or it counts none)
    bool whole() const { return damaged.empty() && !linesLost && mark.has_value(); }
};

// Any bytes read as some file: what is not a good line is a damaged one (an earlier
// form's lines from the first damage on, and those its rest names again).
SendingsFile decodeSendingsFile(std::string_view bytes);
// The file in the current form: its good lines with their checks (the mark raised to
// its highest count), then its damaged lines as they were (lost lines by a line that
// stands for them, so the file stays one that cannot vouch for every record).
std::string encodeSendingsFile(const SendingsFile& file);
// The file of those counts alone, whole (the mark their highest count).
std::string encodeSendingCounts(const SendingCounts& counts);
// The counts of a whole file; FmException kDamagedSendingsFile for any other bytes.
SendingCounts decodeSendingCounts(std::string_view bytes);
// Whether a record name can be kept in the file (printable, no space, not empty).
bool isKeepableRecordName(std::string_view name);

class UnansweredSendings {
public:
    // `waiting`, when given, lists the records waiting to be sent, each of which a
    // damaged file is asked about: the log names at once every one it cannot vouch for.
    explicit UnansweredSendings(std::filesystem::path file,
                                std::function<std::vector<std::string>()> waiting = {})
        : file_(std::move(file)), waiting_(std::move(waiting)) {}

    // The count the next sending of the record counts on from (0: none kept): its good
    // line's, or in a damaged file the mark. std::runtime_error (no FmException: not
    // the record's fault) when the file is there and cannot be read, or is damaged,
    // does not vouch for the record and knows no mark: it may hold this record's count.
    int32_t count(const std::string& name) const;
    // Keeps the count for the record (0 drops it; the mark never falls); a damaged
    // file's damaged lines stay as they were. False, logged, when the file could not be
    // read or replaced or the name cannot be kept: the caller keeps it for this run.
    bool keep(const std::string& name, int32_t count) const;

    static const char* const kFileName;  // in the data folder

private:
    // Nothing when the file is there and cannot be read (logged); no file: none kept.
    std::optional<SendingsFile> read() const;
    // The damage and what it means for the waiting records, named at once (logged).
    std::string damageText(const SendingsFile& contents, const std::string& asked) const;

    std::filesystem::path file_;
    std::function<std::vector<std::string>()> waiting_;
};

}  // namespace orvik::zk7300::bll
