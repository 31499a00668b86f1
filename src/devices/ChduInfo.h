#pragma once
// The CHDU information record: the parsed answer of the information command.
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

namespace CHDU {

struct Info {
    Info();
    // Parsed from the answer's data (CRC already taken); fewer than 63 bytes give the
    // default record, which is not valid. Never fails.
    explicit Info(const std::string& answer);

    bool isValid() const;
    bool hasLastErrorReceipt() const;
    // Lowercase hex, two digits per byte.
    std::string serialNumberText() const;

    std::string model;
    uint64_t capacity = 0;
    uint64_t freeCapacity = 0;
    int32_t offlineCount = 0;
    std::string serialNumber;
    std::string chduVersion;
    std::string lastReceipt;
    std::string processorVersion;
    char state = 0;
    std::tm lastProcessDate{};
    std::string lastErrorReceipt;
};

// The information report (CP1250 text, CR LF lines).
std::ostream& writeInfoReport(std::ostream& out, const Info& info);

}  // namespace CHDU
