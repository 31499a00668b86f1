#pragma once
// The bank payment link that the payment QR code carries: the payee's account, the
// amount in euro, the payment identifiers and optional texts as the query of an
// https address of the payment-link service. Pure: the date comes in.
#include "foundation/Clock.h"
#include "qr/QrRequest.h"

#include <string>

namespace qr {

// The link for a payment. Without payme the reference replaces the account's
// variable symbol. Link version 0: the version-1 base and the full parameter set;
// otherwise with payme the version-2 e-mail base and the full set, without it the
// version-2 mobile base and the short set ("&PI=" and the reference). The full set
// carries "&DT=" with the local date of `now` as yyyymmdd. Message and payee name
// follow when not empty, blanks as "+". Nothing else is escaped: callers pass only
// identifiers that isUsableTransactionId accepts.
std::string buildPaymeLink(const std::string& reference, double amount, BankAccount bank, bool payme,
                           Clock::SystemTime now);

// Whether an identifier from outside (the payment service, the POS, the operator) may
// become part of an MQTT topic or a payment link: 1 to 64 characters of letters,
// digits, '-', '_' and '.'. Anything else could widen a subscription ('+', '#', '/')
// or add parameters to a link ('&', '=', '?', '%').
bool isUsableTransactionId(const std::string& id) noexcept;

}  // namespace qr
