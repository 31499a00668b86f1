#pragma once
// Receipts and location registrations kept offline in the CHDU, sent again once the
// eKasa service answers: the values derived from a record's name, the default
// listing bounds, the sending of one record (read back, re-signed, registered again,
// its outcome stored in the CHDU) and the run over the whole listing with progress,
// and the printout of the records not sent yet.
//
// The model's operations (checks, registration, storage of the exchange, the sales
// record) come in through OfflineSteps, so the rules here are tested on the device
// simulator and the service double as well as on scripted steps.
#include "ekasa/BillId.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ProgressNotifier;

namespace CHDU {
class IHandler;
}
namespace EKasa {
class Envelope;
class ReceiptData;
class RegistrationResult;
}  // namespace EKasa
namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

namespace offline {
constexpr int16_t kServiceOffline = -1;    // "EKasa offline on Offline sending"
constexpr int16_t kNoPrinter = -1007;      // "Printer not initialized on Offline sending"
constexpr int16_t kNotDecodable = -1116;   // "Xml data sa nepodarilo dekodovat"
constexpr int16_t kStoreRefused = -1015;   // "Nevyriešená chyba s CHDU, zastavujem komunikáciu"
constexpr int kBatchSize = 100;            // the CHDU lists at most this many records at once
}  // namespace offline

// The sales record's unique number of an offline receipt: YYMMDD from the name and its
// record number as the receipt's counter (5 digits, 6 past 99999); empty for a shorter
// name.
std::string offlineUniqueNumber(const std::string& name);
// The number a resent location registration is stored under: the name's record
// number plus one (as a signed 16-bit value) when the name has more than 17 digits
// and dashes and that number reads, else -1.
int16_t offlineLocationNumber(const std::string& name);
// A filter whose bounds both have date 0 gets 1 January 2021 and 31 December 2100,
// each at 00:00; the numbers stay.
void applyDefaultBounds(EKasa::BillFilter& filter);

// The verification payload of an unsent receipt: OKP, cash register code, the
// creation date's digits after the century (at most 12), receipt number, amount with
// two decimals; empty for receipt types 3 and 4 (VY, VK).
std::string offlineQrPayload(const EKasa::ReceiptData& receipt, const std::string& cashRegisterCode);
// The printout of the unsent records: the header, each non-empty block followed by a
// rule of 40 "-" and CR LF, then seven CR LF and ESC 'i'.
std::string unsentPrintout(const std::string& header, const std::vector<std::string>& blocks);

// The model's operations that sending one record uses.
struct OfflineSteps {
    // Probes the service and compares its date; false when it did not answer.
    std::function<bool()> checkSystemDate;
    // The CHDU checks without the error-receipt correction, and the certificate.
    std::function<void()> checkChdu;
    std::function<void()> checkCertificate;
    // The stored request stamped for this sending: SendingCount + 1, new Uuid and
    // RequestDate, certificate and signature.
    std::function<void(EKasa::Envelope&)> restampRequest;
    // The highest SendingCount sent of a record whose sending the service did not
    // answer (0: none), and its keeping (0 forgets it), across restarts. The service may
    // have taken that sending, so the next one counts on from it instead of from the
    // CHDU's copy: a count the service has seen is never sent again. A record's count is
    // kept before its sending goes out (a stop before the answer leaves it kept) and
    // forgotten once the record is registered, refused or closed.
    std::function<int32_t(const std::string& name)> unansweredSending;
    std::function<void(const std::string& name, int32_t count)> keepUnansweredSending;
    // Registers again from the stored request until it is registered or the service
    // repeats its answer (onDone called on success; beforeSending with each further
    // sending's SendingCount before it goes out); Registered when registered or kept
    // offline, Refused on a repeated refusal, Capped when the attempts ran out with
    // answers that kept changing (no refusal: the record stays).
    enum class ResendEnd { Registered, Refused, Capped };
    std::function<ResendEnd(be::Bill&, const EKasa::RegistrationResult& first, const std::function<void()>& onDone,
                            const std::function<void(int32_t count)>& beforeSending)>
        resend;
    std::function<EKasa::RegistrationResult(be::Bill&)> registerReceipt;
    // The exchange of a resent record (XW once registered) with its location number.
    std::function<void(be::Bill&, int16_t locationNumber)> storeExchange;
    // The sales record of the receipt gets its identifier and registration date.
    std::function<void(const std::string& uniqueNumber, const std::string& uid)> updateRegistration;
    // The operator is told of a refusal (the service's code and text) and of a record
    // that was closed; `name` is the record's.
    std::function<void(const EKasa::RegistrationResult&, const std::string& name)> reportRefusal;
    std::function<void(const std::string&)> notify;
};

// How the sending of one record ended.
enum class OfflineOutcome {
    Nothing,     // empty name or no data in the CHDU: nothing done
    Closed,      // not decodable: closed in the CHDU
    Registered,  // registered and stored with its result
    Refused,     // the service repeated its refusal: stored as refused (XR)
    Unanswered,  // the service did not answer (5xx, time-out), refused the SendingCount
                 // (the operator told) or the attempts ran out: nothing stored, the
                 // record stays listed for the next run
};

// Sends one offline record. Raises -1 when the service does not answer the probe;
// the failures of the checks, the CHDU and the registration pass on.
OfflineOutcome sendOfflineRecord(const std::string& name, CHDU::IHandler& chdu, const OfflineSteps& steps,
                                 ProgressNotifier& progress);

// The request and (when there is one) the answer of a resend refused twice, as XR
// frames under the receipt number (the location number for a location) at the
// request's CreateDate; -1015 when the CHDU does not acknowledge.
void storeResentExchange(CHDU::IHandler& chdu, const be::Bill& bill, int16_t locationNumber);

// The run over the listing: `list` gives the records, `send` sends one. A limit of 1
// or more caps the number sent. A batch of the CHDU's full size is followed by a
// fresh listing; the run ends at the limit, on cancellation, after a shorter batch,
// on an empty listing, or when a listing holds no record this run has not tried
// already (records that stay listed are not sent twice in one run). The progress is
// started (with the maximum, asked after the first listing) only when there is
// something to send and always ended, also when `send` raises (which passes on).
// Returns the number sent.
int sendOfflineBatches(const std::function<std::vector<std::string>()>& list,
                       const std::function<void(const std::string&)>& send, ProgressNotifier& progress, int limit,
                       const std::function<int()>& maximum);

}  // namespace orvik::zk7300::bll
