/*
 * Encodes the text with zint and copies the resulting RGB buffer into a QImage with pixel storage
 * of its own, so the picture outlives the zint symbol.
 */
#include "gui/qr/QrPicture.h"

#include <zint.h>

#include <memory>

namespace orvik::zk7300::gui {

QImage qrPicture(const std::string& utf8Text) {
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(), &ZBarcode_Delete);
    if (!symbol) throw QrPictureError("QR kód: zint nemá pamäť");
    symbol->symbology = BARCODE_QRCODE;
    symbol->input_mode = UNICODE_MODE;
    symbol->output_options |= BARCODE_QUIET_ZONES;
    symbol->scale = 0.5f;  // one pixel per module
    const int result = ZBarcode_Encode_and_Buffer(
        symbol.get(), reinterpret_cast<const unsigned char*>(utf8Text.data()), static_cast<int>(utf8Text.size()), 0);
    // Codes below ZINT_ERROR are warnings that still leave a usable bitmap, so they pass.
    if (result >= ZINT_ERROR || !symbol->bitmap || symbol->bitmap_width <= 0 || symbol->bitmap_height <= 0)
        throw QrPictureError(std::string("QR kód sa nedá vytvoriť: ") + symbol->errtxt);
    const int width = symbol->bitmap_width;
    const int height = symbol->bitmap_height;
    QImage image(width, height, QImage::Format_RGB32);
    const unsigned char* rgb = symbol->bitmap;
    for (int y = 0; y < height; ++y) {
        // zint packs three bytes per pixel without row padding, so rgb runs on across rows, while
        // each 32-bit image row is located through scanLine.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, rgb += 3) line[x] = qRgb(rgb[0], rgb[1], rgb[2]);
    }
    return image;
}

}  // namespace orvik::zk7300::gui
