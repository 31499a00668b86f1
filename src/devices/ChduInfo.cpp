/*
 * Decodes the CHDU's fixed-layout information answer into an Info and writes it out as a text
 * report. The constructor does all the parsing by byte offset; the other methods only read the
 * members it filled. An answer that is too short is not reported as an error, so callers have to
 * ask isValid before relying on the members.
 */
#include "devices/ChduInfo.h"

#include "devices/detail/ChduBytes.h"
#include "foundation/Utils.h"
#include "foundation/CodePage.h"

#include <cstdio>

namespace CHDU {

Info::Info() = default;

namespace {

// On failure value may hold the digits read before the bad one, so use it only after true. There
// is no overflow check; the callers here pass at most four characters.
bool readDigits(std::string_view s, int& value) {
    value = 0;
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

Info::Info(const std::string& a) {
    // The basic block is 63 bytes: 1 + 16 + 8 + 8 + 6 + 12 + 12.
    if (a.size() < 63) return;
    std::string_view v(a);
    state = a[0];
    serialNumber = detail::cutAtZero(v.substr(1, 16));
    capacity = fromBigEndian64(v.substr(17, 8));
    freeCapacity = fromBigEndian64(v.substr(25, 8));
    chduVersion = detail::cutAtZero(v.substr(33, 6));
    model = detail::cutAtZero(v.substr(39, 12));
    lastReceipt = detail::cutAtZero(v.substr(51, 12));
    // The extended block starts at 63 and is taken only when at least one byte of the processor
    // version at 97 is there; substr shortens that last field if fewer than 16 follow.
    if (a.size() > 97) {
        processorVersion = detail::cutAtZero(v.substr(97, 16));
        offlineCount = static_cast<int32_t>(fromBigEndian32(v.substr(93, 4)));
        // A date that does not read leaves the members that did not read at 0.
        int year, month, day;
        if (readDigits(v.substr(63, 4), year)) {
            // tm counts years from 1900 and months from 0: "20240315" gives 124, 2 and 15.
            lastProcessDate.tm_year = year - 1900;
            if (readDigits(v.substr(67, 2), month) && month >= 1 && month <= 12) {
                lastProcessDate.tm_mon = month - 1;
                if (readDigits(v.substr(69, 2), day) && day >= 1 && day <= 31) lastProcessDate.tm_mday = day;
            }
        }
        lastErrorReceipt = std::string(v.substr(71, 22));
    }
}

bool Info::isValid() const {
    return !model.empty() && !serialNumber.empty() && !chduVersion.empty() && !lastReceipt.empty();
}

// The field is stored with its zero bytes, so a non-empty string of zeros still means no receipt.
bool Info::hasLastErrorReceipt() const {
    for (char c : lastErrorReceipt)
        if (c != '\0') return true;
    return false;
}

std::string Info::serialNumberText() const {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes from 0x80 up do not give a negative index into hex.
    for (unsigned char c : serialNumber) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::ostream& writeInfoReport(std::ostream& out, const Info& info) {
    static const char* hex = "0123456789ABCDEF";
    static const std::string freeLabel = utf8ToCp1250("Voľná kapacita:\t");
    out << "Model:\t\t" << info.model << "\r\nSerial number:\t";
    for (std::size_t i = 0; i < info.serialNumber.size(); ++i) {
        // A dash before every fourth byte but the first: 16 bytes print as four groups of eight
        // digits.
        if (i > 0 && i % 4 == 0) out << '-';
        unsigned char c = static_cast<unsigned char>(info.serialNumber[i]);
        out << hex[c >> 4] << hex[c & 15];
    }
    out << "\r\n";
    out << "Verzia CHDU:\t" << info.chduVersion << "\r\n";
    out << "Verzia uProc:\t" << info.processorVersion << "\r\n";
    out << "Kapacita:\t" << std::to_string(info.capacity / 1024) << " KB\r\n";
    out << freeLabel << std::to_string(info.freeCapacity / 1024) << " KB\r\n\n";
    out << "Last receipt:\t" << info.lastReceipt << "\r\n";
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", info.lastProcessDate.tm_year + 1900,
                  info.lastProcessDate.tm_mon + 1, info.lastProcessDate.tm_mday);
    out << "Last Process Date:\t" << date << "\r\n";
    out << "Offline Count:\t" << std::to_string(info.offlineCount) << "\r\n";
    out << "Last Error Receipt:\t";
    if (!info.lastErrorReceipt.empty() && info.lastErrorReceipt[0] != '\0') out << info.lastErrorReceipt;
    return out;
}

}  // namespace CHDU
