/*
 * Drives two jobs against the CHDU: handing it a receipt's print text, and getting a stored
 * request registered after an earlier attempt was left unfinished. Both judge a bill through the
 * currentResult step, so a refused receipt is never printed and one already registered is not sent
 * again. The repair reads the stored data into a bill, then leaves the looping to
 * resendStoredReceipt and hooks in through two callbacks: one stores exchanges between attempts,
 * the other closes the error receipt on success. The only state kept between calls is endedAtCap_,
 * which each resend resets.
 */
#include "model/registration/ChduPrintAndRepair.h"

#include "config/Constants.h"
#include "devices/ChduFrame.h"
#include "devices/ChduHandler.h"
#include "devices/StoredRequest.h"
#include "ekasa/Bill.h"
#include "ekasa/BillId.h"
#include "ekasa/Envelope.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/XmlAttributesLoader.h"
#include "ekasa/XmlLocationLoader.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/Utils.h"

#include <algorithm>

namespace orvik::zk7300::bll {

const char* const ChduPrintAndRepair::kNoXmlMarker =
    "\r\n[ErrorXML Data] ProcessDate=\"2020-01-01T00:00:00+01:00\"\r\n";

namespace {

constexpr int16_t kErrorReceiptLeft = -1124;

// An offline result counts as valid; callers that need the service's own answer must check for it
// separately.
bool isValid(const RegistrationView& r) { return r.outcome != RegistrationOutcome::Refused; }
// Also true for a refusal, so it says nothing about success on its own.
bool isOnline(const RegistrationView& r) { return r.outcome != RegistrationOutcome::Offline; }

// Codes after which the stored request is edited before it goes again.
bool adjustsRequest(int code) { return (code <= -103 && code >= -110) || code == -132 || code == -2; }

CHDU::Response writeFrame(CHDU::IHandler& chdu, const char* command, const std::string& data, uint32_t number,
                          const std::tm& time) {
    auto request = CHDU::makeRequest(data);
    request->setWrite().setCommand(command).setNumber(number).setDateTime(time);
    return chdu.exchange(request->build(), 2);
}

RegistrationView evaluatedResult(const be::Bill& bill) { return viewOf(bill.registrationResult()); }

// The bill must hold a request: its text is read without a check, which resendStoredReceipt makes
// first. Only the part matching the request's kind is replaced, the location or the receipt data.
void reloadFromStoredRequest(be::Bill& bill) {
    const std::string text = bill.request->toString();
    const auto kind = bill.request->responseKind();
    if (kind == EKasa::Envelope::LocationRequest || kind == EKasa::Envelope::LocationResponse) {
        auto location = EKasa::XmlLocationLoader::fromText(text)->load();
        bill.location = std::move(location);
    } else {
        bill.receiptData = EKasa::XmlAttributesLoader::fromText(text)->load();
    }
}

}  // namespace

// Only these two steps get a default. The others may stay empty except registerReceipt, which a
// resend calls without a check.
ChduPrintAndRepair::ChduPrintAndRepair(CHDU::IHandler& chdu, ReceiptRegistrationSteps steps, Ask ask, Clock& clock)
    : chdu_(chdu), steps_(std::move(steps)), ask_(std::move(ask)), clock_(clock) {
    if (!steps_.currentResult) steps_.currentResult = evaluatedResult;
    if (!steps_.reloadFromRequest) steps_.reloadFromRequest = reloadFromStoredRequest;
}

// ---- print storage -------------------------------------------------------------------

PrintStorage ChduPrintAndRepair::writeReceipt(const be::Bill& bill, const std::string& printText,
                                           const PrintStoreSettings& settings) {
    // Zero or a negative setting still gives one try.
    const int maxTries = std::max(1, settings.maxTries);
    for (int attempt = 1;; ++attempt) {
        const RegistrationView result = steps_.currentResult(bill);
        // Decided before any frame goes out, so these bills leave the CHDU untouched.
        if (bill.isLocation() || !isValid(result) || !bill.receiptData) return PrintStorage::NotForPrint;

        std::string init = "\r";
        init += parseHexBytes(settings.initSequence);
        chdu_.storePrintData(std::move(init));

        const std::tm createDate = bill.receiptData->createDateText(clock_);
        const bool online = isOnline(result);
        const char* command = online ? (settings.testMode ? "BP" : "BT") : (settings.testMode ? "BO" : "BN");
        // Named by the receipt's own date, as its exchange record is (never by the
        // service's later processing time), so a copy asked by the receipt's number
        // finds it.
        const std::tm& time = createDate;
        // The section title goes on paper where the text holds its marker.
        if (writeFrame(chdu_, command, constants::withEkasaSectionTitle(printText), bill.receiptData->receiptNumber(),
                       time)
                .isAck())
            return PrintStorage::Printed;

        // Without an ask callback the first refusal is final.
        if (!ask_ || !ask_(utf8ToCp1250("Chyba pri ukladaní doklad do CHDU\r\nOpakovať pokus?")))
            return PrintStorage::NotPrinted;
        // Checked after the question, so at the cap even a yes ends here.
        if (attempt >= maxTries) {
            // Nobody declines (an unattended policy): stop before the CHDU is worn by
            // an endless loop; the receipt is left unprinted and reported as such.
            LogLocator::get()->log(-1015, "Print storage refused " + std::to_string(attempt) +
                                              " times; the receipt is left unprinted");
            return PrintStorage::NotPrinted;
        }
        // With the default settings the pauses are 200 ms, 400 ms and so on, level at 2000 ms from
        // the tenth; 20 refused tries wait 29 s in all.
        auto pause = std::min(settings.firstPause * attempt, settings.maxPause);
        clock_.sleepFor(pause);
    }
}

// ---- error receipt ---------------------------------------------------------------------

void ChduPrintAndRepair::repairErrorReceipt(const std::string& identifier) {
    const std::string stored = chdu_.readErrorReceipt(identifier);
    if (stored.empty()) return;
    const EKasa::BillId id(identifier);
    be::Bill bill = dal::extractReceipt(stored, identifier);
    if (bill.receiptNumberText().empty()) {
        writeFrame(chdu_, "Xw", kNoXmlMarker, static_cast<uint32_t>(id.number), id.brokenDown);
        return;
    }
    bill.setSendingCount(bill.sendingCount() + 1);
    // Taken from the stored answer: if that already holds code 0, the resend succeeds at once
    // without a new registration.
    const RegistrationView previous = steps_.currentResult(bill);
    // The request must be acknowledged before the answer is written, and both before the cached
    // entry is cleared; otherwise the CHDU's error receipt stays known for a later repair.
    auto onDone = [&] {
        const auto number = static_cast<uint32_t>(id.number);
        if (!bill.request || !writeFrame(chdu_, "Xw", bill.request->toString(), number, id.brokenDown).isAck()) return;
        const std::string answer = bill.response ? bill.response->toString() : std::string();
        if (!writeFrame(chdu_, "Xw", answer, number, id.brokenDown).isAck()) return;
        chdu_.cachedInfo().lastErrorReceipt.clear();
    };
    auto onAttempt = [&](unsigned attempt) {
        // Attempt 0 comes before any new registration, so there is nothing new to store. Later
        // calls store refused answers too, but not offline results.
        if (attempt != 0 && isOnline(steps_.currentResult(bill)) && steps_.storeEkasaExchange)
            steps_.storeEkasaExchange(bill);
    };
    if (!resendStoredReceipt(bill, true, previous, onDone, onAttempt))
        throw FmException(kErrorReceiptLeft, utf8ToCp1250("CHDU obsahuje chybový bloček"));
}

// ---- registration again ----------------------------------------------------------------

bool ChduPrintAndRepair::resendStoredReceipt(be::Bill& bill, bool requireOnline, RegistrationView previous,
                                           const std::function<void()>& onDone,
                                           const std::function<void(unsigned attempt)>& onAttempt,
                                           const ResendLimits& limits) {
    endedAtCap_ = false;
    for (unsigned attempt = 0;; ++attempt) {
        // Tested before the cap, so a success on the last allowed registration still counts.
        if (isValid(previous) && (!requireOnline || previous.code == 0)) {
            if (onDone) onDone();
            return true;
        }
        if (onAttempt) onAttempt(attempt);
        // With a cap of 10, registrations run for attempts 0 to 9; onAttempt has already seen 10
        // when the loop stops here.
        if (static_cast<int>(attempt) >= limits.maxAttempts) {
            // Answers that keep changing would otherwise never end the loop.
            LogLocator::get()->log(previous.code, "Stored receipt not registered after " +
                                                      std::to_string(attempt) + " attempts");
            endedAtCap_ = true;
            return false;
        }
        // The edit comes before the reload below, which carries it into the bill. Other codes send
        // the request again unchanged.
        if (adjustsRequest(previous.code) && steps_.adjustStoredRequest) steps_.adjustStoredRequest(bill, previous.code);
        const int32_t sendingCount = bill.sendingCount();
        if (bill.request) steps_.reloadFromRequest(bill);
        // The reload replaces the bill's data, so the count reached so far is put back over
        // whatever the stored request gave.
        bill.setSendingCount(sendingCount);
        if (steps_.checkCertificate) steps_.checkCertificate();
        // Drops the old answer so it cannot be taken for the result of the coming registration.
        bill.response.reset();
        const RegistrationView next = steps_.registerReceipt(bill);
        // Compared with the last answer only: from -103, an answer of -104 goes round again, and a
        // second -104 ends it. The extra onAttempt lets the caller store that final exchange,
        // since no further pass will.
        if (next.code == previous.code) {
            if (onAttempt) onAttempt(attempt + 1);
            return false;
        }
        previous = next;
    }
}

}  // namespace orvik::zk7300::bll
