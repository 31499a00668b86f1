#pragma once
// The initialisation sequence of a bill: ESC and the character that says what the
// bill is (a receipt, a location registration or a command to the device), the
// classes of command that character belongs to, and the fixed command codes that
// the model and the fiscal drivers compare a bill's sequence with.
#include <string>
#include <string_view>

namespace orvik::zk7300::be {

struct EscSequences {
    EscSequences() = default;
    // Classifies `text` by its second character; an unrecognised text gives an empty
    // record. A recognised text becomes the code text as a whole.
    explicit EscSequences(std::string_view text);

    std::string codes() const { return codes_; }
    bool anyFlag() const noexcept { return firstFlag_ || thirdFlag_ || secondFlag_; }
    // Commands of the first class expect an answer from the device.
    bool firstFlag() const noexcept { return firstFlag_; }
    bool secondFlag() const noexcept { return secondFlag_; }
    bool thirdFlag() const noexcept { return thirdFlag_; }

    // The character after ESC is one of the 30 the system knows.
    static bool isRecognised(char c) noexcept;

    std::string codes_;
    bool firstFlag_ = false;
    bool secondFlag_ = false;
    bool thirdFlag_ = false;
};

// The fixed codes of the bill intake.
namespace esc {
inline constexpr std::string_view n = "\x1Bn", b = "\x1B" "b", openBrace = "\x1B{", B = "\x1B" "B", V = "\x1BV",
                                  v = "\x1Bv", F = "\x1B" "F", i = "\x1Bi", I = "\x1BI", o = "\x1Bo", gt = "\x1B>",
                                  t = "\x1Bt", dc1 = "\x1B\x11", dc2 = "\x1B\x12", plus = "\x1B+", c = "\x1B" "c",
                                  C = "\x1B" "C", U = "\x1BU", bang = "\x1B!", Q = "\x1BQ", q = "\x1Bq", G = "\x1BG",
                                  hash = "\x1B#", g = "\x1Bg", L = "\x1BL", d = "\x1B" "d", x = "\x1Bx", m = "\x1Bm",
                                  S = "\x1BS", XS = "\x1BXS", XD = "\x1BXD", e = "\x1B" "e", k = "\x1Bk";
}  // namespace esc

// A code of three characters with X second must equal the sequence as a whole; any
// other code is compared with the sequence's first two characters.
bool matchesEscCode(std::string_view sequence, std::string_view code) noexcept;
inline bool differsFromEscCode(std::string_view sequence, std::string_view code) noexcept {
    return !matchesEscCode(sequence, code);
}
// ESC ! U Q q C + {
bool isEscCodeGroupA(std::string_view sequence) noexcept;
// ESC + c C x d m XS XD S
bool isEscCodeGroupB(std::string_view sequence) noexcept;
// ESC I g
bool isEscCodeGroupC(std::string_view sequence) noexcept;
// Bytes of the device's answer: 8 for ESC i, 5 for ESC DC1 and ESC DC2, else 0.
int escAnswerLength(std::string_view sequence) noexcept;

}  // namespace orvik::zk7300::be
