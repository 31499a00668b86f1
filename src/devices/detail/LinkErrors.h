#pragma once
// The errors the printer links raise, with the system's codes and texts.
#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <string>
#include <string_view>

namespace orvik::zk7300::dal::detail {

// UTF-8 source text in the ANSI page (CP1250) of messages and logs.
inline std::string ansi(std::string_view utf8) { return utf16ToCp1250(utf8ToUtf16(utf8)); }

// A read that got no byte within the read time-out.
inline FmException readTimeout() { return FmException(-1008, ansi("Tlačiareň neodpovedá")); }
// The printer closed the connection, or the line failed.
inline FmException linkBroken(const std::string& why) {
    return FmException(-1008, why.empty() ? std::string("Connection closed by the printer") : why);
}

}  // namespace orvik::zk7300::dal::detail
