#pragma once
// The eKasa exchange of a registered bill stored in the CHDU: exchangeRecord chooses
// the frames' command, number and time from the registration result (a pure rule),
// storeExchange sends them and, when the CHDU refuses, asks whether to try again, a
// bounded number of times with a growing pause, bounded by count and by time. A
// failure of the link counts as a refusal. When the operator gives up (or a bound is
// reached) the exchange stays in the outbox, so a registered receipt is never lost.
// The exchange that waits in the outbox is stored by settleExchange, which reads the
// record back from the CHDU first, so nothing is written twice and nothing is
// dropped that the CHDU does not hold.
#include "ekasa/RegistrationResult.h"
#include "model/registration/ExchangeOutbox.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class Clock;
class UserInterface;

namespace CHDU {
class IHandler;
}
namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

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
// `stored` (when given) gets the exchange as the CHDU holds it: the entry's, or the
// record found under another kind and time of its number, with the answer the CHDU
// took when the entry lost its own.
ExchangeOutbox::Verdict settleExchange(CHDU::IHandler& chdu, const ExchangeRecord& record,
                                       ExchangeRecord* stored = nullptr);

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
