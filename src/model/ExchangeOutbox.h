#pragma once
// One eKasa exchange as the CHDU stores it (the frames' command, number and time, the
// request and answer XML), and the outbox that keeps such exchanges on disk when the
// CHDU refused them and the operator gave up: a receipt the service has registered
// must reach the CHDU, so it waits in the data folder (one file each, written
// atomically) and is stored before any new receipt, at the next start or reconnect.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::zk7300::bll {

struct ExchangeRecord {
    std::string command;  // "XO", "XL", "Xw", "XW", "XN" or "XE"
    uint32_t number = 0;
    std::tm time{};  // local time of the frames
    std::string request;
    std::string answer;
    bool withAnswer = false;  // the answer frame follows the request frame
};

// A damaged outbox file.
constexpr int16_t kDamagedOutboxEntry = -1280;

// The file form: a line "EKASA-EXCHANGE 1", then lines "command XO", "number 123",
// "time YYYYMMDDhhmmss", "answer 0|1", "request <bytes>" and "response <bytes>", each
// length line followed by exactly that many bytes and LF.
std::string encodeExchange(const ExchangeRecord& record);
// FmException kDamagedOutboxEntry for anything else.
ExchangeRecord decodeExchange(std::string_view text);

class ExchangeOutbox {
public:
    // The folder is made on the first keep.
    explicit ExchangeOutbox(std::filesystem::path folder);

    // Written to a temporary file, synced and renamed into place; FmException
    // kDamagedOutboxEntry naming the file when it cannot be written.
    void keep(const ExchangeRecord& record);
    // The kept files, oldest first.
    std::vector<std::filesystem::path> entries() const;
    bool empty() const { return entries().empty(); }

    // Hands each kept exchange, oldest first, to `store` (true: the CHDU took it) and
    // removes it once taken; stops at the first refused. A damaged file is renamed to
    // "<name>.damaged" (kept for a person to look at), logged and skipped. Returns
    // how many remain.
    std::size_t flush(const std::function<bool(const ExchangeRecord&)>& store);

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace orvik::zk7300::bll
