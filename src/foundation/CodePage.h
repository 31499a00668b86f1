#pragma once
// Code-page conversion between the pages this system meets: CP852 (printer and
// CHDU text), CP1250 (the fixed "ANSI" page of settings, logs and POS bill text),
// UTF-8 (eKasa XML) and UTF-16 (window texts). Conversions never depend on the
// process locale. A character the target page lacks becomes '?'; only malformed
// UTF-8 input fails, with EncodingError.
#include <stdexcept>
#include <string>
#include <string_view>

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Single-byte pages <-> UTF-16.
std::u16string cp852ToUtf16(std::string_view bytes);
std::u16string cp1250ToUtf16(std::string_view bytes);
std::string utf16ToCp852(std::u16string_view text);
std::string utf16ToCp1250(std::u16string_view text);

// UTF-8 <-> UTF-16. Decoding is strict (overlong forms, surrogates, truncated or
// stray continuation bytes and code points above U+10FFFF are refused).
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view text);
bool isValidUtf8(std::string_view utf8) noexcept;

// The conversions the rest of the system calls.
std::string cp852ToAnsi(std::string_view cp852);
std::string ansiToCp852(std::string_view ansi);
std::string utf8ToCp852(std::string_view utf8);    // throws EncodingError
std::string utf8ToCp1250(std::string_view utf8);   // throws EncodingError
std::string cp1250ToUtf8(std::string_view cp1250);
std::string cp852ToUtf8(std::string_view cp852);
inline std::string ansiToUtf8(std::string_view ansi) { return cp1250ToUtf8(ansi); }
inline std::string utf8ToAnsi(std::string_view utf8) { return utf8ToCp1250(utf8); }
// A text in UTF-8 that may hold a path (file names are UTF-8 bytes) in the ANSI page of
// the logs; bytes that are no UTF-8 are kept as they are.
std::string pathToAnsi(std::string_view utf8);
// The whole byte string (NULs included) decoded with the ANSI page.
inline std::u16string toUnicodeString(std::string_view ansi) { return cp1250ToUtf16(ansi); }
inline std::string utf16ToAnsi(std::u16string_view text) { return utf16ToCp1250(text); }
