#pragma once
// Configuration texts that carry printer bytes: the receipt header and footer hold
// plain text (the ANSI page) mixed with "0x1B"-style byte escapes. Pure functions.
#include <string>
#include <string_view>

namespace orvik::zk7300::bll {

// Text to printer bytes: each "0x" with two hexadecimal digits becomes that byte
// (one comma right after it is dropped); any other "0x" escape is copied as its four
// characters; the text around the escapes goes from the ANSI page to CP852.
std::string expandHexEscapes(std::string_view text);

}  // namespace orvik::zk7300::bll
