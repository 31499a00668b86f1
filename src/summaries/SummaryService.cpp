/*
 * Joins the receipt database, the settings and the clock into summaries and report texts.
 * Recording and lookup calls pass straight to the database; summaries go through readSaleSummary
 * with the VAT rates read from the settings at that call. makeSummaryText also formats the result
 * and keeps it for getText, with textMutex_ guarding only that kept text. The interface's own
 * defaults come first and touch no database.
 */
#include "summaries/SummaryService.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "foundation/TimeUtil.h"
#include "summaries/SaleSummaryReader.h"
#include "summaries/SummaryText.h"

#include <optional>
#include <stdexcept>

namespace {

bool hasChduId(const char* chduId) { return chduId != nullptr && chduId[0] != '\0'; }

}  // namespace

// ---- defaults of the interface (doubles that offer no summaries) --------------------

SaleSummary ISummaryService::readSummary(const char*, SummaryKind, const Interval&) {
    // Reading a summary raises here instead of returning an empty one, which would look like a day
    // without sales. The lookups below answer "none" instead.
    throw FmException(kSummaryNotAvailable, "Sale summaries are not available");
}

bool ISummaryService::hasReceipt(const std::string&, const std::string&) { return false; }

std::optional<std::string> ISummaryService::receiptTime(const std::string&) { return std::nullopt; }

uint32_t ISummaryService::lastReceiptNumber(const std::string&) { return 0; }

std::optional<std::string> ISummaryService::lastRecordedReceipt(const std::string&) { return std::nullopt; }

std::optional<uint32_t> ISummaryService::notedLastNumber(const std::string&) { return std::nullopt; }

// Drops the number, which agrees with notedLastNumber above still reporting no note.
void ISummaryService::noteNumberGiven(const std::string&, uint32_t) {}

std::optional<ChduMark> ISummaryService::chduMark(const std::string&) { return std::nullopt; }

void ISummaryService::noteChduMark(const std::string&, const ChduMark&) {}

int32_t ISummaryService::makeSummaryText(const char*, SummaryKind, const Interval&) {
    throw FmException(kSummaryNotAvailable, "Sale summaries are not available");
}

std::string ISummaryService::getText() const { return {}; }

// ---- the service ----------------------------------------------------------------------

SummaryService::SummaryService(const std::string& databasePath, int16_t lineWidth, int16_t)
    : database_(databasePath), lineWidth_(lineWidth) {}

// The clock is kept as a plain pointer and used at later calls, so it must outlive the service. It
// may be null; clock() then falls back to the program clock.
SummaryService::SummaryService(const std::string& databasePath, int16_t lineWidth, ReceiptDatabase::Options options)
    : database_(databasePath, options), lineWidth_(lineWidth), clock_(options.clock) {}

const Clock& SummaryService::clock() const { return clock_ ? *clock_ : ClockLocator::get(); }

void SummaryService::insertReceipt(const char* chduId, bool vatPayer, const ReceiptRecord& record, int vatb, int vatr,
                                   int vat3, int vat1o, int vat2o, int vat3o, const std::string& transactionId) {
    database_.insertReceipt(chduId, vatPayer, record, vatb, vatr, vat3, vat1o, vat2o, vat3o, transactionId);
}

void SummaryService::updateRegistration(const std::string& uniqueNumber, const std::string& uid) {
    database_.updateRegistration(uniqueNumber, uid);
}

bool SummaryService::hasOpenReceipts() { return database_.hasOpenReceipts(); }

bool SummaryService::hasReceipt(const std::string& uniqueNumber, const std::string& okp) {
    return database_.hasReceipt(uniqueNumber, okp);
}

std::optional<std::string> SummaryService::receiptTime(const std::string& uniqueNumber) {
    return database_.receiptTime(uniqueNumber);
}

uint32_t SummaryService::lastReceiptNumber(const std::string& month) { return database_.lastReceiptNumber(month); }

std::optional<std::string> SummaryService::lastRecordedReceipt(const std::string& month) {
    return database_.lastRecordedReceipt(month);
}

std::optional<uint32_t> SummaryService::notedLastNumber(const std::string& month) {
    return database_.notedLastNumber(month);
}

void SummaryService::noteNumberGiven(const std::string& month, uint32_t number) {
    database_.noteNumberGiven(month, number);
}

std::optional<ChduMark> SummaryService::chduMark(const std::string& month) { return database_.chduMark(month); }

void SummaryService::noteChduMark(const std::string& month, const ChduMark& mark) {
    database_.noteChduMark(month, mark);
}

SaleSummary SummaryService::readSummary(const char* chduId, SummaryKind kind, const Interval& range) {
    // Checked before the database is touched, so a call without an identifier cannot close the
    // day.
    if (!hasChduId(chduId)) throw std::invalid_argument("CHDU ID is needed to read Sale Summary");
    // No beforeClose is passed, so kind Daily closes the day here without building a text.
    return readSaleSummary(database_, kind, range, ConfigLocator::get()->vatRates, clock());
}

int32_t SummaryService::makeSummaryText(const char* chduId, SummaryKind kind, const Interval& range) {
    if (!hasChduId(chduId)) return -1;
    {
        // The lock covers just the clearing and is released before the database work, so getText
        // does not wait for a long read; until the new text is stored it returns an empty one.
        // Clearing first also means that an exception further down leaves no text of an earlier
        // report behind.
        std::lock_guard<std::mutex> lock(textMutex_);
        text_.clear();
    }
    // One settings object serves the whole call, so the VAT slots and the zero-line switch belong
    // together.
    const auto settings = ConfigLocator::get();
    ReportLayout layout;
    layout.lineWidth = lineWidth_;
    layout.tenderNames = tenderNames;
    layout.printZeroLines = settings->printZeroLines;
    // Taken once, before the read, so the printed time is the same whichever path below formats
    // the text.
    layout.printTime = localNow(clock());

    // A daily close is written only once its text exists: the text is made inside
    // the close, before the commit.
    std::optional<std::string> closeText;
    // The callback fills closeText by reference while readSaleSummary is still running. If
    // formatting throws there, the exception leaves through the reader and the close is not
    // written.
    const SaleSummary summary = readSaleSummary(database_, kind, range, settings->vatRates, clock(),
                                                [&](const SaleSummary& s) { closeText = formatSummaryText(layout, s); });
    // closeText is set when a daily close was written. For the other kinds, and for a daily close
    // without receipts, the callback never ran and the text is made from the returned summary.
    std::string text = closeText ? std::move(*closeText) : formatSummaryText(layout, summary);
    // Storing and measuring share one lock, so the returned length belongs to this call's text
    // even if another call replaces it right afterwards.
    std::lock_guard<std::mutex> lock(textMutex_);
    text_ = std::move(text);
    return static_cast<int32_t>(text_.size());
}

std::string SummaryService::getText() const {
    // The copy is made while the lock is held, so the caller's string is unaffected by a later
    // makeSummaryText.
    std::lock_guard<std::mutex> lock(textMutex_);
    return text_;
}
