/*
 * Converts bytes to padded Base64 and back with its own tables. The encoder packs three bytes into
 * a 24-bit group and cuts it into four 6-bit indexes; the decoder reverses this and stops quietly
 * at the first character it does not know. The decoder and the two text checks share one reverse
 * table, built at compile time from the encoder's alphabet, so they agree on what belongs to it.
 */
#include "foundation/Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeReverse() {
    std::array<int8_t, 256> r{};
    // Unknown characters need a mark of their own, since 0 is the value of "A".
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return r;
}

constexpr std::array<int8_t, 256> kReverse = makeReverse();

bool isSkipped(char c) noexcept { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

std::string base64Encode(const void* data, size_t length) {
    const auto* b = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t g = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8 | b[i + 2];
        out += kAlphabet[g >> 18];
        out += kAlphabet[(g >> 12) & 63];
        out += kAlphabet[(g >> 6) & 63];
        out += kAlphabet[g & 63];
    }
    size_t rest = length - i;
    if (rest > 0) {
        // The absent bytes count as zero bits: the single byte 0x4D makes g 0x4D0000, indexes 19
        // and 16, text "TQ==".
        uint32_t g = uint32_t{b[i]} << 16 | (rest == 2 ? uint32_t{b[i + 1]} << 8 : 0);
        out += kAlphabet[g >> 18];
        out += kAlphabet[(g >> 12) & 63];
        out += rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        if (isSkipped(c)) continue;
        int v = kReverse[static_cast<unsigned char>(c)];
        if (v < 0) break;  // "=" or a foreign character ends the data
        group = group << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // k leftover characters carry 6k bits: k - 1 whole bytes.
    if (count >= 2) {
        // Moves the bits to where a full group has them: "TWE" leaves 0x13584 in 18 bits, shifted
        // by 6 to 0x4D6100, which gives 0x4D and 0x61.
        group <<= 6 * (4 - count);
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (count == 3) out.push_back(static_cast<uint8_t>(group >> 8));
    }
    return out;
}

bool isBase64Char(char c) noexcept { return kReverse[static_cast<unsigned char>(c)] >= 0; }

bool isBase64Text(std::string_view text) noexcept {
    if (text.size() % 4 != 0) return false;
    for (char c : text)
        if (c != '=' && !isBase64Char(c)) return false;
    return true;
}
