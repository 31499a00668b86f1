// QR codes for the receipt printer (both dialects and the raster image) and the BMP
// of the PDF receipt.
#include "qr/QrPrintCommands.h"

#include <gtest/gtest.h>

using namespace qr;

namespace {
// Takes ints and appends them one at a time, so a value above 0x7F needs no cast in the tests and
// a 0x00 in the middle does not cut the string short.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}
// Starts at the highest byte, at + 3, and works down. The cast to unsigned char keeps a byte above
// 0x7F from being sign-extended over the others. Example: 76 2F 00 00 gives 0x2F76 = 12150.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}
}  // namespace

TEST(QrPrintCommands, EpsonAndStarSequencesForAbc) {
    // The count 06 00 covers 31 50 30 and the three text bytes; the 0D 0A after the text lies
    // outside it.
    EXPECT_EQ(epsonQrCommands("ABC"),
              bytes({0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00, 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43,
                     0x05, 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x30, 0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50,
                     0x30, 0x41, 0x42, 0x43, 0x0D, 0x0A, 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30}));
    // Here the count 03 00 is the text alone, again without the 0D 0A.
    EXPECT_EQ(starQrCommands("ABC"),
              bytes({0x1B, 0x1D, 0x79, 0x53, 0x30, 0x01, 0x1B, 0x1D, 0x79, 0x53, 0x32, 0x03, 0x1B, 0x1D, 0x79, 0x53,
                     0x31, 0x00, 0x1B, 0x1D, 0x79, 0x44, 0x31, 0x03, 0x00, 0x41, 0x42, 0x43, 0x0D, 0x0A, 0x1B, 0x1D,
                     0x79, 0x50}));
}

TEST(QrPrintCommands, LengthBytesOfA300ByteText) {
    const std::string text(300, 'x');
    const std::string epson = epsonQrCommands(text);
    // Offset 25 skips three commands of 9, 8 and 8 bytes. The count is 300 + 3 = 303 = 0x012F, low
    // byte first.
    EXPECT_EQ(epson.substr(25, 8), bytes({0x1D, 0x28, 0x6B, 0x2F, 0x01, 0x31, 0x50, 0x30}));
    const std::string star = starQrCommands(text);
    // Offset 18 skips three commands of 6 bytes; 300 = 0x012C.
    EXPECT_EQ(star.substr(18, 7), bytes({0x1B, 0x1D, 0x79, 0x44, 0x31, 0x2C, 0x01}));
}

TEST(QrPrintCommands, DialectNamesAndTheGraphicFlag) {
    struct Case {
        const char* name;
        bool graphic;
        const char* gives;  // "epson", "star", "raster" or "" for none
    } cases[] = {{"epson", false, "epson"}, {"EPSON", false, "epson"}, {"Star", false, "star"},
                 {"star", true, "raster"},  {"Epson", true, "raster"}, {"citizen", false, ""},
                 {"", true, ""}};
    for (const auto& c : cases) {
        const auto builder = qrPrintCommands(c.name, c.graphic);
        const std::string want = c.gives;
        // An unknown name gives an empty builder, which must not be called.
        if (want.empty()) {
            EXPECT_FALSE(builder) << c.name;
            continue;
        }
        ASSERT_TRUE(builder) << c.name;
        const std::string expected = want == "epson" ? epsonQrCommands("ABC")
                                     : want == "star" ? starQrCommands("ABC")
                                                      : rasterQrCommands("ABC");
        EXPECT_EQ(builder("ABC"), expected) << c.name;
    }
}

TEST(QrPrintCommands, RasterImageOfA21ModuleSymbol) {
    const std::string text = "ABC";
    const auto code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    ASSERT_EQ(code.getSize(), 21);
    const std::string raster = rasterQrCommands(text);
    // 21 modules of 5 dots make 105 dots a row, rounded up to 14 bytes (0x0E), and 105 rows
    // (0x69).
    EXPECT_EQ(raster.substr(0, 8), bytes({0x1D, 0x76, 0x30, 0x30, 0x0E, 0x00, 0x69, 0x00}));
    ASSERT_EQ(raster.size(), 8u + 105u * 14u);
    // Every dot against its module; the 7 bits past dot 104 of each row stay 0.
    for (int y = 0; y < 105; ++y)
        for (int x = 0; x < 112; ++x) {
            // The leftmost dot is the highest bit: x = 104 is bit 7 of byte 13.
            const unsigned char byte = static_cast<unsigned char>(raster[8 + y * 14 + x / 8]);
            const bool dot = (byte >> (7 - x % 8)) & 1;
            const bool want = x < 105 && code.getModule(x / 5, y / 5);
            ASSERT_EQ(dot, want) << x << "," << y;
        }
}

TEST(QrPrintCommands, RasterOfATextTooLongFails) {
    // 4000 bytes exceed the largest QR symbol, and the encoder's exception has to reach the
    // caller.
    EXPECT_THROW(rasterQrCommands(std::string(4000, 'x')), qrcodegen::data_too_long);
}

TEST(QrPrintCommands, BitmapOfA21ModuleSymbolAtScale3) {
    const auto code = qrcodegen::QrCode::encodeText("ABC", qrcodegen::QrCode::Ecc::MEDIUM);
    const std::string bmp = qrCodeToBitmap(code, 3);
    // 63 pixels of 3 bytes are 189, padded to 192 because BMP rows end on a multiple of 4; 54 + 63
    // * 192 = 12150.
    ASSERT_EQ(bmp.size(), 12150u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 2), 12150u);
    EXPECT_EQ(le32(bmp, 6), 0u);
    EXPECT_EQ(le32(bmp, 10), 54u);
    EXPECT_EQ(le32(bmp, 14), 40u);
    EXPECT_EQ(le32(bmp, 18), 63u);
    // A positive height means that the rows are stored from the bottom up.
    EXPECT_EQ(le32(bmp, 22), 63u);
    EXPECT_EQ(bmp.substr(26, 4), bytes({1, 0, 24, 0}));
    EXPECT_EQ(bmp.substr(30, 24), std::string(24, '\0'));
    // The first stored row is the picture's bottom row: the bottom edge of the lower
    // left finder pattern (7 dark modules), then its light separator; 3 padding bytes.
    const std::string bottom = bmp.substr(54, 192);
    EXPECT_EQ(bottom.substr(0, 63), std::string(63, '\0'));
    EXPECT_EQ(bottom.substr(63, 9), std::string(9, '\xFF'));
    EXPECT_EQ(bottom.substr(189, 3), std::string(3, '\0'));
    for (int y = 0; y < 63; ++y)
        for (int x = 0; x < 63; ++x) {
            // Picture row y is stored row 62 - y. One colour byte per pixel is compared, 0 for a
            // dark module.
            const char px = bmp[54 + (62 - y) * 192 + 3 * x];
            ASSERT_EQ(px == '\0', code.getModule(x / 3, y / 3)) << x << "," << y;
        }
    EXPECT_THROW(qrCodeToBitmap(code, 0), std::invalid_argument);
}
