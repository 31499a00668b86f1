// CHDU answers as the model uses them: the last receipt of the information record and
// of the month record into the receipt number, a stored document into the journal's
// copy text, and a state text into the status text and its packed form for client
// applications. The numbering gives a number after the CHDU's (never 0) or refuses
// with the system's error; the other readers never fail.
#include "devices/ChduInfo.h"
#include "foundation/FmException.h"
#include "model/answers/ClientMessages.h"
#include "model/bills/ReceiptCopy.h"
#include "model/registration/ReceiptNumbering.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace orvik::zk7300;

namespace {

bool digits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void numbering(const std::string& bytes, std::size_t lastSize) {
    // The first 12 bytes are the CHDU's last receipt (its first 11 as a CHDU that
    // reports five digits), the rest its month record (an information answer), read
    // only in a new month. The program noted every number up to 42 of the month, or
    // (an odd length) knows nothing of it; the CHDU holds a printed copy wherever it
    // is asked.
    const std::string last = bytes.substr(0, lastSize);
    const std::string monthAnswer = bytes.size() > 12 ? bytes.substr(12) : std::string();
    std::tm today{};
    today.tm_year = 126;
    today.tm_mon = 11;
    today.tm_mday = 14;
    bll::NumberingSources sources;
    sources.readMonth = [&](const std::tm&) { return CHDU::Info(monthAnswer); };
    const bool known = bytes.size() % 2 == 0;
    sources.recorded = [known](const std::string&) {
        return known ? bll::MonthRecord{42, bll::MonthRecord::Reach::EveryNumber} : bll::MonthRecord{};
    };
    sources.printed = [](const std::tm&, uint32_t number) {
        if (number < 1 || number > bll::kLastReceiptNumber) std::abort();
        return true;
    };
    try {
        const bll::UniqueNumber n = bll::makeUniqueNumber(last, today, sources);
        if (n.counter < 1 || static_cast<uint32_t>(n.counter) > bll::kLastReceiptNumber || n.date != "261214" ||
            n.text.size() < 11 || !digits(n.text) ||
            n.text.compare(0, 6, n.date) != 0 || std::stoul(n.text.substr(6)) != static_cast<unsigned long>(n.counter))
            std::abort();
    } catch (const FmException& e) {
        // -999: a last receipt or month record that does not read; past the month's last
        // number a receipt is refused, never numbered where location records stand.
        if (e.code() != -999 && e.code() != bll::kMonthNumbersUsed && e.code() != bll::kLastNumberUnknown)
            std::abort();
    }
}

void copies(const std::string& bytes) {
    const std::string text = bll::journalTextOfChduDocument(bytes);
    if (!text.empty() && text.back() == '\0') std::abort();
}

void status(const std::string& bytes) {
    const std::string flags = bll::statusFlagsFromDeviceText(bytes);
    if (flags.empty()) std::abort();
    if (bytes.size() > 5) {
        for (size_t i = 1; i <= 5; ++i) {
            const auto c = static_cast<unsigned char>(flags[i]);
            if (c != 0 && ((c & 0x80) != 0 || (c & 0x12) != 0x12 || (c & 1) != 0)) std::abort();
        }
    }
    (void)bll::packStatusBytes(flags);
    (void)bll::packStatusBytes(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            numbering(bytes, 12);
            numbering(bytes, 11);
            break;
        case 1: copies(bytes); break;
        default: status(bytes); break;
    }
    return 0;
}
