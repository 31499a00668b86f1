#pragma once
// The CHDU identifier as the information window shows it: the raw identifier bytes
// that the CHDU answers to "IN", written as upper-case hexadecimal in groups of four
// bytes joined by "-" (00 1A 2B 3C 4D 5E 6F 70 gives 001A2B3C-4D5E6F70).
#include <string>
#include <string_view>

namespace orvik::zk7300::dal {
class IPrinter;
}

namespace orvik::zk7300::bll {

// Two digits a byte, "-" before every fourth byte after the first; empty for none.
std::string chduIdText(std::string_view identifier);

// The identifier read under a use of the printer of its own, the same way on both
// printer lines; "CHDU nie je inicializované" (CP1250) without a printer. Failures of
// the CHDU exchange propagate.
std::string readChduIdText(dal::IPrinter* printer);

}  // namespace orvik::zk7300::bll
