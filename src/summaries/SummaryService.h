#pragma once
// The model's access to the receipt database: the summary service. The model makes
// it on first use through a factory it holds, so its tests can put the database in a
// temporary folder or leave it out. This first form records receipts and answers
// whether the day is open; the summaries and report texts build on the same object.
#include "db/ReceiptDatabase.h"

#include <array>
#include <memory>
#include <string>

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

    // The ten tender names the reports print (filled by the model).
    std::array<std::string, 10> tenderNames;
};

// Over the receipt database file at the path (opened or created at construction).
class SummaryService final : public ISummaryService {
public:
    SummaryService(const std::string& databasePath, int16_t lineWidth, int16_t reserved = 0);

    void insertReceipt(const char* chduId, bool vatPayer, const ReceiptRecord& record, int vatb, int vatr, int vat3,
                       int vat1o, int vat2o, int vat3o, const std::string& transactionId) override;
    void updateRegistration(const std::string& uniqueNumber, const std::string& uid) override;
    bool hasOpenReceipts() override;

    int16_t lineWidth() const { return lineWidth_; }
    ReceiptDatabase& database() { return database_; }

private:
    ReceiptDatabase database_;
    int16_t lineWidth_;
};
