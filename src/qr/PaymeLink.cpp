/*
 * Assembles the payment link by appending one query parameter after another to a base address, and
 * tests identifiers against a fixed ASCII set. The two functions do not call each other: the
 * caller has to test an identifier first, because buildPaymeLink inserts the reference as it
 * stands.
 */
#include "qr/PaymeLink.h"

#include "qr/QrConstants.h"
#include "qr/QrHelpers.h"

#include <cstdio>
#include <ctime>

namespace qr {

namespace {
std::string localDate(Clock::SystemTime now) {
    const time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}
}  // namespace

std::string buildPaymeLink(const std::string& reference, double amount, BankAccount bank, bool payme,
                           Clock::SystemTime now) {
    // The account was passed by value, so the caller's copy keeps its own variable symbol.
    if (!payme) bank.vs = reference;
    const bool full = bank.payVer == 0 || payme;
    std::string link(bank.payVer == 0 ? paymeLinkBaseV1 : (payme ? paymeLinkBaseV2E : paymeLinkBaseV2M));
    link += "&IBAN=" + bank.iban;
    link += "&AM=" + formatNumber(amount, "%0.2f");
    link += "&CC=EUR";
    if (full) {
        link += "&DT=" + localDate(now);
        // %2F is an escaped slash: vs 123, ss empty and ks 0308 decode to /VS123/SS/KS0308, so an
        // empty symbol still keeps its tag.
        link += "&PI=%2FVS" + bank.vs + "%2FSS" + bank.ss + "%2FKS" + bank.ks;
    } else {
        link += "&PI=" + bank.vs;
    }
    if (!bank.msg.empty()) link += "&MSG=" + replaceAll(bank.msg, " ", "+");
    if (!bank.name.empty()) link += "&CN=" + replaceAll(bank.name, " ", "+");
    return link;
}

bool isUsableTransactionId(const std::string& id) noexcept {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace qr
