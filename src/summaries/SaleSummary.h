#pragma once
// The totals of one sales summary as the report texts and the POS's JSON answers
// read them: a plain value computed by readSaleSummary (SaleSummaryReader.h) from
// the receipt database. Texts are CP1250 bytes; amounts are euros.
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

class Clock;

// Which receipts a summary takes and what else it does.
enum class SummaryKind : int32_t {
    Daily = 0,            // open receipts; closes the day (the Z report)
    Monthly = 1,          // receipts of the current calendar month
    Intermediate = 2,     // open receipts, nothing closed (the X report)
    Filtered = 3,         // receipts inside the Interval
    ByUniqueNumber = 4,   // one receipt by its receipt number (Interval::numberFrom)
    ByTransactionId = 5,  // one receipt by its transaction id (Interval::numberFrom)
};

struct VatTotal {
    double turnover = 0;  // gross, VAT included
    double vat = 0;
    int16_t vatClass = 0;  // report order: 1 basic, 2 reduced, 3 third, 4-6 former rates, 32766/32767 rate 0
};

struct ItemTotal {
    int32_t count = 0;
    double amount = 0;
    int32_t negativeType = 0;  // NegativeType.id
};

struct CountAmount {
    int32_t count = 0;
    double amount = 0;
};

// VAT classes of the rate-0 entry.
constexpr int16_t kVatClassFreeWithInvoiceRounding = 32766;
constexpr int16_t kVatClassFree = 32767;
// NegativeType.id of rounding items, left out of the negative-item section.
constexpr int32_t kNegativeTypeRound = 6;

struct SaleSummary {
    // minDate and maxDate start at the clock's local time; the program clock when null.
    explicit SaleSummary(const Clock* clock = nullptr);

    std::tm minDate{};
    int32_t minCounter = 0;
    std::string minNumber = "NEEXISTUJE";
    std::tm maxDate{};
    int32_t maxCounter = 0;
    std::string maxNumber = "NEEXISTUJE";
    std::map<double, VatTotal> vatTotals;
    int32_t voPurchaseLines = 0;
    double invoicePayments = 0;
    double invoiceRounding = 0;
    double voSale = 0;
    double voPurchase = 0;
    double invoiceRoundingUp = 0;
    double receiptRoundingUp = 0;
    double receiptRoundingDown = 0;
    double invoiceRoundingDown = 0;
    double receiptRounding = 0;
    std::map<int16_t, double> tenders;
    std::map<char, CountAmount> receiptTypes;
    // Deposits and withdrawals: type letter and tender tag ("V1", "v3").
    std::map<std::string, CountAmount> movements;
    std::map<std::string, ItemTotal> negativeItems;
    std::map<std::string, ItemTotal> correctionItems;
    std::map<std::string, double> specialRegimes;
    // One receipt (kinds 4 and 5).
    std::string uid;
    std::string okp;
    std::string uniqueNumber;
    std::string mailAddr;
    std::string transactionId;
    int32_t number = 0;
    std::string receiptTypeCode;  // "PD", "PPD", "UF", "PUF", "VK", "VY" or empty
    double amount = 0;
    double rounding = 0;
    int32_t closeNumber = 0;  // the number the next daily close receives
    std::tm date{};
    std::tm dateReg{};
    // Captions of the special-regime, packaging and rounding codes (CP1250).
    std::map<std::string, std::string> specialRegimeNames;
    SummaryKind kind = SummaryKind::Daily;
};

// Adds to the entry of the rate (exact key), whose class becomes vatClass; a new
// rate gets an entry of its own.
void addVatTotal(SaleSummary& summary, double rate, double turnover, double vat, int16_t vatClass);

// Every amount of the summary that is zero but for binary noise becomes exactly 0:
// amounts that cancel out (a rounding up and a rounding down) add up to a hair below
// zero or to -0, which would read -0.00.
void settleZeroSums(SaleSummary& summary);
