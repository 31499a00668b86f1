#include "delivery/PdfDocument.h"

#include "delivery/DocumentError.h"
#include "foundation/Files.h"

#include <hpdf.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace orvik::zk7300::dal {

namespace {

struct DocFree { void operator()(HPDF_Doc d) const { HPDF_Free(d); } };

// libharu is C: its errors are read back as codes, nothing is thrown through it.
void check(HPDF_Doc doc, HPDF_STATUS status, const std::string& what) {
    if (status == HPDF_OK) return;
    char code[32];
    std::snprintf(code, sizeof code, "0x%04lX", static_cast<unsigned long>(HPDF_GetError(doc)));
    throw DocumentError("PDF: " + what + " failed (libharu " + code + ")");
}

}  // namespace

void PdfPage::addImage(const JpegImage& picture, int top) {
    image_ = picture;
    top_ = top;
}

int PdfPage::left() const {
    return image_ ? PdfDocument::kPageWidth / 2 - image_->width / 2 : 0;
}

PdfDocument::PdfDocument(std::string title, std::string subject, std::string author)
    : title_(std::move(title)), subject_(std::move(subject)), author_(std::move(author)) {}

PdfPage& PdfDocument::addPage() {
    pages_.emplace_back();
    return pages_.back();
}

void PdfDocument::saveToFile(const std::string& path) const {
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree> owner(HPDF_New(nullptr, nullptr));
    HPDF_Doc doc = owner.get();
    if (!doc) throw DocumentError("PDF: no document");
    check(doc, HPDF_SetCompressionMode(doc, HPDF_COMP_ALL), "compression");
    check(doc, HPDF_SetInfoAttr(doc, HPDF_INFO_TITLE, title_.c_str()), "title");
    check(doc, HPDF_SetInfoAttr(doc, HPDF_INFO_SUBJECT, subject_.c_str()), "subject");
    check(doc, HPDF_SetInfoAttr(doc, HPDF_INFO_AUTHOR, author_.c_str()), "author");
    check(doc, HPDF_SetInfoAttr(doc, HPDF_INFO_PRODUCER, "QK7300WS version 2.0.0"), "producer");

    for (const PdfPage& p : pages_) {
        HPDF_Page page = HPDF_AddPage(doc);
        if (!page) check(doc, HPDF_GetError(doc) ? HPDF_GetError(doc) : HPDF_INVALID_PAGE, "page");
        check(doc, HPDF_Page_SetWidth(page, kPageWidth), "page width");
        check(doc, HPDF_Page_SetHeight(page, kPageHeight), "page height");
        if (!p.image()) continue;
        const JpegImage& picture = *p.image();
        HPDF_Image image = HPDF_LoadJpegImageFromMem(
            doc, reinterpret_cast<const HPDF_BYTE*>(picture.bytes.data()), static_cast<HPDF_UINT>(picture.bytes.size()));
        if (!image) check(doc, HPDF_GetError(doc) ? HPDF_GetError(doc) : HPDF_INVALID_IMAGE, "picture");
        // PDF counts from the bottom edge.
        const double bottom = kPageHeight - p.top() - picture.height;
        check(doc, HPDF_Page_DrawImage(page, image, p.left(), bottom, picture.width, picture.height), "picture");
    }

    // Made in memory, then written to a fresh temporary file (O_EXCL, no link followed)
    // renamed over the receipt's name: a failed write leaves no partial file, and
    // nothing another account left under a predictable name is written through.
    check(doc, HPDF_SaveToStream(doc), "writing " + path);
    std::string bytes(HPDF_GetStreamSize(doc), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    check(doc, HPDF_GetContents(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size), "writing " + path);
    bytes.resize(size);
    if (!writeFileAtomic(path, bytes, 0600)) throw DocumentError("PDF: writing " + path + " failed");
}

}  // namespace orvik::zk7300::dal
