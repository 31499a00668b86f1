// A receipt on the CHDU line (its steps: ChduReceipt), the sale of a receipt the CHDU
// took before a stop recorded from its exchange, and the refusal of a number an earlier
// receipt still holds.
#include "devices/StoredRequest.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/Identifiers.h"
#include "ekasa/Identity.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RegistrationResult.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Utils.h"
#include "foundation/UserInterface.h"
#include "model/ChduReceipt.h"
#include "model/OrvikModel.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kNoPrinter = -1007;
constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

}  // namespace

void OrvikModel::processReceiptChdu() {
    if (!printer) throw FmException(kNoPrinter, "No printer");
    if (!bill || !bill->receiptData) throw FmException(kUnknownFailure, "The bill holds no receipt data");
    ChduReceipt receipt(*this);
    const std::unique_ptr<ChduReceiptSteps> standIn = wrapReceiptSteps ? wrapReceiptSteps(receipt) : nullptr;
    runChduReceiptSteps(*bill, standIn ? *standIn : receipt, receipt.flowSettings());
}

bool OrvikModel::recordRecoveredSale(const ExchangeRecord& record, const std::filesystem::path& entry) {
    // Receipts only: a location is no sale.
    if (record.number == 0 || record.number >= registration::kLocationBase) return true;
    if (record.command == "XW") {
        recordResentRegistration(record);
        return true;
    }
    if (record.command != "XO" && record.command != "XN" && record.command != "Xw") return true;
    auto cfg = settings();
    if (cfg->printer.test) return true;
    // The unique number as the receipt had it: the day it was made (its request's
    // CreateDate; the record's own time may be the service's later processing date)
    // and the number in the month.
    std::tm made = record.time;
    try {
        made = EKasa::Envelope(record.request.c_str()).createDate();
    } catch (const std::exception&) {
        // Not a request that parses: the extraction below says so.
    }
    char date[32];
    std::snprintf(date, sizeof date, "%02d%02d%02d", made.tm_year % 100, made.tm_mon + 1, made.tm_mday);
    const std::string id = uniqueNumberText(date, record.number);
    be::Bill recovered = dal::extractReceipt(record.request + (record.withAnswer ? record.answer : std::string()), id);
    if (!recovered.receiptData || !recovered.request || recovered.receiptNumberText().empty()) {
        logError(kUnknownFailure, "The receipt " + id + " the CHDU holds cannot be read from its "
                                  "exchange; its sale is not recorded");
        return true;
    }
    // Stored without an answer: the offline receipt it is.
    if (!recovered.response || record.command == "XN") recovered.response = unknownAnswer(*recovered.request);
    const RegistrationView registered = viewOf(recovered.registrationResult());
    if (registered.outcome == RegistrationOutcome::Refused) return true;
    const std::string number = recovered.receiptNumberText();
    const std::string shownId = registered.idText.empty() ? "OFFLINE" : registered.idText;
    // Found by its number and the OKP of its signed request: a later sending of the
    // same request may have given the sale another identifier.
    // Told at most once: the entry is marked (synced) before the operator is told, so
    // a stop before its removal does not tell it again at the next start. An entry
    // marked when its receipt's print was tried (its exchange or its sale waited, the
    // receipt was printed or the operator told) asks for no copy.
    ExchangeOutbox outbox = exchangeOutbox();
    const bool printTried = outbox.printed(entry);
    // The newest receipt the CHDU holds: the result written next tells whether it
    // was printed.
    receiptUnprinted_ = !printTried;
    auto tellOnce = [&](const std::string& text) {
        if (!outbox.markPrinted(entry, true))
            logError(kDamagedOutboxEntry, "The eKasa exchange " + entry.filename().string() +
                                              " could not be marked as told; it may be told again");
        logError(kUnknownFailure, text);
        UiLocator::get()->asyncNotify(text);
    };
    if (summaryService()->hasReceipt(number, recovered.okp())) {
        // Its entry goes only after the print: the program stopped before it ended.
        if (!printTried)
            tellOnce("Doklad " + number + " (" + shownId +
                     ") was registered, stored and recorded before the program stopped, and may not "
                     "have been printed: print a copy for the customer");
        return true;
    }

    // The program stopped after the CHDU took the receipt and before its sale was
    // recorded (and so before its print): the row comes from what the CHDU holds.
    ReceiptRecordInputs inputs;
    inputs.uid = registered.idText;
    inputs.errCode = 1;
    if (auto identity = EKasa::parseIdentity(getChduIdentity())) inputs.vatPayer = identity->hasIcDph();
    // The POS's VAT-payer mark is not in the request: an item at a VAT level shows it
    // (the pre-check refuses such an item otherwise).
    for (const auto& item : recovered.receiptData->items())
        if (item.vatRateIndex() != 2 && !isNearlyZero(item.price())) inputs.vatPayer = true;
    recovered.vatPayer = inputs.vatPayer;
    inputs.vatRates = cfg->vatRates;
    inputs.tax = EKasa::taxSettings(*cfg);
    PendingSale sale;
    sale.chduId = readChduInfo().serialNumber;
    sale.vatPayer = inputs.vatPayer;
    sale.record = makeReceiptRecord(recovered, inputs, clock());
    const auto& r = cfg->vatRates;
    sale.vatRates = {r[0], r[1], r[3], r[4], r[5], r[6]};
    sale.transactionId = recovered.receiptData->lastText();
    sale.receiptDate = receiptDateText(recovered);
    bool durable = true;
    salesRecorder().record(sale, &durable);
    if (!durable) return false;
    if (printTried) {
        logError(0, "The sale of receipt " + number + " (" + shownId + ") is recorded now from its eKasa exchange " +
                        entry.filename().string());
        return true;
    }
    tellOnce("Doklad " + number + " (" + shownId +
             ") was registered and stored before the program stopped; its sale is recorded now and "
             "it was not printed: print a copy for the customer");
    return true;
}

void OrvikModel::recordResentRegistration(const ExchangeRecord& record) {
    // The sale of an offline receipt was recorded when it went offline; its resend's
    // exchange (XW) waited in the outbox after the CHDU refused it or did not answer,
    // so the sale takes the service's id now, as it does once the XW is stored at once.
    // The XW is named by the offline record: its date and number are the sale's.
    if (!record.withAnswer || settings()->printer.test) return;
    char date[32];
    std::snprintf(date, sizeof date, "%02d%02d%02d", record.time.tm_year % 100, record.time.tm_mon + 1,
                  record.time.tm_mday);
    const std::string number = uniqueNumberText(date, record.number);
    const be::Bill resent = dal::extractReceipt(record.request + record.answer, number);
    if (!resent.request || !resent.response) return;
    const RegistrationView registered = viewOf(resent.registrationResult());
    if (registered.outcome != RegistrationOutcome::Registered || registered.idText.empty()) return;
    // A database that fails keeps it as a pending registration.
    salesRecorder().updateRegistration(number, registered.idText);
}

void OrvikModel::refuseNumberHeldElsewhere(const std::string& uniqueNumber) {
    // The month and the number in it: YYMM and the counter after the day.
    if (uniqueNumber.size() < 11) return;
    const std::string month = uniqueNumber.substr(0, 4);
    const std::string counter = uniqueNumber.substr(6);
    auto refuse = [&](const std::string& holder) {
        throw FmException(registration::kExchangesWaiting,
                          utf8ToCp1250("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + " (the receipt number " +
                              uniqueNumber + " is held by " + holder + "; receipts are refused until it is resolved)");
    };
    if (!std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    const unsigned long number = std::stoul(counter);
    // The receipt's own listing, taken when the waiting entries were settled; listed
    // here only when there was none (it throws kExchangesWaiting when it cannot be).
    const ExchangeOutbox outbox = exchangeOutbox();
    const ExchangeOutbox::Listing listing = outboxListing_ ? *outboxListing_ : outbox.list();
    for (const auto& held : listing.held)
        if (held.month == month && held.number == number)
            refuse("the eKasa exchange " + held.file.filename().string() + " in " + outbox.folder().string());
    const auto pending = salesRecorder().pendingRegistrations();
    if (!pending)
        throw FmException(registration::kExchangesWaiting,
                          utf8ToCp1250("Nevyriešená chyba s CHDU, zastavujem komunikáciu") + " (the pending registrations "
                              "cannot be read: one may hold the receipt number " + uniqueNumber +
                              "; receipts are refused until it can be read)");
    for (const auto& registration : *pending)
        if (registration.first == uniqueNumber) refuse("a pending registration");
}

}  // namespace orvik::zk7300::bll
