#pragma once
// Byte constants of the bill code of the older printer line, shared by the
// print-data parser and the receipt output that later works on its text.
#include <string_view>

namespace printdata {

// ESC 'E' 1 / ESC 'E' '0': bold on and off.
inline constexpr std::string_view emphasisOn{"\x1b\x45\x01", 3};
inline constexpr std::string_view emphasisOff{"\x1b\x45\x30", 3};
// ESC 'M' '0' / ESC 'M' '1': font A and font B.
inline constexpr std::string_view fontA{"\x1b\x4d\x30", 3};
inline constexpr std::string_view fontB{"\x1b\x4d\x31", 3};

// The kind character of an ESC item line, the byte after its class character ('0' to
// '9', 'G', 'H'): ESC 'G' 'N' opens an item line, never a location bill.
inline constexpr std::string_view itemKinds{"NABCD"};

// Tags around a VAT label on an item line; removed (or the label blanked) at the
// end of a parse.
inline constexpr std::string_view vatTagOpen{"<orvik:vat>"};
inline constexpr std::string_view vatTagClose{"<#orvik:vat>"};

// Bytes kept inside a ^D ... ^k name block: printable ASCII without '#', '\'',
// '\\' and '`', plus the 45 national letters and signs in code page 852 (the sets
// of config/Constants.h). The eKasa section marker is constants::ekasaSectionMarker.
bool isPrintableAscii(unsigned char c) noexcept;
bool isCp852Letter(unsigned char c) noexcept;

}  // namespace printdata
