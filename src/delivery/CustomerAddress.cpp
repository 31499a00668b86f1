/*
 * Walks the text once, testing each character against a fixed set and noting where the "@" stands,
 * so the first character outside the set or a second "@" ends the check at once.
 */
#include "delivery/CustomerAddress.h"

namespace orvik::zk7300::dal {

namespace {

bool isAddressChar(char c) noexcept {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    switch (c) {
    case '.': case '_': case '%': case '+': case '-': case '=': case '@':
        return true;
    default:
        return false;
    }
}

}  // namespace

bool isAcceptableCustomerAddress(std::string_view address) noexcept {
    if (address.empty() || address.size() > 254) return false;
    if (address.front() == '-' || address.front() == '.') return false;
    size_t at = std::string_view::npos;
    for (size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        if (!isAddressChar(c)) return false;
        if (c == '@') {
            if (at != std::string_view::npos) return false;
            at = i;
        }
    }
    // "a@" has at = 1 and size 2; 1 + 1 < 2 is false, so it is refused.
    return at != std::string_view::npos && at > 0 && at + 1 < address.size();
}

}  // namespace orvik::zk7300::dal
