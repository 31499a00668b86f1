/*
 * Sorts a bill's escape sequence into command classes by its second character and compares
 * sequences with the fixed codes. The classes overlap: C is in the first and the third, F only in
 * the second, and b is recognised without any class.
 */
#include "ekasa/EscSequences.h"

#include <initializer_list>

namespace orvik::zk7300::be {

namespace {

// The plus ends the hex escape before it; a hex digit placed there would become part of that
// escape.
constexpr std::string_view kRecognised = "bBvVtpLGnF>o{XmxdcCQqU!Ii\x11\x12+Sg";
constexpr std::string_view kFirstClass = "CcqQUIi!\x11\x12+xdmXSg";
constexpr std::string_view kSecondClass = "F>n";
constexpr std::string_view kThirdClass = "XmxdcCQqUo{";

bool in(std::string_view set, char c) noexcept { return set.find(c) != std::string_view::npos; }

bool matchesAny(std::string_view sequence, std::initializer_list<std::string_view> codes) noexcept {
    for (std::string_view code : codes)
        if (matchesEscCode(sequence, code)) return true;
    return false;
}

}  // namespace

bool EscSequences::isRecognised(char c) noexcept { return in(kRecognised, c); }

EscSequences::EscSequences(std::string_view text) {
    // Returning here leaves the code text empty and all three flags false.
    if (text.size() < 2 || !isRecognised(text[1])) return;
    codes_ = text;
    firstFlag_ = in(kFirstClass, text[1]);
    secondFlag_ = in(kSecondClass, text[1]);
    thirdFlag_ = in(kThirdClass, text[1]);
}

bool matchesEscCode(std::string_view sequence, std::string_view code) noexcept {
    if (code.size() == 3 && code[1] == 'X') return sequence == code;
    // Parameters after the code do not matter: ESC C 1 2 matches ESC C. A sequence shorter than
    // two characters simply compares unequal.
    return sequence.substr(0, 2) == code;
}

bool isEscCodeGroupA(std::string_view s) noexcept {
    return matchesAny(s, {esc::bang, esc::U, esc::Q, esc::q, esc::C, esc::plus, esc::openBrace});
}

bool isEscCodeGroupB(std::string_view s) noexcept {
    return matchesAny(s, {esc::plus, esc::c, esc::C, esc::x, esc::d, esc::m, esc::XS, esc::XD, esc::S});
}

bool isEscCodeGroupC(std::string_view s) noexcept { return matchesAny(s, {esc::I, esc::g}); }

int escAnswerLength(std::string_view s) noexcept {
    if (matchesEscCode(s, esc::i)) return 8;
    if (matchesEscCode(s, esc::dc1) || matchesEscCode(s, esc::dc2)) return 5;
    return 0;
}

}  // namespace orvik::zk7300::be
