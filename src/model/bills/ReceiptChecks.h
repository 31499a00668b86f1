#pragma once
// The checks a receipt passes before it is registered, and the edits of its text
// for the printer. Each check takes what it reads as arguments (the time now, the
// service's answer date, the CHDU handler, the model's caches through hooks), so
// the rules are tested without a service or a device:
//  - the computer's date against the eKasa service's and the CHDU's;
//  - the CHDU: capacity, a changed CHDU (caches dropped, identity loaded again), an
//    error receipt left unfinished;
//  - the cash register's certificate from the CHDU's authentication data;
//  - the fixed formatting of item lines: a linear scan (no regex, so a long bill
//    cannot exhaust the stack) that finds each item block, from a "^" command to the
//    end of the line holding the first item escape after it;
//  - the bill text to the printer's code page, raw ESC F blocks kept.
#include "devices/ChduHandler.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Pkcs12Identity;

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

namespace checks {
constexpr int16_t kWrongDate = -1229;
constexpr int16_t kCapacityReached = -1126;
constexpr int16_t kNoIdentity = -1012;
constexpr int16_t kWrongCorrectionType = -1230;
constexpr int16_t kCertificate = -1016;
constexpr int16_t kCertificateCorrupt = -1125;  // logged before "Cert data corrupted"
constexpr int16_t kFixedFormatting = -999;      // logged, the text stays
constexpr long kServiceDateSkew = 90000;        // seconds either way
constexpr long kChduDateLead = 86400;           // seconds the CHDU may be ahead
constexpr uint64_t kLowCapacity = 12000000;     // bytes: below, the user is told
constexpr uint64_t kMinimumCapacity = 6000;     // bytes: at or below, the CHDU is asked
}  // namespace checks

// FmException -1229 when the service answered with a date more than 90000 s away
// from `now`; an unanswered probe passes.
void checkServiceDate(bool answered, std::time_t serviceDate, std::time_t now);

// What the CHDU check needs of the model.
struct ChduCheckHooks {
    // The model holds no certificate, or the eKasa client no identity.
    std::function<bool()> needsIdentity;
    // Forget the certificate and the CHDU texts (a new CHDU).
    std::function<void()> clearCaches;
    // The CHDU identity text (read on first use).
    std::function<std::string()> identity;
    // The eKasa client set up again with the identity.
    std::function<void()> setupClient;
    // The correction of the error receipt with this identifier.
    std::function<void(const std::string&)> correctErrorReceipt;
    // The low-capacity notice (shown without waiting).
    std::function<void(const std::string&)> notify;
    // The bill being processed, or null.
    be::Bill* currentBill = nullptr;
};

// The CHDU check: capacity, identity, the CHDU's date, and with `correct` the error
// receipt the CHDU holds. Raises -1126, -1012, -1229, -1230 and what the hooks raise.
void checkChdu(CHDU::IHandler& chdu, bool correct, std::time_t now, const ChduCheckHooks& hooks);

// Authentication data as the CHDU keeps it: Base64 when its length is a multiple of 4
// and every character is a letter, digit, "+", "/" or "=".
bool looksLikeBase64(std::string_view text);

// The certificate opened from the CHDU's authentication data: -1016 "Nepodarilo sa
// vyčítať certifikačné data z CHDU" without data; for data that do not open with the
// password, the reason is logged (-1125) and -1016 "Cert data corrupted" raised.
std::unique_ptr<Pkcs12Identity> openCertificate(const std::string& data, const std::string& password);
// -1016 "Platnosť certifikátu vypršala" when no time is left or its end cannot be read.
void checkCertificateValidity(const Pkcs12Identity& certificate, std::time_t now);

// The item blocks of a bill text, as [begin, end) offsets in order: each from a "^"
// followed by Q, J, D, R, V, S or M to the end of the line (before CR or LF) that holds
// the first item escape after it (ESC, a digit, "G" or "H", a capital letter).
std::vector<std::pair<std::size_t, std::size_t>> findItemBlocks(std::string_view text);

enum class FixedFormatting { Rewritten, Unchanged, CountMismatch };
// Replaces the i-th item block by itemLines[i]. With as many lines as blocks or one
// more (the last item has no block) the text is rewritten; with no block it stays;
// any other count leaves it unchanged and answers CountMismatch (the caller logs it).
FixedFormatting rewriteItemBlocks(std::string& text, const std::vector<std::string>& itemLines);

// The bill text (CP1250) in the printer's CP852, except raw blocks: from ESC F to the
// next ETX the first 32 bytes (ESC and F counted) are copied as they are, the rest of
// the block is dropped; an ESC F without ETX after it starts no block.
std::string convertBillText(std::string_view text);

}  // namespace orvik::zk7300::bll
