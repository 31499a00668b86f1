/*
 * Draws a receipt's text and verification QR code onto one reusable cairo canvas and compresses
 * each finished page to JPEG. renderReceiptPages walks the lines, and whenever a page is full it
 * takes the picture and wipes the canvas for the next one. Drawing errors are not checked call by
 * call: cairo keeps the first error in the context, and jpeg() raises it. The FreeType library is
 * shared by the process, so opening and releasing faces goes through one lock.
 */
#include "delivery/ReceiptPages.h"

#include "delivery/DocumentError.h"
#include "delivery/ReceiptMailText.h"
#include "foundation/CodePage.h"

#include <QrCode.hpp>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <turbojpeg.h>

#include <bit>
#include <cmath>
#include <memory>
#include <mutex>

namespace orvik::zk7300::dal {

namespace {

// The default text size of the page font, in pixels.
constexpr double kFontSize = 11.0;
// Left edges in pixels. From 230 the 580-pixel page leaves 350 pixels, room for a QR symbol of up
// to 116 modules at 3 pixels each.
constexpr double kLeft = 150;
constexpr double kQrLeft = 230;
constexpr int kQrScale = 3;
constexpr int kJpegQuality = 90;

// One FreeType library for the process; FreeType wants faces made and freed one
// at a time per library, so both go under one lock.
std::mutex& freetypeLock() {
    static std::mutex m;
    return m;
}

// Call with freetypeLock held. Initialisation runs once; if it fails, the null result stays for
// the life of the process and every later font load fails too.
FT_Library freetype() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
        return lib;
    }();
    return library;
}

// Only the address of this key counts: cairo uses it to identify the user data entry.
const cairo_user_data_key_t kFaceKey{};

// Cairo calls this when the last reference to the font face goes, which can be later than the
// canvas that used it. It takes the lock itself, so no code may drop a font face while holding
// freetypeLock: the mutex is not recursive.
void releaseFace(void* face) {
    std::lock_guard<std::mutex> lock(freetypeLock());
    FT_Done_Face(static_cast<FT_Face>(face));
}

struct FontFaceFree { void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); } };
struct SurfaceFree { void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); } };
struct ContextFree { void operator()(cairo_t* c) const { cairo_destroy(c); } };

// The page font; cairo keeps the FreeType face alive for as long as it uses it.
std::unique_ptr<cairo_font_face_t, FontFaceFree> loadPageFont() {
    FT_Face face = nullptr;
    {
        std::lock_guard<std::mutex> lock(freetypeLock());
        FT_Library lib = freetype();
        if (!lib || FT_New_Face(lib, kReceiptFontFile, 0, &face) != 0)
            throw DocumentError(std::string("receipt page font missing: ") + kReceiptFontFile);
    }
    // The lock is already released here, since dropping the font can lead into releaseFace, which
    // takes it again.
    std::unique_ptr<cairo_font_face_t, FontFaceFree> font(cairo_ft_font_face_create_for_ft_face(face, 0));
    // From here cairo owns the FreeType face. If the hand-over fails, no destroy callback is
    // registered, so the face is freed by hand, after the cairo font that refers to it.
    if (cairo_font_face_set_user_data(font.get(), &kFaceKey, face, releaseFace) != CAIRO_STATUS_SUCCESS) {
        font.reset();
        releaseFace(face);
        throw DocumentError("receipt page font cannot be used");
    }
    return font;
}

// Invalid UTF-8 would put the cairo context into a lasting error state and spoil the page, so such
// text is read as CP1250 instead.
std::string drawable(const std::string& text) {
    return isValidUtf8(text) ? text : cp1250ToUtf8(text);
}

// The member order matters: the context is created on the surface, so surface_ comes before cr_,
// and destruction runs the other way round.
class PageCanvas {
public:
    PageCanvas()
        : font_(loadPageFont()),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kReceiptPageWidth, kReceiptPageHeight)),
          cr_(cairo_create(surface_.get())) {
        if (cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS) throw DocumentError("receipt page raster failed");
        cairo_set_font_face(cr_.get(), font_.get());
        cairo_set_font_size(cr_.get(), kFontSize);
        cairo_font_extents_t fe;
        cairo_font_extents(cr_.get(), &fe);
        ascent_ = fe.ascent;
        // Rounded up to a whole pixel so that neighbouring lines do not overlap and the page
        // arithmetic stays in integers.
        lineHeight_ = static_cast<int>(std::ceil(fe.ascent + fe.descent));
        clear();
    }

    int lineHeight() const { return lineHeight_; }

    void clear() {
        cairo_set_source_rgb(cr_.get(), 1, 1, 1);
        cairo_paint(cr_.get());
    }

    // Text with its top left corner at (x, y), as a window's text output places it.
    void text(double x, double y, const std::string& utf8, bool red = false) {
        cairo_set_source_rgb(cr_.get(), red ? 1.0 : 0.0, 0, 0);
        // Cairo places text by its baseline, so the ascent is added to turn the top edge into one.
        cairo_move_to(cr_.get(), x, y + ascent_);
        cairo_show_text(cr_.get(), drawable(utf8).c_str());
    }

    // Returns the picture's height.
    int qr(double x, double y, const qrcodegen::QrCode& code, int scale) {
        cairo_set_source_rgb(cr_.get(), 0, 0, 0);
        const int size = code.getSize();
        // The dark modules are gathered into one path and filled once. getModule takes the column
        // first, then the row.
        for (int row = 0; row < size; ++row)
            for (int col = 0; col < size; ++col)
                if (code.getModule(col, row)) cairo_rectangle(cr_.get(), x + col * scale, y + row * scale, scale, scale);
        cairo_fill(cr_.get());
        return size * scale;
    }

    JpegImage jpeg() {
        // Pending drawing must reach the pixel buffer before it is read directly.
        cairo_surface_flush(surface_.get());
        if (cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS)
            throw DocumentError(std::string("receipt page drawing failed: ") + cairo_status_to_string(cairo_status(cr_.get())));
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        const int stride = cairo_image_surface_get_stride(surface_.get());
        // RGB24 keeps each pixel in a native 32-bit word 0x00RRGGBB.
        const int format = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;
        tjhandle tj = tjInitCompress();
        if (!tj) throw DocumentError("JPEG encoder not available");
        // A null buffer makes TurboJPEG allocate the output itself. It is copied into the image
        // and then released with tjFree, on failure too.
        unsigned char* out = nullptr;
        unsigned long outSize = 0;
        int rc = tjCompress2(tj, data, kReceiptPageWidth, stride, kReceiptPageHeight, format, &out, &outSize,
                             TJSAMP_444, kJpegQuality, 0);
        JpegImage image{kReceiptPageWidth, kReceiptPageHeight, {}};
        if (rc == 0) image.bytes.assign(reinterpret_cast<const char*>(out), outSize);
        // The error text belongs to the encoder, so it is copied before tjDestroy.
        std::string error = rc == 0 ? std::string() : tjGetErrorStr2(tj);
        tjFree(out);
        tjDestroy(tj);
        if (rc != 0) throw DocumentError("JPEG of a receipt page failed: " + error);
        return image;
    }

private:
    std::unique_ptr<cairo_font_face_t, FontFaceFree> font_;
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface_;
    std::unique_ptr<cairo_t, ContextFree> cr_;
    double ascent_ = 0;
    int lineHeight_ = 0;
};

// A payload too long for the largest QR symbol makes the library throw; that becomes a
// DocumentError.
qrcodegen::QrCode verificationCode(const std::string& payload) {
    try {
        return qrcodegen::QrCode::encodeText(payload.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    } catch (const std::exception& e) {
        throw DocumentError(std::string("verification QR code: ") + e.what());
    }
}

}  // namespace

// Builds a whole canvas just to measure the font, so it costs a font load and can raise
// DocumentError.
int receiptLineHeight() {
    return PageCanvas().lineHeight();
}

std::vector<JpegImage> renderReceiptPages(const ReceiptPagesInput& input) {
    // Encoded first, so a payload that does not fit fails before any page is drawn.
    const qrcodegen::QrCode code = verificationCode(input.verificationPayload);
    PageCanvas page;
    std::vector<JpegImage> pages;
    auto finishPage = [&] {
        pages.push_back(page.jpeg());
        page.clear();
    };

    const int h = page.lineHeight();
    page.text(kLeft, 0, "Zaslane na e-mail: " + input.customerAddress, true);
    int y = 2 * h;
    int used = 2;
    // With h = 13 this is (825 - 26) / 13 = 61. The first page starts at used = 2 and takes 59
    // lines, later pages take 61; in both cases the last line starts at y = 793 and ends at 806,
    // inside the page.
    const int perPage = (kReceiptPageHeight - 2 * h) / h;

    const std::vector<std::string> lines = splitReceiptLines(input.text);
    // splitReceiptLines returns at least one element, so the bound cannot wrap and lines.back()
    // below is valid.
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        y += h;
        page.text(kLeft, y, cp852ToUtf8(lines[k]));
        if (++used >= perPage) {
            finishPage();
            used = 0;
            y = 0;
        }
    }
    // The text after the last line break is drawn but not counted.
    y += h;
    page.text(kLeft, y, cp852ToUtf8(lines.back()));
    // With h = 13 and used = 40 the trailing text sits at y = 533 and the QR code at 543, which
    // leaves 220 pixels for the symbol (73 modules) above its caption and three lines. After a
    // page break used is 0, so the block follows the trailing text on the page just begun.
    if (used > 40) {
        finishPage();
        y = 0;
    }

    y += 10;
    y += page.qr(kQrLeft, y, code, kQrScale) + 10;
    page.text(kLeft, y, "------OVERTE DOKLAD POMOCOU QR KÓDU------");
    y += h;
    page.text(kLeft, y, "UID: " + input.receiptId);
    y += h;
    page.text(kLeft, y, "OKP:");
    y += h;
    page.text(kLeft, y, input.okp);
    pages.push_back(page.jpeg());
    return pages;
}

}  // namespace orvik::zk7300::dal
