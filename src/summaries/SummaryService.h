#pragma once
// The model's access to the receipt database: the summary service. The model makes
// it on first use through a factory it holds, so its tests can put the database in a
// temporary folder or leave it out. It records receipts, answers whether the day is
// open, computes the sales summaries and builds their report texts; the daily close
// is written only together with its report text (SaleSummaryReader.h).
#include "db/ReceiptDatabase.h"
#include "summaries/Interval.h"
#include "summaries/SaleSummary.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class Clock;

class ISummaryService {
public:
    virtual ~ISummaryService() = default;

    // One sales record with its tenders and items, in one transaction.
    virtual void insertReceipt(const char* chduId, bool vatPayer, const ReceiptRecord& record, int vatb, int vatr,
                               int vat3, int vat1o, int vat2o, int vat3o, const std::string& transactionId) = 0;
    // Late registration: uid and registration time of that receipt's record.
    virtual void updateRegistration(const std::string& uniqueNumber, const std::string& uid) = 0;
    // True while a receipt is in no daily close.
    virtual bool hasOpenReceipts() = 0;
    // True when the sale of that receipt is recorded: found by the OKP of its signed
    // request (which a later sending of the same request keeps, while its uid may
    // change), or by the unique number when it has no OKP. False by default, for
    // test doubles.
    virtual bool hasReceipt(const std::string& uniqueNumber, const std::string& okp);
    // The local time ("%Y-%m-%d %H:%M:%S") of the recorded receipt with that unique
    // number, recorded as registered online; nothing when none is recorded so (and by
    // default, for test doubles).
    virtual std::optional<std::string> receiptTime(const std::string& uniqueNumber);
    // The highest receipt number recorded in the month ("YYMM"); 0 when none is (and
    // by default, for test doubles). Database failures raise SQLite3Error.
    virtual uint32_t lastReceiptNumber(const std::string& month);
    // The unique number of the highest-numbered receipt recorded in the month
    // (ReceiptDatabase::lastRecordedReceipt); nothing when none is (and by default, for
    // test doubles). Database failures raise SQLite3Error.
    virtual std::optional<std::string> lastRecordedReceipt(const std::string& month);
    // The note of the numbers given in the month (ReceiptDatabase::notedLastNumber):
    // nothing for a month without one (and by default, for test doubles). Database
    // failures raise SQLite3Error.
    virtual std::optional<uint32_t> notedLastNumber(const std::string& month);
    // Raises the month's note to the number (nothing by default, for test doubles).
    virtual void noteNumberGiven(const std::string& month, uint32_t number);
    // The month's mark of the CHDU's last record (ReceiptDatabase::chduMark): nothing
    // for a month without one (and by default, for test doubles).
    virtual std::optional<ChduMark> chduMark(const std::string& month);
    // Replaces the month's mark (nothing by default, for test doubles).
    virtual void noteChduMark(const std::string& month, const ChduMark& mark);

    // The summary of the kind over the range (kinds 4 and 5: the receipt named by
    // range.numberFrom). Kind Daily closes the day. Without a CHDU identifier
    // (null or empty) raises std::invalid_argument "CHDU ID is needed to read Sale
    // Summary"; database failures raise SQLite3Error.
    // (Not pure, so test doubles written before it keep building; they answer with
    // FmException kSummaryNotAvailable.)
    virtual SaleSummary readSummary(const char* chduId, SummaryKind kind, const Interval& range);
    // Builds the report text of the kind (0 to 3) and keeps it for getText,
    // replacing the previous one; returns its length in bytes (always > 0), or -1
    // without a CHDU identifier (nothing read, the kept text unchanged). A text that
    // cannot be built or read raises (FmException, SQLite3Error) and leaves the kept
    // text empty; a daily close is written only with its text.
    virtual int32_t makeSummaryText(const char* chduId, SummaryKind kind, const Interval& range);
    // The text kept by the last makeSummaryText (CP1250, CR LF lines).
    virtual std::string getText() const;

    // The ten tender names the reports print (filled by the model).
    std::array<std::string, 10> tenderNames;
};

// The code of a summary service that does not offer summaries (test doubles).
constexpr int16_t kSummaryNotAvailable = -1291;

// Over the receipt database file at the path (opened or created at construction).
// The VAT-rate slots and the zero-line switch are read from the settings
// (ConfigLocator) at each summary; "now" comes from options.clock, else the
// program clock.
class SummaryService final : public ISummaryService {
public:
    SummaryService(const std::string& databasePath, int16_t lineWidth, int16_t reserved = 0);
    SummaryService(const std::string& databasePath, int16_t lineWidth, ReceiptDatabase::Options options);

    void insertReceipt(const char* chduId, bool vatPayer, const ReceiptRecord& record, int vatb, int vatr, int vat3,
                       int vat1o, int vat2o, int vat3o, const std::string& transactionId) override;
    void updateRegistration(const std::string& uniqueNumber, const std::string& uid) override;
    bool hasOpenReceipts() override;
    bool hasReceipt(const std::string& uniqueNumber, const std::string& okp) override;
    std::optional<std::string> receiptTime(const std::string& uniqueNumber) override;
    uint32_t lastReceiptNumber(const std::string& month) override;
    std::optional<std::string> lastRecordedReceipt(const std::string& month) override;
    std::optional<uint32_t> notedLastNumber(const std::string& month) override;
    void noteNumberGiven(const std::string& month, uint32_t number) override;
    std::optional<ChduMark> chduMark(const std::string& month) override;
    void noteChduMark(const std::string& month, const ChduMark& mark) override;
    SaleSummary readSummary(const char* chduId, SummaryKind kind, const Interval& range) override;
    int32_t makeSummaryText(const char* chduId, SummaryKind kind, const Interval& range) override;
    std::string getText() const override;

    int16_t lineWidth() const { return lineWidth_; }
    ReceiptDatabase& database() { return database_; }

private:
    const Clock& clock() const;

    ReceiptDatabase database_;
    int16_t lineWidth_;
    const Clock* clock_ = nullptr;
    mutable std::mutex textMutex_;
    std::string text_;
};
