#include "summaries/SummaryService.h"

SummaryService::SummaryService(const std::string& databasePath, int16_t lineWidth, int16_t)
    : database_(databasePath), lineWidth_(lineWidth) {}

void SummaryService::insertReceipt(const char* chduId, bool vatPayer, const ReceiptRecord& record, int vatb, int vatr,
                                   int vat3, int vat1o, int vat2o, int vat3o, const std::string& transactionId) {
    database_.insertReceipt(chduId, vatPayer, record, vatb, vatr, vat3, vat1o, vat2o, vat3o, transactionId);
}

void SummaryService::updateRegistration(const std::string& uniqueNumber, const std::string& uid) {
    database_.updateRegistration(uniqueNumber, uid);
}

bool SummaryService::hasOpenReceipts() { return database_.hasOpenReceipts(); }
