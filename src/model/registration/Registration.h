#pragma once
// A bill's way through the eKasa service, the first two of the three steps the
// receipt and location paths call in this order:
//  1. registerBill: the signed request built once (a resent bill keeps its request
//     and signature), filed with the answer as XML files when asked, sent, and the
//     registration result read from the answer;
//  2. reportRegistration: what the user is told of the result;
//  3. the exchange stored in the CHDU (ChduExchangeStore.h).
// The codes and bounds of the registration path (namespace registration) are here.
#include "ekasa/RegistrationResult.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

class Pkcs12Identity;
class UserInterface;

namespace EKasa {
class Client;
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

}  // namespace orvik::zk7300::bll
