#pragma once
// A registered receipt's print text into the CHDU (which stores and prints it), the
// repair of an error receipt the CHDU holds from an unfinished bill, and the
// registration again of a stored request that both the repair and the offline
// sending use.
//
// The registration itself, the adjustment of a stored request, the certificate check
// and the storage of the eKasa exchange (ChduExchangeStore.h) belong to the
// registration steps; they come in through ReceiptRegistrationSteps so this unit is
// tested on a scripted CHDU and scripted answers. Every loop here is bounded: the
// operator's answer ends a retry, and a hard cap (with a growing pause between
// tries) ends it when nobody declines.
#include "model/bills/ReceiptOutput.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

class Clock;

namespace CHDU {
class IHandler;
}

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

// The registration steps this unit drives but does not own.
struct ReceiptRegistrationSteps {
    // Registers the bill (its stored request when it holds one) and gives the result.
    std::function<RegistrationView(be::Bill&)> registerReceipt;
    // Edits the stored request after a refusal with that code (dates, receipt number).
    std::function<void(be::Bill&, int code)> adjustStoredRequest;
    // The certificate check before a new registration.
    std::function<void()> checkCertificate;
    // Stores the bill's request and answer in the CHDU (its own retry question).
    std::function<void(be::Bill&)> storeEkasaExchange;
    // The registration result the bill's stored answer holds (default: evaluated from
    // the answer envelope).
    std::function<RegistrationView(const be::Bill&)> currentResult;
    // Reads the bill's receipt or location back from its stored request (default: the
    // XML loaders over the request's text).
    std::function<void(be::Bill&)> reloadFromRequest;
};

struct ResendLimits {
    // Registrations of one stored request; the service answering the same code twice
    // ends them sooner.
    int maxAttempts = 10;
};

// How a print storage ended.
enum class PrintStorage {
    NotForPrint,  // a location, or a refused receipt: no CHDU traffic
    Printed,      // the CHDU took the print text
    NotPrinted,   // refused and not retried (the operator declined or the cap was reached)
};

struct PrintStoreSettings {
    bool testMode = false;
    std::string initSequence = "0x1B,0x74,0x12,0x0D";  // PRINTER SEQ init
    // Tries of one print text; the operator's "no" ends sooner.
    int maxTries = 20;
    // The pause before the n-th try again: firstPause * n, at most maxPause.
    std::chrono::milliseconds firstPause{200};
    std::chrono::milliseconds maxPause{2000};
};

class ChduPrintAndRepair {
public:
    using Ask = std::function<bool(const std::string& question)>;

    ChduPrintAndRepair(CHDU::IHandler& chdu, ReceiptRegistrationSteps steps, Ask ask, Clock& clock);

    // The print text of a registered or offline receipt into the CHDU: printer set-up,
    // then BT (BP in test mode) at the later of ProcessDate and CreateDate, or BN (BO)
    // at CreateDate for an offline receipt. A refusal asks "Chyba pri ukladaní doklad
    // do CHDU\r\nOpakovať pokus?"; yes tries again from the set-up.
    PrintStorage writeReceipt(const be::Bill& bill, const std::string& printText, const PrintStoreSettings& settings);

    // The repair of the error receipt with this identifier: its stored data read
    // back; no XML gets the "[ErrorXML Data]" record; a stored request is registered
    // again until the service registers it (two Xw records, the cached error receipt
    // cleared) or answers the same twice (FmException -1124).
    void repairErrorReceipt(const std::string& identifier);

    // Registers the bill again from its stored request until it is registered (with
    // requireOnline only code 0 counts; else any valid result), the service answers
    // the same code twice, or the attempt cap is reached. onDone runs on success;
    // onAttempt with each attempt number (the last again after a repeated answer).
    bool resendStoredReceipt(be::Bill& bill, bool requireOnline, RegistrationView previous,
                             const std::function<void()>& onDone,
                             const std::function<void(unsigned attempt)>& onAttempt,
                             const ResendLimits& limits = {});
    // The last resendStoredReceipt ended at the attempt cap (answers that kept
    // changing), not at a refusal the service repeated.
    bool endedAtCap() const { return endedAtCap_; }

    // The record of an error receipt whose stored data hold no XML.
    static const char* const kNoXmlMarker;

private:
    CHDU::IHandler& chdu_;
    ReceiptRegistrationSteps steps_;
    Ask ask_;
    Clock& clock_;
    bool endedAtCap_ = false;
};

}  // namespace orvik::zk7300::bll
