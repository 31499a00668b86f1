#pragma once
// The range of a sales report: dates, a calendar month or receipt numbers. The
// one-receipt summaries (kinds ByUniqueNumber, ByTransactionId) carry the receipt
// number or transaction id sought in numberFrom.
#include <cstdint>
#include <string>

struct Interval {
    // Values of flags. ByDates and ByMonth are alternatives (ByDates wins when both
    // are set); ByNumbers combines with either. OneReceipt marks a range that names
    // a single receipt (numberFrom, often also numberTo); the summary kind decides.
    static constexpr uint8_t ByDates = 1;
    static constexpr uint8_t ByNumbers = 2;
    static constexpr uint8_t ByMonth = 4;
    static constexpr uint8_t OneReceipt = 8;

    int64_t from = 0;        // seconds since 1970: first day of a date range, or any moment of the month
    int64_t to = 0;          // seconds since 1970: any moment of the last day of a date range
    std::string numberFrom;  // first receipt number of a number range; the receipt sought by kinds 4 and 5
    std::string numberTo;    // last receipt number of a number range
    uint8_t flags = 0;
};
