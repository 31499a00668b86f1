#pragma once
// Small stateless helpers of the QR payment modules: amounts written with a fixed
// decimal point, numbers read out of texts typed by people or sent by the POS, a
// message box that goes to the user-interface sink, a replace-all, and the stored
// (scrambled) form of the certificate password in pavrix.ini. Nothing here depends
// on the process locale.
#include "foundation/Random.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qr {

// The value through one printf floating-point conversion ("%0.2f", "%5.2f", ...),
// always with "." as decimal point. The format must hold exactly one conversion of
// the forms %[-+ #0][width][.precision](f|F|e|E|g|G) beside plain text and "%%";
// any other format throws std::invalid_argument. The whole text is returned, however
// long.
std::string formatNumber(double value, const char* format);

// The characters "0"-"9" and "-" of the text, read as an unsigned 32-bit decimal
// number and handed back with its bit pattern (4294967295 gives -1). Nothing kept, a
// kept "-" or a value beyond 32 bits give 0. "12 ks" -> 12.
int32_t textToInt(std::u16string_view text);

// The whole text as a number whose decimal separator is the given character
// (surrounding blanks, a sign and an exponent allowed); 0 when it is not such a number.
double parseFloat(std::u16string_view text, char16_t separator);

// Lenient reading: digits; the first "." or "," as decimal point (later ones
// dropped); "-" only before anything was kept; all else dropped. 0 when nothing
// converts. "12.50 EUR" -> 12.5, "1.234,5" -> 1.2345, "x-5" -> -5.
double textToFloat(std::u16string_view text);

// Message-box styles and answers (the values of the Windows API, which the callers
// combine).
enum : uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_TOPMOST = 0x40000,
};
enum : int32_t { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows a CP1250 text to the operator through the user interface (UiLocator):
// "caption: text" (the text alone when the caption is empty). A box with OK only is a
// notice and gives IDOK; a box with a choice is a question whose yes gives IDYES
// (IDOK for OK/Cancel) and whose no gives IDNO (IDCANCEL for OK/Cancel).
int32_t messageBox(const std::string& caption, const std::string& text, uint32_t flags);

// Every occurrence of the pattern replaced. After a replacement the search goes on at
// the same position, so "abb" with "ab" -> "a" gives "a"; when the replacement itself
// holds the pattern the search goes on after it instead, so the loop always ends. An
// empty pattern changes nothing.
std::string replaceAll(std::string text, std::string_view pattern, std::string_view replacement);

// The stored form of the certificate password: for the byte at index i the byte
// shifted by key[i mod 8], then one random byte; the 2n bytes in Base64. The same
// password gives a different text each time; an empty one gives an empty text.
std::string scramblePassword(std::string_view password);
std::string scramblePassword(std::string_view password, RandomSource& random);
// The reverse: the password of a stored form, or nullopt when the text is not one
// (not Base64 of an even number of bytes). An empty text gives the empty password.
std::optional<std::string> unscramblePassword(std::string_view stored);

// The form this program writes into pavrix.ini: "*" before the scrambled form, so a
// value that another program wrote, or one typed in plain, can be told from it.
// Base64 has no "*". An empty password is written empty.
std::string markedPasswordForm(std::string_view password, RandomSource& random);
// The password of a marked form; nullopt for any other text.
std::optional<std::string> passwordOfMarkedForm(std::string_view stored);

}  // namespace qr
