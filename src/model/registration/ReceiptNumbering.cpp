#include "model/registration/ReceiptNumbering.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <cstdio>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kBadLastReceipt = -999;

// The CHDU's answer as it can be shown in a message: bytes outside printable ASCII as \xNN.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A receipt number as the CHDU reports it: 11 digits (12 once a month passes 99999
// receipts). Anything else would make a wrong or a repeated number; it stops the receipt.
void checkReceiptNumber(const std::string& text, const char* which) {
    bool digits = text.size() == 11 || text.size() == 12;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits)
        throw FmException(kBadLastReceipt, std::string("The CHDU answered '") + shown(text) + "' as its " + which +
                                               ", which is not a receipt number of 11 or 12 digits");
}

// The counter of a checked receipt number: every digit after its date, so a month
// past 99999 receipts counts on (261216100000 is followed by 261216100001).
unsigned long counterOf(const std::string& text) { return std::stoul(text.substr(6)); }

}  // namespace

UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::tm& today, const MonthInfoReader& readMonth) {
    char date[16];
    std::strftime(date, sizeof date, "%y%m%d", &today);
    UniqueNumber out;
    out.date = date;

    // An empty last receipt: the CHDU holds none yet, the counter starts.
    if (!lastNumber.empty()) checkReceiptNumber(lastNumber, "last receipt");
    unsigned long counter = lastNumber.empty() ? 0 : counterOf(lastNumber);
    if (!lastNumber.empty()) {
        const std::string lastDate = lastNumber.substr(0, 6);
        if (out.date > lastDate && lastDate != "000000" && out.date.substr(0, 4) > lastNumber.substr(0, 4)) {
            // A new month: the CHDU may already hold receipts of it.
            std::tm month{};
            month.tm_year = std::stoi(out.date.substr(0, 2)) + 100;
            month.tm_mon = std::stoi(out.date.substr(2, 2)) - 1;
            CHDU::Info info = readMonth(month);
            if (info.isValid() && info.lastReceipt.compare(0, 4, out.date, 0, 4) == 0) {
                checkReceiptNumber(info.lastReceipt, "last receipt of the month");
                counter = counterOf(info.lastReceipt);
            } else {
                counter = 0;
            }
        }
    }
    ++counter;
    if (counter > kLastReceiptNumber)
        throw FmException(kMonthNumbersUsed,
                          utf8ToCp1250("Vyčerpané čísla dokladov v tomto mesiaci") + " (the receipt numbers of 20" +
                              out.date.substr(0, 2) + "-" + out.date.substr(2, 2) + " end at " +
                              std::to_string(kLastReceiptNumber) +
                              ", where the CHDU's location records begin; receipts are refused until the next "
                              "month)");
    out.counter = static_cast<int>(counter);
    out.text = uniqueNumberText(out.date, counter);
    return out;
}

std::string uniqueNumberText(const std::string& date, unsigned long counter) {
    char number[32];
    std::snprintf(number, sizeof number, "%05lu", counter);
    return date + number;
}

}  // namespace orvik::zk7300::bll
