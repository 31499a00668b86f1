#pragma once
// The POS's queries: bills that open with ESC '!' and a letter and ask the program for
// an answer on the connection. The channel needs to know them apart from other bills
// twice: a cut bill's skipped rest ends where a query begins, and the queries of a
// connection that has closed are not run, since nobody reads their answers.
#include <string_view>

namespace orvik::zk7300::dal {

// The letters after ESC '!' that the program answers.
inline constexpr std::string_view kQueryLetters = "CDIORTacdhinprsv";

inline bool isQueryLetter(unsigned char c) { return kQueryLetters.find(static_cast<char>(c)) != std::string_view::npos; }

// The bill's first escape code, as the program classifies bills, is ESC '!'.
bool isQueryBill(std::string_view bill);

}  // namespace orvik::zk7300::dal
