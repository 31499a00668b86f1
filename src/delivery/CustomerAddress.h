#pragma once
// The customer's e-mail address comes from the POS bill, so it is outside text that
// later stands in a mail header, an SMTP command and an argument of the external
// client. It is taken only when it is a plain address that none of them can read
// as anything else.
#include <string_view>

namespace orvik::zk7300::dal {

// At most 254 ASCII characters of letters, digits and ". _ % + - = @", exactly one
// "@" with text on both sides, and no "-" or "." first (so no tool reads it as an
// option). Whitespace, quotes, CR/LF, control bytes and shell characters refuse it.
bool isAcceptableCustomerAddress(std::string_view address) noexcept;

}  // namespace orvik::zk7300::dal
