// A receipt that carries a customer's address, through the model on the device
// simulator, the eKasa service double and an SMTP peer with STARTTLS and login: a
// registered receipt becomes mail/blocek_<number>.pdf and one message instead of a
// printout; whenever it cannot be mailed (the server fails, the receipt is offline,
// the address is not a plain one, the login is refused) it is printed.
#include "ScriptedReceiptSteps.h"
#include "ServiceSimFixture.h"
#include "db/ReceiptDatabase.h"
#include "delivery/DeliveryTestSupport.h"
#include "delivery/ReceiptMailText.h"
#include "delivery/ReceiptPages.h"
#include "delivery/SmtpPeer.h"
#include "ekasa/EkasaFixtures.h"
#include "ekasa/Identity.h"
#include "foundation/CodePage.h"
#include "model/bills/ReceiptDelivery.h"
#include "support/ReadDatabase.h"
#include "support/TestPki.h"


#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace modeltest;
using namespace orvik::zk7300;
namespace fs = std::filesystem;

namespace {

const std::string kUser = "pokladna@shop.test";
const std::string kPassword = "heslo k poštovému serveru";
const std::string kAddress = "zakaznik@example.test";

// A cash receipt of `items` items for the customer's address.
std::string billWithAddress(const std::string& address, int items = 2) {
    std::string text = "\x1B" "b^e" + address + "^k\r\n";
    for (int i = 1; i <= items; ++i) text += "^DPolozka " + std::to_string(i) + "^k^Q1^k\x1B" "2NNN 1.00\r\n";
    const std::string total = std::to_string(items) + ".00";
    return text + "\x1B" "k " + total + "\r\n\x1B" "P1 " + total + "\r\n\x1B" "e";
}

// Forwards to the fixture's user interface and keeps the notices shown without
// waiting (the e-mail check's notice is one).
class NoticeUi final : public UserInterface {
public:
    explicit NoticeUi(UserInterface& inner) : inner_(inner) { UiLocator::set(this); }
    ~NoticeUi() override { UiLocator::set(&inner_); }
    void asyncNotify(const std::string& text) override {
        std::lock_guard<std::mutex> l(m_);
        notices_.push_back(text);
    }
    void notify(const std::string& text) override { inner_.notify(text); }
    bool ask(const std::string& q) override { return inner_.ask(q); }
    void error(const FmException& e) override { inner_.error(e); }
    bool start() override { return inner_.start(); }
    void end() override { inner_.end(); }
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> l(m_);
        return notices_;
    }

private:
    UserInterface& inner_;
    std::mutex m_;
    std::vector<std::string> notices_;
};

class ReceiptDeliveryTest : public ServiceSimTest {
protected:
    ReceiptDeliveryTest() {
        configure([&](AppConfig& c) {
            c.vatRatesNew = {23, 19, 5};
            c.paths.infoPath = dir.path().string();
        });
        fs::create_directories(dir / "mail");  // made by the program at start
    }

    // An SMTP peer that offers STARTTLS with the service double's certificate (its CA
    // is the fixture's ca.pem) and takes only the login of the settings.
    static std::unique_ptr<deliverytest::SmtpPeer> startPeer() {
        const auto& fx = ekasatest::fixtures();
        deliverytest::SmtpPeerOptions o;
        o.certPem = testsupport::certificatePem(fx.server.server.get());
        o.keyPem = testsupport::keyPem(fx.server.serverKey.get());
        o.user = kUser;
        o.password = kPassword;
        o.requireAuth = true;
        return std::make_unique<deliverytest::SmtpPeer>(o);
    }
    void configureMail(int port, const std::string& password = kPassword) {
        configure([&](AppConfig& c) {
            c.email.host = "127.0.0.1";
            c.email.port = static_cast<uint32_t>(port);
            c.email.user = kUser;
            c.email.pass = password;
            c.email.SSL = true;
            c.email.auth = true;
            c.email.caBundle = (dir / "ca.pem").string();
            c.email.fromAddress = kUser;
            c.email.body = utf8ToCp1250("Ďakujeme za nákup.");
            c.email.timeout = 30000;  // generous: the time-outs are the sender's tests
        });
    }
    std::unique_ptr<OrvikModel> start() {
        ModelServices services;
        services.clock = &clock;
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        // The test clock stands in 2025 while the double answers with today's date.
        model->wrapReceiptSteps = adjustedReceipt([this](ReceiptStepScript& steps) {
            steps.checkSystemDate = [] {};
            auto printText = steps.printText;
            steps.printText = [this, printText] { return lastPrintText = printText(); };
            if (beforeMail) {
                auto mail = steps.mailReceipt;
                steps.mailReceipt = [this, mail] {
                    beforeMail();
                    return mail();
                };
            }
        });
        model->setReady(true);
        return model;
    }
    // (uniqueNumber, uid) of the last sale.
    std::pair<std::string, std::string> lastSale() {
        const auto read = testsupport::readDatabase(salesDatabasePath(dir.path()),
                                                    "SELECT uniqueNumber, uid FROM Receipt ORDER BY id DESC LIMIT 1");
        if (read.rows.empty()) return {};
        return {testsupport::columnText(read.rows[0], 0), testsupport::columnText(read.rows[0], 1)};
    }
    // Everything the CHDU printed (online and offline receipts, set-up), in order.
    std::vector<std::string> printed() {
        std::vector<std::string> out;
        sim.with([&](devsim::SimState& s) {
            for (const auto& slip : s.chdu.slips) out.push_back(slip.data);
        });
        return out;
    }
    // Some print since the first `from` prints holds the text.
    bool printedSince(size_t from, const std::string& text) {
        const auto all = printed();
        return std::any_of(all.begin() + static_cast<long>(std::min(from, all.size())), all.end(),
                           [&](const std::string& p) { return p.find(text) != std::string::npos; });
    }
    // The operator was told, since the first `from` notices, that the receipt is printed
    // because it cannot be mailed.
    bool toldToPrint(size_t from) {
        const std::string notice = utf8ToCp1250("Chybná konfigurácia Emailu\r\nDoklad bude vytlačený");
        const auto shown = notices.notices();
        return std::find(shown.begin() + static_cast<long>(std::min(from, shown.size())), shown.end(), notice) !=
               shown.end();
    }
    std::vector<fs::path> pdfs() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir / "mail"))
            if (e.path().extension() == ".pdf") out.push_back(e.path());
        return out;
    }
    // The pictures of a PDF's pages, as files for zbarimg, in page order.
    std::vector<fs::path> pagePictures(const fs::path& pdf) {
        std::vector<fs::path> out;
        const auto jpegs = deliverytest::pdfJpegs(pdf, dir / "pages");
        for (size_t i = 0; i < jpegs.size(); ++i) {
            out.push_back(dir / "pages" / ("page-" + std::to_string(i + 1) + ".jpg"));
            testsupport::writeFile(out.back(), jpegs[i]);
        }
        return out;
    }
    // The lines the PDF counts for the receipt's text (the identity header and the
    // print text without its eKasa block), as the pages count them: the address line
    // stands for two, the last line is not counted.
    int countedLines() const {
        auto identity = EKasa::parseIdentity(ekasatest::identityXml());
        const std::string text =
            dal::receiptMailHeader(identity->headerText()) + dal::receiptMailBody(lastPrintText);
        return 2 + static_cast<int>(dal::splitReceiptLines(text).size()) - 1;
    }

    NoticeUi notices{ui};
    std::string lastPrintText;
    std::function<void()> beforeMail;  // runs right before the receipt is mailed
};

bool isRed(const unsigned char* p) { return p[0] > 170 && p[1] < 90 && p[2] < 90; }

int redPixels(const deliverytest::Rgb& img, int y0, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = 0; x < img.width; ++x) n += isRed(img.at(x, y)) ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(ReceiptDeliveryTest, ARegisteredReceiptWithAnAddressIsMailedAsAPdfAndNotPrinted) {
    auto peer = startPeer();
    configureMail(peer->port());
    auto model = start();
    const auto before = printed();
    runBill(*model, billWithAddress(kAddress));
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_FALSE(toldToPrint(0));
    EXPECT_EQ(printed(), before) << "a mailed receipt is not printed";

    const auto [uniqueNumber, uid] = lastSale();
    ASSERT_FALSE(uniqueNumber.empty()) << "a mailed receipt is a sale like a printed one";
    const fs::path pdf = dir / "mail" / ("blocek_" + uniqueNumber + ".pdf");
    ASSERT_TRUE(fs::exists(pdf));
    auto info = deliverytest::pdfInfo(pdf);
    EXPECT_EQ(info["Title"], "Doklad:" + uniqueNumber);
    EXPECT_EQ(info["Subject"], "eKASA QK7300WS");
    const auto images = deliverytest::pdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(info["Pages"], "1");
    EXPECT_EQ(images[0].width, 580);
    EXPECT_EQ(images[0].height, 825);

    // Page 1 starts with the red address line, and its QR code is the receipt's UID.
    const auto pages = pagePictures(pdf);
    ASSERT_EQ(pages.size(), 1u);
    const auto img = deliverytest::decodeJpeg(testsupport::readFile(pages[0]));
    const int h = dal::receiptLineHeight();
    EXPECT_GT(redPixels(img, 0, h), 100);
    EXPECT_EQ(redPixels(img, h + 2, img.height), 0);
    EXPECT_EQ(deliverytest::decodeQr(pages[0]), uid);

    ASSERT_EQ(peer->messageCount(), 1);
    EXPECT_EQ(peer->read(1, "subject.txt"), "Fiskálny doklad číslo: " + uniqueNumber);
    EXPECT_EQ(peer->read(1, "to.txt"), kAddress);
    EXPECT_EQ(peer->read(1, "body.txt"),
              "Pokladničný doklad sa nachádza v prílohe správy.\r\n\r\nĎakujeme za nákup.");
    EXPECT_EQ(testsupport::readFile(peer->message(1) / "attachments" / pdf.filename()), testsupport::readFile(pdf));
}

TEST_F(ReceiptDeliveryTest, MoreThanFortyLinesOnThePageMoveTheVerificationBlockToANewPage) {
    auto peer = startPeer();
    configureMail(peer->port());
    auto model = start();
    runBill(*model, billWithAddress(kAddress, 13));
    ASSERT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    const int h = dal::receiptLineHeight();
    const int perPage = (825 - 2 * h) / h;
    const int used = countedLines();
    ASSERT_GT(used, 40) << "the receipt must use more than 40 lines";
    ASSERT_LT(used, perPage) << "and still fit the first page";

    const auto files = pdfs();
    ASSERT_EQ(files.size(), 1u);
    const auto pages = pagePictures(files[0]);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(deliverytest::decodeQr(pages[0]), "");
    EXPECT_EQ(deliverytest::decodeQr(pages[1]), lastSale().second);
    EXPECT_EQ(redPixels(deliverytest::decodeJpeg(testsupport::readFile(pages[1])), 0, 825), 0);
    EXPECT_EQ(peer->messageCount(), 1);
}

TEST_F(ReceiptDeliveryTest, AFailureOfTheServerIsLoggedAndTheReceiptPrinted) {
    auto peer = startPeer();
    configureMail(peer->port());
    // The connection test before the print preparation passes; then the server goes.
    beforeMail = [&] { peer.reset(); };
    auto model = start();
    const auto before = printed();
    runBill(*model, billWithAddress(kAddress));

    EXPECT_TRUE(ui.errorCodes().empty()) << "a failure of the sender is not shown: "
                                         << ::testing::PrintToString(ui.errorCodes());
    EXPECT_TRUE(log.contains(-1005, utf8ToCp1250("Chyba pri odosielaní emailu"))) << "the failure is logged";
    EXPECT_TRUE(printedSince(before.size(), "UID: " + lastSale().second)) << "the receipt is printed";
    EXPECT_FALSE(toldToPrint(0));
    EXPECT_EQ(pdfs().size(), 1u) << "the PDF stays in the mail folder";
}

TEST_F(ReceiptDeliveryTest, AReceiptThatCannotBeMailedIsPrinted) {
    struct Case {
        const char* name;
        std::string address;
        bool offline;         // the service does not answer
        bool wrongPassword;   // the server refuses the login
        bool connects;        // the sender's connection test reaches the server
        bool told;            // the operator is told the receipt is printed instead
    };
    const Case cases[] = {
        {"offline receipt", kAddress, true, false, false, false},
        {"address with shell characters", "zakaznik@example.test;touch${IFS}x", false, false, false, true},
        {"address with a quote", "zakaznik\"@example.test", false, false, false, true},
        {"login refused", kAddress, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = startPeer();
        configureMail(peer->port(), c.wrongPassword ? "nesprávne heslo" : kPassword);
        if (c.offline) service->queue(ekasadouble::Answer{ekasadouble::Mode::ServerErrorHtml, 0, "", 500});
        const size_t noticesBefore = notices.notices().size();
        auto model = start();
        const auto before = printed();
        runBill(*model, billWithAddress(c.address));
        model.reset();

        EXPECT_TRUE(printedSince(before.size(), "OKP: ")) << "the receipt is printed";
        EXPECT_EQ(peer->messageCount(), 0);
        EXPECT_TRUE(pdfs().empty());
        EXPECT_EQ(peer->sessionsLog().find("connect") != std::string::npos, c.connects)
            << "an offline receipt or a refused address reaches no server: " << peer->sessionsLog();
        EXPECT_EQ(toldToPrint(noticesBefore), c.told);
    }
}

// Whatever fails while the mailing is gathered ends as a failed mailing (logged,
// false), so the receipt path goes on to print it.
TEST(ReceiptDeliveryGlueTest, FailuresBeforeTheSenderAreFailedMailingsNotRaises) {
    intaketest::RecordingLog log;
    class CountingSender final : public dal::IEmail {
    public:
        bool send(const dal::EmailMessage&) override { return ++sends, true; }
        bool isConfigured() override { return true; }
        bool testConnection() override { throw std::runtime_error("connection test broke"); }
        int sends = 0;
    } sender;
    auto bill = be::loadBill(billWithAddress(kAddress), true);
    ASSERT_TRUE(bill && bill->receiptData);
    bll::RegistrationView registered;
    registered.outcome = bll::RegistrationOutcome::Registered;
    registered.idText = "O-1-TEST";
    bll::ReceiptMailSources sources;
    sources.identityHeader = []() -> std::string { throw FmException(-1113, "no identity"); };

    EXPECT_FALSE(bll::outputReceipt(*bill, registered, sources, &sender));
    EXPECT_FALSE(bll::outputReceipt(*bill, registered, sources, nullptr));
    EXPECT_EQ(sender.sends, 0);
    EXPECT_TRUE(log.contains(-1005, "no identity"));

    EXPECT_FALSE(bll::receiptMailUsable(kAddress, &sender)) << "a broken connection test is a failed one";
    EXPECT_FALSE(bll::receiptMailUsable(kAddress, nullptr));
}
