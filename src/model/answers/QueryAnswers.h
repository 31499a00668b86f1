#pragma once
// The fixed and computed texts of the POS's query codes that need no device: the
// log header, the state answer, the VAT-rate lines, the offline count, the version
// code, and the CHDU authentication text made fit to leave the program (its key
// store removed). Pure functions, so each answer is tested byte for byte.
#include "foundation/Version.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvik::zk7300::bll {

// The header line of the device log, the answer to ESC 'g'.
inline constexpr std::string_view kLogHeader = "ZT7300WS LOG\r\n";
// The program version the POS reads as a four-digit code.
inline constexpr std::string_view kQueryProgramVersion = kProgramVersion;

// The five bytes of the state answer (ESC DC1): 'F' 'S' 0x00 0x01 0xAA when the
// printer is ready, 'F' 'S' 0x10 0x01 0xAA otherwise.
std::string printerStateAnswer(bool ready);

// The seven VAT-rate slots as seven lines "NN\r\n" (two digits, zero-filled) in the
// slot order 0, 1, 2, 4, 5, 3, 6.
std::string vatRateLines(const std::array<uint16_t, 7>& rates);

// The number of receipts stored offline in five digits, zero-filled.
std::string offlineCountText(int32_t count);

// The digits of a version text, filled with '0' on the right to four characters
// ("3.3.0" gives "3300").
std::string versionCode(std::string_view version);

// The CHDU authentication text (an XML document) without its key material: every
// element named Data (with or without a namespace prefix) is cut out with its
// content; every other byte stays as it was. An element whose end cannot be found
// takes the rest of the text with it, so no part of a store ever leaves.
std::string withoutKeyMaterial(const std::string& authText);

}  // namespace orvik::zk7300::bll
