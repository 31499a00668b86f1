#pragma once
// The sales record of a registered receipt and its way into the sales database.
//
// makeReceiptRecord condenses the bill into the ReceiptRecord the database stores.
// SalesRecorder inserts it; a registered receipt is already fiscal, so a failing
// insert must not lose it: the sale goes to a pending file in the data folder
// (appended and synced), which is inserted before the next sale and at start, in
// order, and the operator is told once while sales are pending.
#include "db/ReceiptRecord.h"
#include "ekasa/ReceiptData.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Clock;
class ISummaryService;

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

struct ReceiptRecordInputs {
    std::string uid;         // the registration result's identifier text
    int16_t errCode = 1;     // the device information's status code
    bool vatPayer = false;   // the identity carries an IC DPH
    std::array<uint16_t, 7> vatRates{};   // the configured rates by VAT slot
    std::map<char, float> tenders;        // the print-data parser's tender table
    EKasa::TaxSettings tax;
};

// The record of the bill (registered, its print text prepared). The bill's own
// conversions raise (std::invalid_argument for a unique number whose last five
// characters are no number, FmException from the totals).
ReceiptRecord makeReceiptRecord(const be::Bill& bill, const ReceiptRecordInputs& inputs, const Clock& clock);

// One insert as the database takes it.
struct PendingSale {
    std::string chduId;
    bool vatPayer = false;
    ReceiptRecord record;
    std::array<int, 6> vatRates{};  // vatb, vatr, vat3, vat1o, vat2o, vat3o
    std::string transactionId;
    // The receipt's local time; kept as the record's date when the sale waits in
    // the pending file (not part of the file: the record's date is).
    std::string receiptDate;
};

// The receipt's own local time ("%Y-%m-%d %H:%M:%S", from its signed request; empty
// without one).
std::string receiptDateText(const be::Bill& bill);
// Every input of a sale's record as one log text (the bill's text holds the items),
// for a record that could not be made: the sale can still be entered by hand.
std::string describeSaleInputs(const be::Bill& bill, const ReceiptRecordInputs& inputs, const PendingSale& sale);

// The pending file's bytes: each sale a length-prefixed run of length-prefixed
// fields, so any byte of a text survives.
std::string encodePendingSale(const PendingSale& sale);
// The sales of a pending file in order. A damaged record raises FmException -1019;
// `complete` (when given) receives the sales read before the damage.
std::vector<PendingSale> decodePendingSales(std::string_view bytes, std::vector<PendingSale>* complete = nullptr);

// A late registration kept for later: the sale's unique number and its identifier.
// The file holds each as two length-prefixed fields and a line end.
using PendingRegistration = std::pair<std::string, std::string>;
std::string encodePendingRegistration(const PendingRegistration& registration);
// A damaged entry raises FmException -1019; `complete` (when given) receives the
// entries read before the damage.
std::vector<PendingRegistration> decodePendingRegistrations(std::string_view bytes,
                                                            std::vector<PendingRegistration>* complete = nullptr);

class SalesRecorder {
public:
    using Notify = std::function<void(const std::string& text)>;
    SalesRecorder(std::filesystem::path pendingFile, std::function<std::shared_ptr<ISummaryService>()> service, Notify notify);

    // The pending sales first, then this one. Never throws: a failure keeps the sale
    // in the pending file, logs "Zapis predaja do db zlyhal\n" with the reason (-999)
    // and tells the operator once. True when the sale is in the database; `durable`
    // (when given) false when neither the database nor the pending file took it (the
    // operator is told so each time).
    bool record(const PendingSale& sale, bool* durable = nullptr) noexcept;
    // Inserts the pending sales in order, stopping at the first failure (which keeps
    // it and the rest), then applies the pending registrations likewise. True when
    // none is left.
    bool flushPending() noexcept;
    // The late registration (identifier) of a recorded sale, after the pending sales
    // and registrations. Never throws: a failure keeps it in the pending
    // registrations file, applied with the pending sales. True when applied.
    bool updateRegistration(const std::string& uniqueNumber, const std::string& uid) noexcept;
    std::size_t pendingCount() const;
    // The sales waiting in the pending file, in order (those read before any damage).
    std::vector<PendingSale> pendingSales() const;
    // The registrations kept for later, in order (those read before any damage);
    // nothing when the file is there and cannot be read (logged): it may hold any
    // number.
    std::optional<std::vector<PendingRegistration>> pendingRegistrations() const;

    static const char* const kFileName;
    static const char* const kRegistrationsFileName;  // beside the pending sales

private:
    bool flushRegistrations() noexcept;
    bool append(const PendingSale& sale);
    bool keepOnly(const std::vector<PendingSale>& rest);
    void tellOnce(const std::string& reason);

    std::filesystem::path file_;
    std::function<std::shared_ptr<ISummaryService>()> service_;
    Notify notify_;
    bool told_ = false;
};

}  // namespace orvik::zk7300::bll
