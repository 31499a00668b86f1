// The mailed receipt from its texts to the SMTP peer: the pages of the PDF, the red
// address line, the QR code that decodes to the receipt's identifier, the page the
// verification block lands on, the message the customer receives, and what the
// user and the log learn when something fails.
#include "delivery/ReceiptMail.h"

#include "config/Configuration.h"
#include "delivery/DeliveryTestSupport.h"
#include "delivery/ReceiptPages.h"
#include "delivery/SmtpEmail.h"
#include "delivery/SmtpPeer.h"
#include "foundation/CodePage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvik::zk7300::dal;
using namespace deliverytest;
namespace fs = std::filesystem;

namespace {

// Serves as both the QR payload and the receipt identifier, so a decoded QR code can be compared
// with it directly.
const std::string kUid = "O-7E70A5B3C2D1E0F99A8B7C6D5E4F3A2B";
const std::string kOkp = "a1b2c3d4-e5f60718-293a4b5c-6d7e8f90-a1b2c3d4";

// Two 16-bit numbers, high byte first, as the print text carries them in front: 300 becomes the
// bytes 01 2C. Sizes above 65535 would lose their upper bits, so the texts built here must stay
// shorter.
std::string head(size_t a, size_t b) {
    return {static_cast<char>(a >> 8), static_cast<char>(a & 0xff), static_cast<char>(b >> 8),
            static_cast<char>(b & 0xff)};
}

// A print text whose body has `lines` lines (each ended by CR LF), followed by an
// eKasa block that the PDF leaves out.
std::string printText(int lines) {
    // The text is in code page 852, one byte a letter, so the sizes put in the head are byte
    // counts of the converted text and not of the UTF-8 source.
    std::string body;
    for (int i = 1; i <= lines; ++i) body += utf8ToCp852("Položka " + std::to_string(i) + "   1 ks x 1.20   1.20 A") + "\r\n";
    // The literal is split after \x1b because "a" is a hexadecimal digit and would otherwise be
    // read as part of the escape.
    const std::string block = "\x1b" "a" "QR-COMMAND\r\nUID: printer block\r\n";
    // The first number is where the block starts, the second where it ends, both counted without
    // the four bytes of the head.
    return head(body.size(), body.size() + block.size()) + body + block;
}

class ReceiptMailTest : public ::testing::Test {
protected:
    // Configuration, log and user interface are reached through global locators. Starting from a
    // reset configuration keeps settings of an earlier test out, and the mail folder has to exist
    // before a receipt is saved.
    void SetUp() override {
        ConfigLocator::reset();
        ConfigLocator::update([](AppConfig& c) { c.email.fromAddress = "pokladna@shop.test"; });
        LogLocator::set(&log_);
        UiLocator::set(&ui_);
        fs::create_directory(dir_ / "mail");
    }
    // The locators point to members of this fixture, which are destroyed after this method, so
    // they must be cleared here.
    void TearDown() override {
        LogLocator::set(nullptr);
        UiLocator::set(nullptr);
        ConfigLocator::reset();
    }

    // A receipt that can be mailed as it is; tests spoil one field at a time. The texts come in
    // different encodings: the header in UTF-8, the print text in code page 852 and the body
    // setting in code page 1250.
    ReceiptMail mail(int bodyLines) const {
        ReceiptMail m;
        m.uniqueNumber = "2412140001";
        m.customerAddress = "zakaznik@example.test";
        m.identityHeader = "Obchod Čučoriedka s.r.o.\r\nDIČ: 2020202020\r\n";  // two counted lines
        m.printText = printText(bodyLines);
        m.verificationPayload = kUid;
        m.receiptId = kUid;
        m.okp = kOkp;
        m.bodySetting = utf8ToCp1250("Ďakujeme za nákup.");
        m.mailFolder = dir_ / "mail";
        return m;
    }

    static EmailSettings plainSmtp(int port) {
        EmailSettings s;
        s.host = "127.0.0.1";
        s.port = static_cast<uint32_t>(port);
        s.timeout = 30000;  // generous: only the time-out tests test it
        return s;
    }

    // The name is built from the unique number that mail() sets, so the two must be changed
    // together.
    fs::path pdfPath() const { return dir_ / "mail" / "blocek_2412140001.pdf"; }

    // The pages as pictures, written out for zbarimg.
    std::vector<fs::path> pages() const {
        std::vector<fs::path> out;
        auto jpegs = pdfJpegs(pdfPath(), dir_ / "pages");
        for (size_t i = 0; i < jpegs.size(); ++i) {
            fs::path p = dir_ / "pages" / ("page-" + std::to_string(i + 1) + ".jpg");
            testsupport::writeFile(p, jpegs[i]);
            out.push_back(p);
        }
        return out;
    }

    testsupport::TempDir dir_;
    RecordingLog log_;
    RecordingUi ui_;
};

// The bounds are wide because JPEG does not keep colours exactly. No pixel can be both red and
// dark, as the first channel is above 170 for one and below 90 for the other.
bool isRed(const unsigned char* p) { return p[0] > 170 && p[1] < 90 && p[2] < 90; }
bool isDark(const unsigned char* p) { return p[0] < 90 && p[1] < 90 && p[2] < 90; }

// Counts the pixels in rows y0 up to but not including y1. The range is clipped to the picture, so
// a caller may name rows beyond its edge.
int countPixels(const Rgb& img, int y0, int y1, bool (*pred)(const unsigned char*)) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = 0; x < img.width; ++x) n += pred(img.at(x, y)) ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(ReceiptMailTest, ReceiptBecomesAPdfAndOneMessage) {
    SmtpPeer peer;
    SmtpEmail email(plainSmtp(peer.port()));
    // An assertion that stops the test, since everything below reads the PDF or the message this
    // call produces.
    ASSERT_TRUE(mailReceipt(mail(10), email));
    EXPECT_TRUE(log_.entries.empty());
    EXPECT_TRUE(ui_.errors.empty());

    auto info = pdfInfo(pdfPath());
    EXPECT_EQ(info["Pages"], "1");
    EXPECT_EQ(info["Title"], "Doklad:2412140001");
    EXPECT_EQ(info["Subject"], "eKASA QK7300WS");
    auto images = pdfImages(pdfPath());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 580);
    EXPECT_EQ(images[0].height, 825);
    EXPECT_EQ(images[0].encoding, "jpeg");

    // Page 1 starts with the address in red; nothing else on the page is red.
    auto page = pages();
    Rgb img = decodeJpeg(testsupport::readFile(page[0]));
    const int h = receiptLineHeight();
    // The address takes the first line height of the page. The next check starts two rows lower,
    // which leaves room for red blurred by the JPEG coding.
    EXPECT_GT(countPixels(img, 0, h, isRed), 100);
    EXPECT_EQ(countPixels(img, h + 2, img.height, isRed), 0);
    EXPECT_GT(countPixels(img, 3 * h, 5 * h, isDark), 100);  // the receipt's first lines
    // Nothing is drawn left of the text column but the QR code.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < 140; ++x) ASSERT_FALSE(isDark(img.at(x, y)) || isRed(img.at(x, y))) << x << "," << y;
    // Scanning the page picture proves that the code is still readable after drawing and lossy
    // coding, not just that something was drawn.
    EXPECT_EQ(decodeQr(page[0]), kUid);

    ASSERT_EQ(peer.messageCount(), 1);
    EXPECT_EQ(peer.read(1, "subject.txt"), "Fiskálny doklad číslo: 2412140001");
    EXPECT_EQ(peer.read(1, "to.txt"), "zakaznik@example.test");
    // A fixed sentence, an empty line, then the configured text, which was handed over in code
    // page 1250 and arrives as UTF-8.
    EXPECT_EQ(peer.read(1, "body.txt"), "Pokladničný doklad sa nachádza v prílohe správy.\r\n\r\nĎakujeme za nákup.");
    // The attachment must be the very file that stays in the mail folder, byte for byte.
    EXPECT_EQ(testsupport::readFile(peer.message(1) / "attachments" / "blocek_2412140001.pdf"),
              testsupport::readFile(pdfPath()));
}

TEST_F(ReceiptMailTest, PagesAndThePlaceOfTheVerificationBlock) {
    const int h = receiptLineHeight();
    // Two line heights of the 825 rows are not counted, and the division drops a partial line.
    // With a line height of 15, for example, this gives (825 - 30) / 15 = 53 lines, and 51 on the
    // first page.
    const int perPage = (825 - 2 * h) / h;
    const int firstPage = perPage - 2;  // lines under the address line
    struct Case {
        const char* name;
        // On page 1 the address takes two more lines: 38 counted lines use 40 and leave room for
        // the block, while 39 use 41 and push it to a new page. Later pages have no address, so
        // there the lines count alone: 10 leave room, 41 do not.
        int countedLines;  // header (2) and body lines
        size_t pages;
    };
    const Case cases[] = {
        {"short receipt", 30, 1},
        {"40 lines used: the block still fits", 38, 1},
        {"41 lines used: the block moves to a page of its own", 39, 2},
        {"first page full, few on the next", firstPage + 10, 2},
        {"first page full, more than 40 on the next", firstPage + 41, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pictures extracted for the case before must go, or they could be taken for pages of this
        // one.
        fs::remove_all(dir_ / "pages");
        RecordingLog quiet;
        // Accepts every message without a connection, so that a case depends on the PDF alone.
        class NoSend final : public IEmail {
        public:
            bool send(const EmailMessage&) override { return true; }
            bool isConfigured() override { return true; }
            bool testConnection() override { return true; }
        } sender;
        // The two header lines are part of the count, so the body gets two fewer. Each case writes
        // the PDF under the same name again.
        ASSERT_TRUE(mailReceipt(mail(c.countedLines - 2), sender));
        auto images = pdfImages(pdfPath());
        ASSERT_EQ(images.size(), c.pages);
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(images[i].page, static_cast<int>(i + 1));
            EXPECT_EQ(images[i].width, 580);
            EXPECT_EQ(images[i].height, 825);
        }
        auto page = pages();
        ASSERT_EQ(page.size(), c.pages);
        EXPECT_EQ(decodeQr(page.back()), kUid);
        // The block belongs on the last page only; every page before it must decode to nothing.
        for (size_t i = 0; i + 1 < page.size(); ++i) EXPECT_EQ(decodeQr(page[i]), "") << "page " << i + 1;
        // Only page 1 has the red address line.
        for (size_t i = 1; i < page.size(); ++i)
            EXPECT_EQ(countPixels(decodeJpeg(testsupport::readFile(page[i])), 0, 825, isRed), 0);
    }
}

TEST_F(ReceiptMailTest, FailuresAreLoggedAndTheReceiptIsNotMailed) {
    SmtpPeer peer;
    {
        SCOPED_TRACE("no mail folder: the user is told");
        ReceiptMail m = mail(5);
        // The folder is not created on demand, so making the PDF fails before the sender is used.
        // This failure reaches both the user and the log, with the same code.
        m.mailFolder = dir_ / "missing";
        SmtpEmail email(plainSmtp(peer.port()));
        EXPECT_FALSE(mailReceipt(m, email));
        ASSERT_EQ(ui_.errors.size(), 1u);
        EXPECT_EQ(ui_.errors[0].first, -1005);
        // The message for the user is in code page 1250 and is converted for the comparison.
        EXPECT_EQ(cp1250ToUtf8(ui_.errors[0].second), "Zlyhanie pri tvorbe, alebo posielaní e-mailu");
        ASSERT_EQ(log_.entries.size(), 1u);
        EXPECT_EQ(log_.entries[0].first, -1005);
        EXPECT_EQ(peer.messageCount(), 0);
    }
    // Both recorders are shared by the blocks of this test; without clearing, the counts below
    // would include the entries from the block above.
    ui_.errors.clear();
    log_.entries.clear();
    {
        SCOPED_TRACE("the sender fails: logged only");
        // Finds a port nobody listens on: binding with port 0 lets the system choose a free one,
        // getsockname reads it, and closing the socket leaves it unused, so that connecting fails
        // at once.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        SmtpEmail email(plainSmtp(ntohs(a.sin_port)));
        EXPECT_FALSE(mailReceipt(mail(5), email));
        EXPECT_TRUE(ui_.errors.empty());
        ASSERT_EQ(log_.entries.size(), 1u);
        EXPECT_EQ(log_.entries[0].first, -1005);
        // Only the fixed start is compared, since the rest depends on the connection error.
        EXPECT_EQ(cp1250ToUtf8(log_.entries[0].second).rfind("Chyba pri odosielaní emailu :\n", 0), 0u);
        EXPECT_TRUE(fs::exists(pdfPath()));  // the PDF stays
    }
    ui_.errors.clear();
    log_.entries.clear();
    // The block above leaves its PDF behind, and the check below must not find that one.
    fs::remove(pdfPath());
    {
        SCOPED_TRACE("an address that is not acceptable: nothing is made or sent");
        ReceiptMail m = mail(5);
        // The address is judged before any work starts: there is one log entry, but no PDF, no
        // message and nothing shown to the user.
        m.customerAddress = "x@y.test; rm -rf /";
        SmtpEmail email(plainSmtp(peer.port()));
        EXPECT_FALSE(mailReceipt(m, email));
        EXPECT_TRUE(ui_.errors.empty());
        EXPECT_EQ(log_.entries.size(), 1u);
        EXPECT_FALSE(fs::exists(pdfPath()));
        EXPECT_EQ(peer.messageCount(), 0);
    }
}

TEST(ReceiptMailCheckTest, AddressThenSetupThenConnection) {
    // Answers as each case dictates and counts the questions. The comma expressions count the call
    // first and then return the answer.
    class Scripted final : public IEmail {
    public:
        bool configured = true, connects = true;
        int configuredAsked = 0, tested = 0;
        bool send(const EmailMessage&) override { return true; }
        bool isConfigured() override { return ++configuredAsked, configured; }
        bool testConnection() override { return ++tested, connects; }
    };
    struct Case {
        const char* address;
        bool configured, connects;
        bool usable;
        // A count of 0 proves that an earlier check ended the decision: a refused address or a
        // missing setup must not cause a connection, even where the connection would work.
        int tests;  // connection tests made
    };
    const Case cases[] = {
        {"zakaznik@example.test", true, true, true, 1},
        {"zakaznik@example.test", true, false, false, 1},
        {"zakaznik@example.test", false, true, false, 0},
        {"zakaznik@example.test; reboot", true, true, false, 0},
        {"", true, true, false, 0},
    };
    for (const Case& c : cases) {
        Scripted sender;
        sender.configured = c.configured, sender.connects = c.connects;
        EXPECT_EQ(canMailReceipt(c.address, sender), c.usable) << c.address;
        EXPECT_EQ(sender.tested, c.tests) << c.address;
    }
}
