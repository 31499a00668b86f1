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
//     with a growing pause. When the operator gives up (or the bound is reached) the
//     exchange goes to the outbox, so a registered receipt is never lost, and
//     FmException -1015 stops the bill as a device error.
#include "ekasa/RegistrationResult.h"
#include "model/ExchangeOutbox.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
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
}  // namespace registration

// Registers the bill (a location bill with its location, else its receipt data):
// the bill's request is built and signed with `certificate` unless it holds one,
// sent to `address`, and the answer kept in the bill. With `storeXml` the request,
// the answer and a log line go to the month's XML folder (a folder that cannot be
// made is logged and left out). Raises -999 "Envelope signature failed" (the signing
// error logged as -1121), -1104 "No access to xml request file", -999 "Unknown ekasa
// response" (the raw answer logged); other failures pass through.
EKasa::RegistrationResult registerBill(be::Bill& bill, EKasa::Client& client, const Pkcs12Identity* certificate,
                                       const std::string& address, bool storeXml);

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
};

// The question of a refused store.
std::string storeRetryQuestion();

// Stores the exchange: on a refusal the user is asked; Yes closes the secure session,
// pauses (doubling from firstPause up to longestPause) and tries again; No, or the
// last retry refused, keeps the exchange in `outbox` and raises -1015 "Nevyriešená
// chyba s CHDU, zastavujem komunikáciu".
void storeExchange(CHDU::IHandler& chdu, const ExchangeRecord& record, UserInterface& ui, Clock& clock,
                   ExchangeOutbox& outbox, const StoreRetries& retries = {});

}  // namespace orvik::zk7300::bll
