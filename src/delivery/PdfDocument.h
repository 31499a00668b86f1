#pragma once
// The PDF of a mailed receipt: A4 pages (596 x 842 units) in the order they were
// added, each showing at most one picture placed at its own size (one pixel a
// unit), centred on the page's width and at a given distance from the top; the
// document information carries title, subject, author and the producer
// "QK7300WS version 2.0.0". Written with libharu; the JPEG bytes go into the file
// as they are.
#include "delivery/ReceiptPages.h"

#include <optional>
#include <string>
#include <deque>

namespace orvik::zk7300::dal {

class PdfPage {
public:
    // Places the picture (a copy of it) with its top edge at `top`; a second call
    // replaces the first picture.
    void addImage(const JpegImage& picture, int top = 20);

    const std::optional<JpegImage>& image() const { return image_; }
    int top() const { return top_; }
    // Left edge of the picture: centred on the page, negative when it is wider.
    int left() const;

private:
    std::optional<JpegImage> image_;
    int top_ = 0;
};

class PdfDocument {
public:
    static constexpr int kPageWidth = 596;
    static constexpr int kPageHeight = 842;

    // Texts of the document information, UTF-8.
    PdfDocument(std::string title, std::string subject, std::string author);
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // The new last page; the reference stays valid for the document's life.
    PdfPage& addPage();
    size_t pageCount() const { return pages_.size(); }

    // Writes the whole document to the file. Raises DocumentError when a picture
    // is not a JPEG the writer takes or the file cannot be written (for instance
    // because its folder does not exist); no partial file is left behind.
    void saveToFile(const std::string& path) const;

private:
    std::string title_;
    std::string subject_;
    std::string author_;
    std::deque<PdfPage> pages_;  // a deque: earlier pages stay where they are
};

}  // namespace orvik::zk7300::dal
