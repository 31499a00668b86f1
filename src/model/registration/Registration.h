#pragma once
// A bill's way through the eKasa service and into the CHDU, in three steps the
// receipt and location paths call in this order:
//  1. registerBill: the signed request built once (a resent bill keeps its request
//     and signature), filed with the answer as XML files when asked, sent, and the
//     registration result read from the answer;
//  2. reportRegistration: what the user is told of the result;
//  3. the exchange stored in the CHDU: exchangeRecord chooses the frames' command,
//     number and time from the result (a pure rule), storeExchange sends them and,
//     when the CHDU refuses, asks whether to try again, a bounded number of times
//     with a growing pause, bounded by count and by time. A failure of the link counts
//     as a refusal. When the operator gives up (or a bound is reached) the exchange
//     stays in the outbox, so a registered receipt is never lost.
//  The exchange that waits in the outbox is stored by settleExchange, which reads
//  the record back from the CHDU first, so nothing is written twice and nothing is
//  dropped that the CHDU does not hold.
#include "ekasa/RegistrationResult.h"
#include "model/registration/ExchangeOutbox.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class Clock;
class Pkcs12Identity;
class UserInterface;

namespace EKasa {
class Client;
}
namespace CHDU {
class IHandler;
}
namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

namespace registration {
constexpr int16_t kSignatureFailed = -1121;  // logged before -999 "Envelope signature failed"
constexpr int16_t kNoXmlAccess = -1104;
constexpr int16_t kStoreGivenUp = -1015;
constexpr uint32_t kLocationBase = 131071;  // 0x1FFFF
// A receipt refused before registration while eKasa exchanges wait in the outbox
// (their numbers are not given again); not a device error, so queries and
// commands still go on.
constexpr int16_t kExchangesWaiting = -1281;
// Refusals of one outbox entry by the CHDU before it is set aside.
constexpr int kOutboxRefusals = 5;
// A receipt refused before registration while the data folder's disk has less room
// than one receipt may need: its outbox entry (32 KiB), its two XML files (a few KiB
// each), the sales row with its WAL pages, the log lines and the POS files. Chosen with
// a wide margin, since a registered receipt that cannot be recorded is the one thing
// the folder must never meet.
constexpr int16_t kNoRoomForReceipt = -1282;
constexpr uint64_t kRoomForAReceipt = 8u << 20;
}  // namespace registration

// Registers the bill (a location bill with its location, else its receipt data):
// the bill's request is built and signed with `certificate` unless it holds one,
// sent to `address`, and the answer kept in the bill. With `storeXml` the request,
// the answer and a log line go to the month's XML folder (a folder that cannot be
// made is logged and left out). Raises -999 "Envelope signature failed" (the signing
// error logged as -1121), -1104 "No access to xml request file", -999 "Unknown ekasa
// response" (the raw answer logged); other failures pass through.
// `beforeSend` (when given) runs once the request is signed, right before it is
// sent; what it raises stops the registration before anything reaches the service.
EKasa::RegistrationResult registerBill(be::Bill& bill, EKasa::Client& client, const Pkcs12Identity* certificate,
                                       const std::string& address, bool storeXml,
                                       const std::function<void()>& beforeSend = {});

// Nothing for a registered bill; "Ekasa je offline" (without waiting) for an offline
// one when `offlineMessage` is set; a refusal as an error report with the service's
// code and message. Never raises.
void reportRegistration(const EKasa::RegistrationResult& result, bool offlineMessage, UserInterface& ui);

// The frames of the bill's exchange. `errorReceiptPending` is asked (once, and only
// for a registered bill that is not a resend) whether the CHDU holds an error
// receipt; `localSecond` numbers an offline location stored with location number -1.
ExchangeRecord exchangeRecord(const be::Bill& bill, const EKasa::RegistrationResult& result, bool resend,
                              int16_t locationNumber, const std::function<bool()>& errorReceiptPending,
                              int localSecond);

// Sends the request frame and, when it was acknowledged and the record has one, the
// answer frame. True when the last answer is an acknowledgement.
bool sendExchange(CHDU::IHandler& chdu, const ExchangeRecord& record);

struct StoreRetries {
    int maxRetries = 8;  // retries after the first attempt, whatever the answers
    std::chrono::milliseconds firstPause{500};
    std::chrono::milliseconds longestPause{8000};
    // The retries end within this time from the first attempt: none starts that
    // could not end in it, judged by how long the last attempt took (a printer that
    // is gone makes every attempt wait for its link's time-out).
    std::chrono::milliseconds within{90000};
};

// The documents the CHDU holds under the record's command, number and time (the
// request, then the answer when it took one); nothing when it holds no such record.
// A failure of the link passes through as its FmException.
std::optional<std::string> readBackExchange(CHDU::IHandler& chdu, const ExchangeRecord& record);

// Stores an exchange that waits in the outbox. The record is read back first: one
// the CHDU holds with the same request is not written again (its missing answer
// frame is written when the CHDU takes it; otherwise the request stays as the proof
// and that is logged). One the CHDU refuses is read back again and counts as stored
// only when the record holds the same request: a refusal code alone never drops it.
ExchangeOutbox::Verdict settleExchange(CHDU::IHandler& chdu, const ExchangeRecord& record);

// The question of a refused store.
std::string storeRetryQuestion();

// Stores the exchange: on a refusal or a failure of the link the user is asked; Yes
// closes the secure session, pauses (doubling from firstPause up to longestPause) and
// tries again (reading the record back first); No, or a bound reached, leaves the
// exchange in `outbox` (at `entry`, its write-ahead entry, when given; else kept
// now). True when the CHDU holds it; false when it waits in the outbox, and then
// `linkLost` (when given) tells whether the last attempt failed in the link.
bool storeExchangeOrKeep(CHDU::IHandler& chdu, const ExchangeRecord& record, UserInterface& ui, Clock& clock,
                         ExchangeOutbox& outbox, const StoreRetries& retries = {},
                         const std::filesystem::path& entry = {}, bool* linkLost = nullptr);
// As storeExchangeOrKeep, raising -1015 "Nevyriešená chyba s CHDU, zastavujem
// komunikáciu" when the exchange was left in the outbox.
void storeExchange(CHDU::IHandler& chdu, const ExchangeRecord& record, UserInterface& ui, Clock& clock,
                   ExchangeOutbox& outbox, const StoreRetries& retries = {});

// The record a receipt's exchange would be stored as had the service not answered
// (XN, the request only, at the request's CreateDate): its write-ahead entry.
ExchangeRecord offlineExchangeRecord(const be::Bill& bill);

}  // namespace orvik::zk7300::bll
