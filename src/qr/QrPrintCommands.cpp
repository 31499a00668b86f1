/*
 * Builds the byte strings that make a printer print a QR code, plus a BMP of a code that is
 * already encoded. qrPrintCommands picks one of three builders with the same signature: two send
 * the text for the printer to encode, the third encodes it here and sends dots. Nothing is kept
 * between calls.
 */
#include "qr/QrPrintCommands.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace qr {

namespace {
// lo and hi give a 16-bit length, low byte first: 300 becomes 2C 01. Higher bits are dropped,
// which is why the texts have a maximum length.
char lo(size_t v) { return static_cast<char>(v & 0xFF); }
char hi(size_t v) { return static_cast<char>((v >> 8) & 0xFF); }

// Overwrites bytes in place and does not grow out, so offset + bytes must lie within it.
void putLe(std::string& out, size_t offset, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

std::string epsonQrCommands(const std::string& text) {
    // The length also counts the three bytes 31 50 30 ahead of the text: 100 bytes of text give
    // 103. The CR LF is not counted.
    const size_t n = text.size() + 3;
    // The explicit sizes are needed because the commands contain 0x00, where a plain C string
    // would end.
    std::string out("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00", 9);
    out.append("\x1D\x28\x6B\x03\x00\x31\x43\x05", 8);
    out.append("\x1D\x28\x6B\x03\x00\x31\x45\x30", 8);
    out.append("\x1D\x28\x6B", 3);
    out += lo(n);
    out += hi(n);
    out.append("\x31\x50\x30", 3);
    out += text;
    out.append("\r\n");
    out.append("\x1D\x28\x6B\x03\x00\x31\x51\x30", 8);
    return out;
}

std::string starQrCommands(const std::string& text) {
    const size_t n = text.size();
    std::string out("\x1B\x1D\x79\x53\x30\x01", 6);
    out.append("\x1B\x1D\x79\x53\x32\x03", 6);
    out.append("\x1B\x1D\x79\x53\x31\x00", 6);
    out.append("\x1B\x1D\x79\x44\x31", 5);
    out += lo(n);
    out += hi(n);
    out += text;
    out.append("\r\n");
    out.append("\x1B\x1D\x79\x50", 4);
    return out;
}

std::string rasterQrCommands(const std::string& text) {
    // encodeText reads a C string; the bytes after a NUL would be lost, so the
    // segments are made from the whole byte string.
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const qrcodegen::QrCode code = text.find('\0') == std::string::npos
                                       ? qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM)
                                       : qrcodegen::QrCode::encodeBinary(bytes, qrcodegen::QrCode::Ecc::MEDIUM);
    const int s = code.getSize();
    const size_t d = static_cast<size_t>(s) * 5;
    // Rounds up to whole bytes: a code of 21 modules is 105 dots wide and takes 14 bytes a row,
    // with 7 spare bits left white.
    const size_t w = (d + 7) / 8;
    std::string out("\x1D\x76\x30\x30", 4);
    out += lo(w);
    out += hi(w);
    out += lo(d);
    out += hi(d);
    for (size_t y = 0; y < d; ++y) {
        for (size_t b = 0; b < w; ++b) {
            unsigned char byte = 0;
            for (size_t bit = 0; bit < 8; ++bit) {
                const size_t x = b * 8 + bit;
                if (x < d && code.getModule(static_cast<int>(x / 5), static_cast<int>(y / 5)))
                    byte |= static_cast<unsigned char>(0x80 >> bit);
            }
            out += static_cast<char>(byte);
        }
    }
    return out;
}

QrCommandBuilderFn qrPrintCommands(std::string_view dialect, bool graphic) {
    std::string name(dialect);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tested before graphic, so an unknown dialect gets no raster builder either. The caller must
    // test the result, as calling an empty std::function throws.
    if (name != "epson" && name != "star") return {};
    if (graphic) return rasterQrCommands;
    return name == "epson" ? QrCommandBuilderFn(epsonQrCommands) : QrCommandBuilderFn(starQrCommands);
}

std::string qrCodeToBitmap(const qrcodegen::QrCode& code, int scale) {
    if (scale <= 0) throw std::invalid_argument("qrCodeToBitmap: the scale must be positive");
    const size_t m = static_cast<size_t>(code.getSize()) * static_cast<size_t>(scale);
    // Rounds a row up to a multiple of 4: 21 pixels are 63 bytes, padded to 64.
    const size_t r = (m * 3 + 3) / 4 * 4;
    std::string out(54 + m * r, '\0');
    out[0] = 'B';
    out[1] = 'M';
    putLe(out, 2, static_cast<uint32_t>(54 + m * r), 4);
    putLe(out, 10, 54, 4);
    putLe(out, 14, 40, 4);
    putLe(out, 18, static_cast<uint32_t>(m), 4);
    putLe(out, 22, static_cast<uint32_t>(m), 4);
    putLe(out, 26, 1, 2);
    putLe(out, 28, 24, 2);
    for (size_t row = 0; row < m; ++row) {
        const size_t y = m - 1 - row;  // bottom-up
        char* p = &out[54 + row * r];
        for (size_t x = 0; x < m; ++x) {
            const bool dark =
                code.getModule(static_cast<int>(x / static_cast<size_t>(scale)), static_cast<int>(y / static_cast<size_t>(scale)));
            const char v = dark ? '\0' : '\xFF';
            p[3 * x] = v;
            p[3 * x + 1] = v;
            p[3 * x + 2] = v;
        }
    }
    return out;
}

}  // namespace qr
