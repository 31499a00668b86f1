#pragma once
// The text of a mailed receipt: what the printer would have printed, without the
// eKasa block (the PDF draws its own QR code and code lines) and without the
// printer's control sequences. Pure bytes in and out, so it is tested and fuzzed
// byte by byte.
#include <string>
#include <string_view>
#include <vector>

namespace orvik::zk7300::dal {

// The print text of the print-data parser (CP852) starts with a 4-byte head: the
// start and end of its eKasa block, big-endian. When both are non-zero and neither
// lies beyond the whole text (head included), the body is the text before the
// block; otherwise everything after the head. In the body the section marker is
// overwritten by "------eKASA-------" and ESC 'E' x, ESC '!' x and ESC 'p' x y z
// are removed (each rule until its sequence no longer occurs, in this order).
std::string receiptMailBody(std::string_view printText);

// The identity header (UTF-8) as the printer has it: through the ANSI page to
// CP852, so it shows exactly the letters a printout would.
std::string receiptMailHeader(std::string_view identityHeaderUtf8);

// Lines of a CP852 text: cut at every CR, a LF right after a CR belonging to the
// same break. The text after the last CR is the last line (possibly empty).
std::vector<std::string> splitReceiptLines(std::string_view text);

}  // namespace orvik::zk7300::dal
