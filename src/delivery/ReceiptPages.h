#pragma once
// The pages of a mailed receipt as raster pictures of 580 x 825 pixels, each one
// JPEG: white, "Zaslane na e-mail: <address>" in red at the top, the receipt's
// lines in black from x 150, then the verification QR code (3 pixels a module) with
// its caption, UID and OKP. Drawn with cairo and FreeType in DejaVu Sans Mono Bold;
// no window system is needed.
#include <string>
#include <vector>

namespace orvik::zk7300::dal {

inline constexpr int kReceiptPageWidth = 580;
inline constexpr int kReceiptPageHeight = 825;

// A picture as the PDF page takes it: its size in pixels and its JPEG bytes.
struct JpegImage {
    int width = 0;
    int height = 0;
    std::string bytes;
};

struct ReceiptPagesInput {
    std::string customerAddress;      // ASCII
    std::string text;                 // CP852: header and body, CR (LF) line ends
    std::string verificationPayload;  // the QR code's text
    std::string receiptId;            // UID of the registration
    std::string okp;
};

// One picture per page, in order; at least one. A line page holds
// (825 - 2h) / h lines counted from the top (h: the line height); the first page
// starts two lines down, under the address. When more than 40 lines are used on
// the last page, the verification block moves to a page of its own. Raises
// DocumentError when the font cannot be loaded, the QR text does not fit a QR
// symbol, or the JPEG cannot be made.
std::vector<JpegImage> renderReceiptPages(const ReceiptPagesInput& input);

// Height of one text line in pixels (the height of "ŠOFONT" in the page font).
int receiptLineHeight();

// Where the page font is read from.
inline constexpr const char* kReceiptFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

}  // namespace orvik::zk7300::dal
