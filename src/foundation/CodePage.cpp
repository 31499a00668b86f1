/*
 * Converts text between two single-byte code pages, UTF-8 and UTF-16, with Unicode as the meeting
 * point. Decoding a single byte is a lookup in a 256-entry table; encoding goes through a reverse
 * table built from it on first use and kept from then on. UTF-8 input passes through one strict
 * decoder, which the validity check shares with the throwing conversions. The reverse tables are
 * the only state kept between calls, and they are read-only once built.
 */
#include "foundation/CodePage.h"

#include "foundation/CodePageTables.inc"

#include <array>
#include <cstdint>

namespace {

// Reverse map of one single-byte page, built once: UTF-16 unit -> byte, or -1.
struct Reverse {
    // One slot for every possible UTF-16 unit, so a char16_t indexes it without a range check. The
    // element is wider than a byte because it must hold 0 to 255 and -1 as well.
    std::array<int16_t, 65536> map;
    explicit Reverse(const char16_t (&table)[256]) {
        map.fill(-1);
        // Later bytes never override earlier ones; both tables are bijective anyway.
        for (int b = 255; b >= 0; --b) map[table[b]] = static_cast<int16_t>(b);
    }
};

const Reverse& reverse852() {
    // Initialisation of a function-local static is thread-safe, so concurrent first callers share
    // one finished table.
    static const Reverse r(codepage_tables::kCp852);
    return r;
}
const Reverse& reverse1250() {
    static const Reverse r(codepage_tables::kCp1250);
    return r;
}

std::u16string decodeSingle(std::string_view bytes, const char16_t (&table)[256]) {
    std::u16string out;
    out.resize(bytes.size());
    // The cast matters where char is signed: byte 0x80 would otherwise become a negative index.
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = table[static_cast<unsigned char>(bytes[i])];
    return out;
}

std::string encodeSingle(std::u16string_view text, const Reverse& rev) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // The bound on i + 1 is tested before the next unit is read. A surrogate without its
        // partner fails this test and is looked up like an ordinary unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;  // one character outside the BMP: one replacement byte
            out += '?';
            continue;
        }
        int16_t b = rev.map[c];
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

// Decodes one code point at s[i]; returns false on malformed input.
bool nextCodePoint(std::string_view s, size_t& i, char32_t& cp) noexcept {
    auto u = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = u(i);
    if (c < 0x80) {
        cp = c;
        i += 1;
        return true;
    }
    int len;
    // The smallest code point that needs this length; anything below it is an overlong form.
    char32_t min;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 upwards
    // would exceed U+10FFFF, so all of them fall to the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    // Must come before the loop, which reads the continuation bytes unchecked.
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
        unsigned char d = u(i + k);
        if ((d & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    // E0 80 80 yields 0, below 0x800, and is refused; so are ED A0 80 (U+D800) and F4 90 80 80
    // (U+110000).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

template <class Sink>
void forEachUtf8(std::string_view s, Sink sink) {
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        // The exception leaves the calling conversion, so its partial output is lost.
        if (!nextCodePoint(s, i, cp)) throw EncodingError("No mapping for the Unicode character exists in the target multi-byte code page.");
        sink(cp);
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string singleToUtf8(std::string_view bytes, const char16_t (&table)[256]) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char b : bytes) appendUtf8(out, table[b]);
    return out;
}

std::string utf8ToSingle(std::string_view utf8, const Reverse& rev) {
    std::string out;
    out.reserve(utf8.size());
    forEachUtf8(utf8, [&](char32_t cp) {
        // The range test guards the index, since the map ends at 0xFFFF.
        int16_t b = cp < 0x10000 ? rev.map[cp] : -1;
        out += b < 0 ? '?' : static_cast<char>(b);
    });
    return out;
}

}  // namespace

std::u16string cp852ToUtf16(std::string_view bytes) { return decodeSingle(bytes, codepage_tables::kCp852); }
std::u16string cp1250ToUtf16(std::string_view bytes) { return decodeSingle(bytes, codepage_tables::kCp1250); }
std::string utf16ToCp852(std::u16string_view text) { return encodeSingle(text, reverse852()); }
std::string utf16ToCp1250(std::u16string_view text) { return encodeSingle(text, reverse1250()); }

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    forEachUtf8(utf8, [&](char32_t cp) {
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    });
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        appendUtf8(out, c);
    }
    return out;
}

bool isValidUtf8(std::string_view utf8) noexcept {
    size_t i = 0;
    char32_t cp;
    while (i < utf8.size())
        if (!nextCodePoint(utf8, i, cp)) return false;
    return true;
}

std::string cp852ToAnsi(std::string_view cp852) {
    std::string out;
    out.reserve(cp852.size());
    const Reverse& rev = reverse1250();
    for (unsigned char b : cp852) {
        // Goes through the UTF-16 unit directly, with no intermediate string; one byte in always
        // gives one byte out.
        int16_t t = rev.map[codepage_tables::kCp852[b]];
        out += t < 0 ? '?' : static_cast<char>(t);
    }
    return out;
}

std::string ansiToCp852(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    const Reverse& rev = reverse852();
    for (unsigned char b : ansi) {
        int16_t t = rev.map[codepage_tables::kCp1250[b]];
        out += t < 0 ? '?' : static_cast<char>(t);
    }
    return out;
}

std::string utf8ToCp852(std::string_view utf8) { return utf8ToSingle(utf8, reverse852()); }
std::string utf8ToCp1250(std::string_view utf8) { return utf8ToSingle(utf8, reverse1250()); }

std::string pathToAnsi(std::string_view utf8) {
    // Checking first keeps the strict conversion from throwing on malformed bytes.
    return isValidUtf8(utf8) ? utf8ToCp1250(utf8) : std::string(utf8);
}
std::string cp1250ToUtf8(std::string_view cp1250) { return singleToUtf8(cp1250, codepage_tables::kCp1250); }
std::string cp852ToUtf8(std::string_view cp852) { return singleToUtf8(cp852, codepage_tables::kCp852); }
