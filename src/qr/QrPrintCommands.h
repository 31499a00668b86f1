#pragma once
// QR codes for the receipt printer and the PDF receipt: the printer's own QR command
// set in its two dialects (Epson GS ( k, Star ESC GS y), the code drawn as a GS v 0
// raster image, and a 24-bit BMP of an encoded code. Pure: text in, bytes out.
#include <qrcodegen.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace qr {

using QrCommandBuilderFn = std::function<std::string(const std::string& text)>;

// Model 2, module size 5, level L, the data (up to 65532 bytes), CR LF, print.
std::string epsonQrCommands(const std::string& text);
// Model 1, module size 3, level 0, the data (up to 65535 bytes), CR LF, print.
std::string starQrCommands(const std::string& text);
// The code (qrcodegen, medium level) as a GS v 0 raster image of 5 x 5 dots a
// module. Throws qrcodegen::data_too_long when the text fits no QR version.
std::string rasterQrCommands(const std::string& text);

// The builder of a dialect ("epson" or "star", any case); with graphic set both give
// the raster image. Empty for any other name.
QrCommandBuilderFn qrPrintCommands(std::string_view dialect, bool graphic);

// The code as a whole BMP file (24 bits, rows bottom-up, padded to 4 bytes), each
// module scale x scale pixels; scale must be positive (else std::invalid_argument).
std::string qrCodeToBitmap(const qrcodegen::QrCode& code, int scale);

}  // namespace qr
