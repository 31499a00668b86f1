/*
 * Makes the next receipt number, yymmdd plus a counter padded to five digits. The counter runs on
 * through the month: after 24013100042, the same day gives 24013100043, while 240201 gives
 * 24020100001 unless the CHDU already holds February receipts.
 */
#include "model/ReceiptNumbering.h"

#include <cstdio>

namespace orvik::zk7300::bll {

namespace {

// Needs at least five characters, which both callers check first; with fewer, substr would throw.
unsigned long lastFive(const std::string& text) { return std::stoul(text.substr(text.size() - 5)); }

}  // namespace

UniqueNumber makeUniqueNumber(const std::string& lastNumber, const std::tm& today, const MonthInfoReader& readMonth) {
    char date[16];
    std::strftime(date, sizeof date, "%y%m%d", &today);
    UniqueNumber out;
    out.date = date;

    unsigned long counter = lastNumber.size() > 4 ? lastFive(lastNumber) : 0;
    if (lastNumber.size() > 6) {
        const std::string lastDate = lastNumber.substr(0, 6);
        // Fixed-width yymmdd strings sort by date, so plain string comparison is enough. A clock
        // set back keeps the counter running.
        if (out.date > lastDate && lastDate != "000000" && out.date.substr(0, 4) > lastNumber.substr(0, 4)) {
            // A new month: the CHDU may already hold receipts of it.
            std::tm month{};
            month.tm_year = std::stoi(out.date.substr(0, 2)) + 100;
            month.tm_mon = std::stoi(out.date.substr(2, 2)) - 1;
            CHDU::Info info = readMonth(month);
            if (info.isValid() && info.lastReceipt.compare(0, 4, out.date, 0, 4) == 0 && info.lastReceipt.size() >= 5)
                counter = lastFive(info.lastReceipt);
            else
                counter = 0;
        }
    }
    ++counter;
    out.counter = static_cast<int>(counter);
    char number[32];
    std::snprintf(number, sizeof number, "%05lu", counter);
    out.text = out.date + number;
    return out;
}

}  // namespace orvik::zk7300::bll
