// The PDF layer read back with poppler-utils: page order, one JPEG per page kept
// byte for byte, the document information, and the failures it raises.
#include "delivery/PdfDocument.h"

#include "delivery/DeliveryTestSupport.h"
#include "delivery/DocumentError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::dal;
using namespace deliverytest;
namespace fs = std::filesystem;

namespace {

// A plain grey JPEG coded at the very size the structure states, so that what the PDF reports can
// be compared with it.
JpegImage picture(int width, int height, unsigned char shade) {
    return {width, height, solidJpeg(width, height, shade, shade, shade)};
}

}  // namespace

TEST(PdfDocumentTest, PagesKeepTheirOrderAndOneJpegEach) {
    testsupport::TempDir dir;
    // Widths and shades all differ, so each picture can be recognised by its width and by its
    // bytes when it is read back.
    const JpegImage a = picture(100, 50, 10), b = picture(200, 60, 120), c = picture(300, 70, 240);
    PdfDocument pdf("Doklad:2412140001", "eKASA QK7300WS", "Orvik s.r.o.");
    // The three references are used after all pages were added, so addPage must leave earlier
    // pages where they are in memory.
    PdfPage& first = pdf.addPage();
    PdfPage& second = pdf.addPage();
    PdfPage& third = pdf.addPage();
    // Pictures in another order than the pages; the pages keep theirs.
    third.addImage(c);
    first.addImage(a);
    second.addImage(b, 20);
    const fs::path file = dir / "three.pdf";
    pdf.saveToFile(file.string());

    auto info = pdfInfo(file);
    EXPECT_EQ(info["Pages"], "3");
    EXPECT_EQ(info["Title"], "Doklad:2412140001");
    EXPECT_EQ(info["Subject"], "eKASA QK7300WS");
    EXPECT_EQ(info["Author"], "Orvik s.r.o.");
    EXPECT_EQ(info["Producer"], "QK7300WS version 2.0.0");
    // Only the start is compared, so text after the unit does not matter.
    EXPECT_EQ(info["Page size"].rfind("596 x 842 pts", 0), 0u) << info["Page size"];

    auto images = pdfImages(file);
    ASSERT_EQ(images.size(), 3u);
    const int widths[] = {100, 200, 300};
    for (int i = 0; i < 3; ++i) {
        // Pages are counted from 1, the list from 0.
        EXPECT_EQ(images[i].page, i + 1);
        EXPECT_EQ(images[i].width, widths[i]);
        EXPECT_EQ(images[i].encoding, "jpeg");
    }
    // Equal bytes show that the JPEG data was embedded as given; decoding and coding it again
    // would change them.
    auto jpegs = pdfJpegs(file, dir / "out");
    ASSERT_EQ(jpegs.size(), 3u);
    EXPECT_EQ(jpegs[0], a.bytes);
    EXPECT_EQ(jpegs[1], b.bytes);
    EXPECT_EQ(jpegs[2], c.bytes);
}

TEST(PdfDocumentTest, PicturePlacement) {
    PdfDocument pdf("t", "s", "a");
    PdfPage& page = pdf.addPage();
    EXPECT_FALSE(page.image());
    page.addImage(picture(580, 825, 200));
    // The picture is centred on a page 596 points wide: (596 - 580) / 2 = 8. The top is 20 when
    // the call names none.
    EXPECT_EQ(page.left(), 8);
    EXPECT_EQ(page.top(), 20);
    // A second picture replaces the first; a wider one overhangs both sides.
    page.addImage(picture(700, 40, 0), 100);
    EXPECT_EQ(page.image()->width, 700);
    // The same formula goes negative for a wide picture: (596 - 700) / 2 = -52. It is neither
    // scaled nor moved to the edge.
    EXPECT_EQ(page.left(), -52);
    EXPECT_EQ(page.top(), 100);

    testsupport::TempDir dir;
    pdf.saveToFile((dir / "one.pdf").string());
    auto images = pdfImages(dir / "one.pdf");
    // Only the picture that was set last reaches the file; the replaced one leaves no trace in it.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 700);
}

TEST(PdfDocumentTest, DocumentWithoutPagesIsStillWritten) {
    testsupport::TempDir dir;
    PdfDocument("t", "s", "a").saveToFile((dir / "empty.pdf").string());
    EXPECT_EQ(testsupport::readFile(dir / "empty.pdf").rfind("%PDF-", 0), 0u);
}

// The mail folder may once have been open to another account: links it left under the
// receipt's predictable names take nothing, and the document lands under its name.
TEST(PdfDocumentTest, LinksUnderTheReceiptsNamesAreNotWrittenThrough) {
    testsupport::TempDir dir;
    const fs::path theirs = dir / "theirs", target = dir / "blocek_1.pdf";
    testsupport::writeFile(theirs, "theirs");
    // One link stands at the name with .part added, the other at the final name. Opening either
    // for plain writing would follow it and overwrite the file it points to.
    fs::create_symlink(theirs, dir / "blocek_1.pdf.part");
    fs::create_symlink(theirs, target);
    PdfDocument pdf("t", "s", "a");
    pdf.addPage().addImage(picture(10, 10, 0));
    pdf.saveToFile(target.string());
    EXPECT_EQ(testsupport::readFile(theirs), "theirs");
    // The link itself has been replaced by a regular file, and its former target still holds its
    // old text.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(testsupport::readFile(target).rfind("%PDF-", 0), 0u);
}

TEST(PdfDocumentTest, FailuresRaiseAndLeaveNoFile) {
    testsupport::TempDir dir;
    PdfDocument pdf("t", "s", "a");
    pdf.addPage().addImage(picture(10, 10, 0));
    // The folder "mail" does not exist. Saving must fail and must not create it.
    const fs::path missing = dir / "mail" / "blocek_1.pdf";
    EXPECT_THROW(pdf.saveToFile(missing.string()), DocumentError);
    EXPECT_FALSE(fs::exists(dir / "mail"));

    PdfDocument broken("t", "s", "a");
    // Adding the picture is outside the try block, so bad bytes are expected to pass there and to
    // be noticed only when the file is saved.
    broken.addPage().addImage(JpegImage{10, 10, "not a jpeg"});
    try {
        broken.saveToFile((dir / "broken.pdf").string());
        // Reached only when saving raised nothing. The try block is used so that the code of the
        // exception can be checked as well.
        ADD_FAILURE() << "no exception";
    } catch (const DocumentError& e) {
        EXPECT_EQ(e.code(), -1005);
    }
    // Both failed saves used this folder, so neither may leave a finished or a partial file in it.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}
