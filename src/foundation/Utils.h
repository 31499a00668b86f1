#pragma once
// Small stateless helpers used all over the system: trimming and character filters,
// reading numbers typed by users or answered by devices, fixed-decimal amounts,
// date texts, byte order of device frames, key filters of numeric edit fields,
// line breaking and random integers. Code-page conversions live in CodePage.h.
//
// Byte strings are std::string (NUL allowed); byte values are compared unsigned.
// UI strings (edit fields, windows) are std::u16string. Nothing here depends on the
// process locale: the decimal point is always ".", whatever the user's settings.
#include "foundation/CodePage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include "foundation/Random.h"
#include <optional>
#include <string>
#include <string_view>

// ---- trimming and character filters ---------------------------------------------

// A byte is trimmed when it is whitespace (space, TAB, LF, VT, FF, CR) or its value
// is below 20 decimal (so 0x14-0x1F and 0x80-0xFF stay).
std::string trimLeft(std::string s);
std::string trimRight(std::string s);
std::string trim(std::string s);

// Only "0"-"9" and every "-", in order.
std::string keepNumberChars(std::string_view text);
std::u16string keepNumberCharsW(std::u16string_view text);
// The bytes whose unsigned value is not below `lowest` (with ' ', control bytes go).
std::string keepCharsFrom(std::string_view text, char lowest);

bool isAsciiDigit(char c) noexcept;
// Non-empty and only "0"-"9".
bool isDigitsOnly(std::string_view text) noexcept;
// Every "-" in `ranges` makes a range from the byte before it to the byte after it;
// other bytes of `ranges` mean nothing ("[0-9a-fA-F]" works). True when every byte of
// `text` lies in some range; an empty text is true. A "-" at either end of `ranges`
// makes no range.
bool allCharsInRanges(std::string_view text, std::string_view ranges) noexcept;

// ---- numbers ----------------------------------------------------------------------

// Fixed notation with exactly `decimals` digits after "." (none and no point for 0 or
// fewer), rounded as printf's %.*f does, leading "-" for negative values, no grouping.
std::string formatDecimal(double value, int16_t decimals);

// Digits, the first "-" anywhere, "." and "," as the decimal point; everything else is
// dropped; then the longest number from the start is read. Never fails: 0 when no
// number can be read. "1 234,50 EUR" -> 1234.5, "a-5" -> -5, "12-3" -> 12.
double parseNumber(std::string_view text);

// A number typed into an edit field: digits, "-" only while nothing has been kept,
// the first "." or "," as the decimal point (later ones dropped). The decimal point is
// always "." here, whatever the user's locale. Never fails: 0 when nothing converts.
double parseDecimal(std::u16string_view text);

// Decimal conversion as strtoul on a 32-bit unsigned long, narrowed to int32_t: leading
// whitespace, optional sign, digits up to the first non-digit ("-5" -> -5,
// "4294967295" -> -1). No digits: std::invalid_argument; beyond 32 bits:
// std::out_of_range.
int32_t toInt(std::string_view text);
// The reading of std::stoi without its exceptions: leading white space, an optional
// sign, at least one digit, up to the first other character; nullopt without a digit
// or beyond 32 bits.
std::optional<int32_t> readLeadingInt(std::string_view text) noexcept;

// keepNumberCharsW, then a strict 32-bit decimal conversion; an empty remainder gives 0.
// A remainder such as "12-3", "-" or one out of range throws std::invalid_argument.
int32_t toIntOrZero(std::u16string_view text);

// The first "," becomes "."; later commas stay.
std::u16string commaToPoint(std::u16string text);

// "0x1B,0x70,0x30" -> the bytes 1B 70 30. Items are cut at "," (a trailing comma adds
// no item, an empty item gives 0); each is read as unsigned hexadecimal (leading
// whitespace, optional 0x/0X, digits up to the first other character); no digits give
// 0, a value beyond 32 bits gives all bits set; the low 8 bits are kept. Never fails.
std::string parseHexBytes(std::string_view text);

// |value| < 5e-07.
bool isNearlyZero(double value) noexcept;

// ---- dates and times --------------------------------------------------------------

// Local time as " Deň: 5 Mesiac: 3 Rok: 2024 Čas: 09:07:05" in CP1250.
std::string formatDateLong(time_t t);

// The current local time (of the program clock, ClockLocator) with year, month, day, hour, minute and second replaced by
// those of a "%Y-%m-%dT%H:%M:%S" text (anything after the seconds ignored). Day of week,
// day of year and the daylight flag stay those of `now`. An empty text, or one that
// does not match the pattern, leaves every field as it was.
std::tm parseIsoDateTime(std::string_view text);
std::tm parseIsoDateTime(std::string_view text, time_t now);

// An ISO 8601 date-time ("YYYY-MM-DD", optionally "T" or " " and "hh:mm[:ss[.fff]]",
// optionally "Z" or "+hh:mm"/"-hh:mm"/"+hhmm"/"+hh") shown in local time as
// "dd.mm.yyyy" (dateOnly) or "dd.mm.yyyy;hh:nn:ss". A text without zone offset is
// taken as local time. Text that is no such date-time throws std::invalid_argument.
std::string isoToDisplayDate(std::string_view text, bool dateOnly);

// ---- byte order -------------------------------------------------------------------

uint32_t readUInt32Le(const void* fourBytes) noexcept;
std::array<uint8_t, 4> toUInt32Le(uint32_t value) noexcept;
// The first 4 (8) bytes, most significant first; 0 when the text is shorter.
uint32_t fromBigEndian32(std::string_view bytes) noexcept;
uint64_t fromBigEndian64(std::string_view bytes) noexcept;

// ---- key filters of numeric edit fields ---------------------------------------------

// Digits are accepted; "." and "," are replaced by the decimal point "." and accepted;
// anything else is refused and left unchanged.
bool acceptDecimalKey(char16_t& key) noexcept;
// Backspace, tab, return, left, right, insert, delete (8, 9, 13, 37, 39, 45, 46).
bool isEditingKey(uint16_t code) noexcept;

// ---- line breaking ----------------------------------------------------------------

// CR LF after every n-th byte (so a text whose length is a multiple of n ends in CR LF).
// A line length below 1 gives the text unchanged.
std::string insertLineBreaks(std::string_view text, int16_t n);

// ---- random integers --------------------------------------------------------------

// Uniform over the two bounds, both included (given in either order).
int32_t randomInt(int32_t low, int32_t high);
int32_t randomInt(RandomSource& source, int32_t low, int32_t high);
