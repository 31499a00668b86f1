#pragma once
// The command bills of the POS as pure text rules: the report ranges of ESC X S and
// ESC X D, the three forms of ESC +, the parameter of ESC ! and the framing of the
// answer that goes back on the bill channel. The model runs the commands; everything
// here reads or writes bytes only, so each rule is tested (and fuzzed) on its own.
#include "ekasa/EscSequences.h"
#include "summaries/Interval.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::zk7300::bll {

inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;

// Code of a summary range or receipt number of the wrong form.
inline constexpr int16_t kBadCommandParameter = -520;

// ESC X S: two receipt numbers of 11 digits, each ended by CR (the second may end
// the text). FmException -520 "Invalid summary intervals inserted" otherwise.
Interval readNumberInterval(std::string_view text);
// ESC X D: two dates YYYYMMDD, each the local midnight of its day; the same -520
// for a date of another length, with a non-digit, or naming no day of the calendar.
Interval readDateInterval(std::string_view text);

// The forms of ESC +, looked for in this order.
enum class PlusCommand { TestModeOn, TestModeOff, VatRates, Unknown };
PlusCommand readPlusCommand(std::string_view text);

// ESC + d: up to seven rates, each ended by CR, into the slots 0, 1, 2, 4, 5, 3, 6 of
// `configured`; a rate of 100 or more keeps its slot; slot 2 ends as 0. A value that
// is not a whole number of at most a few digits (blanks around it allowed; a sign is
// not) raises FmException -520; the caller answers NAK.
std::array<uint16_t, 7> readVatRates(std::string_view text, std::array<uint16_t, 7> configured);

// ESC ! r / ESC ! n: the parameter of the special command that follows: the text
// from the fourth character up to the first CR (or, without one, the next ESC).
// Empty for any other ESC ! text.
std::string specialCommandParameter(std::string_view text);
// Eleven decimal digits.
bool isReceiptNumber(std::string_view text) noexcept;

// The codes whose answer goes out framed (ESC !, U, Q, q among those that expect an
// answer).
bool takesFramedAnswer(std::string_view code) noexcept;
// ACK, the length (modulo 65536) high byte first, then the answer; an empty answer
// is NAK alone.
std::string frameAnswer(std::string_view answer);
// The bytes the POS receives for the code's answer: framed for the framed codes,
// else the answer as it is.
std::string answerBytes(std::string_view code, std::string answer);

}  // namespace orvik::zk7300::bll
