/*
 * Checks the dates, the CHDU and the certificate before a receipt is registered, and edits the
 * bill text for the printer. A failed check raises FmException, so returning normally means the
 * receipt may go on. checkChdu() reads the CHDU's information once and passes it through capacity,
 * identity, date and error receipt in that order, reaching the model through hooks. The text
 * functions are independent of the checks: findItemBlocks() supplies the offsets at which
 * rewriteItemBlocks() puts in the new lines, and convertBillText() changes the code page.
 */
#include "model/bills/ReceiptChecks.h"

#include "devices/StoredRequest.h"
#include "ekasa/Bill.h"
#include "ekasa/BillId.h"
#include "foundation/Certificates.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "foundation/OpenSSLv2.h"

#include <cctype>
#include <cstdlib>

namespace orvik::zk7300::bll {

namespace {

std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// Takes the time by value because mktime normalizes the structure it is given; the caller's CHDU
// information stays as read.
std::time_t localSeconds(std::tm t) {
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Three ranges: from 12000000 bytes up nothing happens, from 6001 to 11999999 the user is told and
// the receipt goes on, and at 6000 or less the CHDU is asked for a fresh figure. Only a fresh
// figure below 6000 stops the receipt, so exactly 6000 passes.
void checkCapacity(CHDU::IHandler& chdu, uint64_t free, const ChduCheckHooks& hooks) {
    if (free >= checks::kLowCapacity) return;
    if (free > checks::kMinimumCapacity) {
        if (hooks.notify) hooks.notify(Lang::translate("chduLowCapacity", "Chdu capacity is low, consider new one"));
        return;
    }
    if (chdu.readFreeCapacity() < checks::kMinimumCapacity)
        throw FmException(checks::kCapacityReached, "Chdu capacity reached minimum " + std::to_string(free));
}

void checkIdentity(CHDU::IHandler& chdu, const ChduCheckHooks& hooks) {
    const bool changed = chdu.chduChanged();
    if (!changed && !(hooks.needsIdentity && hooks.needsIdentity())) return;
    // The caches go before identity() is called; otherwise a text kept from the previous CHDU
    // could be taken for the new one's.
    if (changed && hooks.clearCaches) hooks.clearCaches();
    if (!hooks.identity || hooks.identity().empty())
        throw FmException(checks::kNoIdentity, ansi("Naimportujte identifikačné údaje"));
    if (hooks.setupClient) hooks.setupClient();
}

std::string withoutTrailingNuls(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

void resolveErrorReceipt(CHDU::IHandler& chdu, const std::string& id, const ChduCheckHooks& hooks) {
    const EKasa::BillId errorId(id);
    // An identifier that parses to a number other than 0 goes straight to the correction hook.
    // With number 0 the stored receipt is read back and compared with the bill now being
    // processed.
    if (errorId.number != 0) {
        if (hooks.correctErrorReceipt) hooks.correctErrorReceipt(id);
        return;
    }
    be::Bill* current = hooks.currentBill;
    if (!current) return;
    const std::string stored = chdu.readErrorReceipt(id);
    be::Bill previous = dal::extractReceipt(stored, id);
    // XML that holds no readable request: only the correction can resolve it.
    if (previous.receiptNumberText().empty() && stored.find("<?xml version") != std::string::npos) {
        if (hooks.correctErrorReceipt) hooks.correctErrorReceipt(id);
        return;
    }
    // The current bill can stand in for the failed one only if both are location records or
    // neither is.
    if (previous.isLocation() != current->isLocation())
        throw FmException(checks::kWrongCorrectionType, "Nespravny typ opravneho dokladu");
    // Carries on the count of the failed receipt: stored as sent 2 times, the current bill becomes
    // sending 3.
    current->setSendingCount(previous.sendingCount() + 1);
}

}  // namespace

void checkServiceDate(bool answered, std::time_t serviceDate, std::time_t now) {
    if (!answered) return;
    // The limit is 25 hours in either direction, and a difference of exactly 90000 s still passes.
    if (std::labs(static_cast<long>(serviceDate - now)) > checks::kServiceDateSkew)
        throw FmException(checks::kWrongDate, ansi("Nastavte správny dátum na počítači"));
}

void checkChdu(CHDU::IHandler& chdu, bool correct, std::time_t now, const ChduCheckHooks& hooks) {
    const CHDU::Info info = chdu.readInfo(false);
    checkCapacity(chdu, info.freeCapacity, hooks);
    checkIdentity(chdu, hooks);
    // One-sided on purpose of the comparison: a last process date in the past gives a negative
    // difference and passes, however old; only one more than a day ahead of the computer is
    // refused.
    if (localSeconds(info.lastProcessDate) - now > checks::kChduDateLead)
        throw FmException(checks::kWrongDate, ansi("Nastavte správny dátum na počítači"));
    // Comes last, so a correction hook runs with the identity already set up and the date
    // accepted. The NULs at the end of the identifier are cut before it is parsed.
    if (correct && info.hasLastErrorReceipt())
        resolveErrorReceipt(chdu, withoutTrailingNuls(info.lastErrorReceipt), hooks);
}

bool looksLikeBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return false;
    return true;
}

std::unique_ptr<Pkcs12Identity> openCertificate(const std::string& data, const std::string& password) {
    if (data.empty()) throw FmException(checks::kCertificate, ansi("Nepodarilo sa vyčítať certifikačné data z CHDU"));
    try {
        return std::make_unique<Pkcs12Identity>(reinterpret_cast<const uint8_t*>(data.data()),
                                                static_cast<int32_t>(data.size()), password);
    } catch (const OpenSSLException& e) {
        LogLocator::get()->log(checks::kCertificateCorrupt, e.what());
        throw FmException(checks::kCertificate, "Cert data corrupted");
    }
}

void checkCertificateValidity(const Pkcs12Identity& certificate, std::time_t now) {
    if (certificateDaysLeft(certificate, now) <= 0.0)
        throw FmException(checks::kCertificate, ansi("Platnosť certifikátu vypršala"));
}

// ---- fixed formatting ------------------------------------------------------------------

namespace {

bool isBlockCommand(char c) {
    switch (c) {
    case 'Q': case 'J': case 'D': case 'R': case 'V': case 'S': case 'M': return true;
    default: return false;
    }
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

bool isItemEscape(std::string_view t, std::size_t at) {
    // Needs three characters from `at` on; an escape cut off by the end of the text does not
    // count.
    if (at + 2 >= t.size() || t[at] != '\x1B') return false;
    char kind = t[at + 1];
    return ((kind >= '0' && kind <= '9') || kind == 'G' || kind == 'H') && isUpper(t[at + 2]);
}

}  // namespace

// Example: "^Qab", ESC, "1Ax", CR. The command is at 0 and the escape at 4; the end search starts
// at 7 and stops at the CR at 8, which gives the block [0, 8). The CR itself stays outside.
std::vector<std::pair<std::size_t, std::size_t>> findItemBlocks(std::string_view t) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    std::size_t from = 0;
    // The next item escape at or after a position; each escape is looked for once,
    // since blocks and the search only move forwards.
    std::size_t escape = 0;
    bool escapeKnown = false;
    while (from + 1 < t.size()) {
        std::size_t start = t.find('^', from);
        if (start == std::string_view::npos || start + 1 >= t.size()) break;
        if (!isBlockCommand(t[start + 1])) {
            // Moves on by one character only, so in "^^Q" the second "^" is still found.
            from = start + 1;
            continue;
        }
        if (!escapeKnown || escape < start + 2) {
            // Starts behind the command letter and then jumps from ESC to ESC until one opens an
            // item, or to the end of the text if none does.
            escape = start + 2;
            while (escape < t.size() && !isItemEscape(t, escape)) {
                std::size_t next = t.find('\x1B', escape + 1);
                escape = next == std::string_view::npos ? t.size() : next;
            }
            escapeKnown = true;
        }
        if (escape >= t.size()) break;  // no escape follows: no later block either
        std::size_t end = escape + 3;
        while (end < t.size() && t[end] != '\r' && t[end] != '\n') ++end;
        blocks.emplace_back(start, end);
        // A "^" command inside the block just found opens no block of its own: two commands before
        // the same item escape give one block, from the first.
        from = end;
    }
    return blocks;
}

FixedFormatting rewriteItemBlocks(std::string& text, const std::vector<std::string>& itemLines) {
    const auto blocks = findItemBlocks(text);
    const std::size_t m = blocks.size();
    const std::size_t n = itemLines.size();
    // Three blocks accept three or four lines, and a fourth line is not used. Without blocks, zero
    // or one line passes here and the text stays as it is.
    if (n != m && n != m + 1) return FixedFormatting::CountMismatch;
    if (m == 0) return FixedFormatting::Unchanged;
    // The result is built apart because the block offsets refer to the old text; replacing in
    // place would shift the later ones.
    std::string out;
    out.reserve(text.size());
    std::size_t previous = 0;
    for (std::size_t i = 0; i < m; ++i) {
        out.append(text, previous, blocks[i].first - previous);
        out += itemLines[i];
        previous = blocks[i].second;
    }
    out.append(text, previous, std::string::npos);
    text = std::move(out);
    return FixedFormatting::Rewritten;
}

// ---- code pages ------------------------------------------------------------------------

std::string convertBillText(std::string_view text) {
    constexpr std::size_t kRawLimit = 32;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t raw = text.find("\x1B" "F", at);
        // The ETX is looked for only behind ESC F; if there is no ESC F, npos is carried over.
        std::size_t etx = raw == std::string_view::npos ? raw : text.find('\x03', raw + 2);
        if (raw == std::string_view::npos || etx == std::string_view::npos) {
            // Without a complete raw block ahead, everything left is converted as text, a lone ESC
            // F included.
            out += ansiToCp852(text.substr(at));
            break;
        }
        out += ansiToCp852(text.substr(at, raw - at));
        // With the ETX 42 bytes after the ESC, 32 bytes are copied and 10 dropped; with it 20
        // bytes after, all 20 are copied.
        out += text.substr(raw, std::min(kRawLimit, etx - raw));
        at = etx;  // the ETX and what follows are text again
    }
    return out;
}

}  // namespace orvik::zk7300::bll
