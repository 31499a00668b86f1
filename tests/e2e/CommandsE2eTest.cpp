// A POS session of query commands after a receipt: the device status, the real-time
// status, the report of the receipt just sent, the day's sales summary, the device's
// authentication data and the bill result, each answered ACK, a 16-bit length and the
// text.
#include "E2eFixture.h"
#include "PosSession.h"

#include "support/ReadDatabase.h"

#include <functional>
#include <regex>

namespace e2e {
namespace {

// The number of the receipt registered last, once the bill result for the POS carries
// it; empty when none comes within two minutes.
// The number of the receipt registered after `before` (info.json before the sale was
// sent: on a first start it holds the device's last receipt, with status 1 too).
std::string registeredReceipt(const std::filesystem::path& data, const std::string& before) {
    static const std::regex billNumber("\"billNumber\":([0-9]{11}),");
    std::smatch earlier;
    const std::string told = std::regex_search(before, earlier, billNumber) ? std::string(earlier[1]) : std::string();
    for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
        const std::string info = readText(data / "info.json");
        std::smatch number;
        if (info.find("\"errCode\":1,") != std::string::npos && std::regex_search(info, number, billNumber) &&
            number[1] != told)
            return number[1];
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

}  // namespace

TEST_F(EndToEnd, APosAsksForStatusReportsAndTheBillResultAfterAReceipt) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();

    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    const std::string before = readText(data / "info.json");
    ASSERT_TRUE(pos.send("\x1B" "b^t\r\n"
                         "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                         "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                         "\x1B" "k 6.20\r\n"
                         "\x1B" "P1 6.20\r\n"
                         "\x1B" "e"));
    const std::string receipt = registeredReceipt(data, before);
    ASSERT_FALSE(receipt.empty()) << readText(data / "info.json") << programLog();
    pos.drain(500ms);

    ASSERT_TRUE(pos.send("\x1B!s\x1B" "e"));
    const std::string status = framedData(pos.framedAnswer(60s), "ESC ! s");
    EXPECT_EQ(status.rfind("{\"name\":\"CHDU7300\",\"printerReady\":true,", 0), 0u) << status;

    ASSERT_TRUE(pos.send("\x1B!p\x1B" "e"));
    const std::string realTime = framedData(pos.framedAnswer(60s), "ESC ! p");
    EXPECT_EQ(realTime.rfind("{\"name\": \"realTimeStatus\", \"printerBusy\": false,\"dayOpen\":true,\"dateTime:\":\"", 0),
              0u)
        << realTime;
    EXPECT_NE(realTime.find(",\"NvGraphicsMemory\":{\"NvMemTotal\":0,\"NvMemFree\":0,\"DownloadMemFree\":0}}"),
              std::string::npos)
        << realTime;

    ASSERT_TRUE(pos.send("\x1B!r" + receipt + "\r\n\x1B" "e"));
    const std::string report = framedData(pos.framedAnswer(60s), "ESC ! r");
    EXPECT_EQ(report.rfind("{\"VO\":\"0.00\",\"billAmount\":\"6.20\",", 0), 0u) << report;
    EXPECT_NE(report.find("\"billNumber\":" + receipt + ",\"billType\":\"PD\","), std::string::npos) << report;
    EXPECT_NE(report.find("\"name\":\"billReport\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"payments\":[{\"amount\":\"6.20\",\"type\":1}]"), std::string::npos) << report;
    EXPECT_NE(report.find("\"version\":\"1.0.0\"}"), std::string::npos) << report;

    ASSERT_TRUE(pos.send("\x1B!R\x1B" "e"));
    const std::string summary = framedData(pos.framedAnswer(60s), "ESC ! R");
    EXPECT_NE(summary.find("\"dailySales\":[{\"RND\":\"0.00\",\"amount\":\"6.20\",\"count\":1,\"receiptType\":\"b\"}]"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"name\":\"dailyReport\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"payments\":[{\"amount\":\"6.20\",\"type\":1}]"), std::string::npos) << summary;

    // The device's authentication data, as the eKasa identity page reads them: the
    // register's alias and store type, the store itself left out.
    ASSERT_TRUE(pos.send("\x1B!a\x1B" "e"));
    const std::string auth = framedData(pos.framedAnswer(60s), "ESC ! a");
    EXPECT_NE(auth.find("<CertificateAlias>88812345678900001</CertificateAlias>"), std::string::npos) << auth;
    EXPECT_NE(auth.find("<KeyStoreType>PKCS12</KeyStoreType>"), std::string::npos) << auth;
    EXPECT_EQ(auth.find("MII"), std::string::npos) << "no key material: " << auth;

    ASSERT_TRUE(pos.send("\x1B!I\x1B" "e"));
    const std::string result = framedData(pos.framedAnswer(60s), "ESC ! I");
    EXPECT_EQ(result, readText(data / "info.json"));
    EXPECT_NE(result.find("\"billNumber\":" + receipt), std::string::npos) << result;

    EXPECT_FALSE(errorOnceReady(programLog())) << programLog();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// A sale, then the copy of the last receipt and the copy by its number: the device
// keeps the printed receipt, so each copy is read back from it and printed under the
// copy banner, and the POS gets ACK for both.
TEST_F(EndToEnd, CopiesOfTheLastReceiptAndOfAReceiptByNumberPrint) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    const std::string before = readText(data / "info.json");
    ASSERT_TRUE(pos.send(kCashSale));
    const std::string receipt = registeredReceipt(data, before);
    ASSERT_FALSE(receipt.empty()) << readText(data / "info.json") << programLog();
    pos.drain(500ms);

    auto copies = [&] {
        std::vector<std::string> texts;
        for (const auto& slip : simulatorControl.slips())
            if (slip.data.find("KOPIA DOKLADU") != std::string::npos) texts.push_back(slip.data);
        return texts;
    };
    ASSERT_TRUE(copies().empty());
    struct Case {
        const char* what;
        std::string command;
    };
    const Case cases[] = {{"copy of the last receipt", "\x1B" "c\x1B" "e"},
                          {"copy by number", "\x1B" "C" + receipt + "\r\n\x1B" "e"}};
    size_t expected = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(pos.send(c.command)) << c.what;
        const std::string answer = pos.drain(3000ms);
        ASSERT_FALSE(answer.empty()) << c.what << programLog();
        EXPECT_EQ(answer.back(), '\x06') << c.what;
        const auto texts = copies();
        ASSERT_EQ(texts.size(), ++expected) << c.what << programLog();
        EXPECT_NE(texts.back().find("Mlieko"), std::string::npos) << c.what << texts.back();
        EXPECT_NE(texts.back().find("UID: "), std::string::npos) << c.what << texts.back();
    }

    EXPECT_FALSE(errorOnceReady(programLog())) << programLog();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// Good, refused (-100), refused at its sums (-500) and good bills in one run: every
// registered receipt's sales row carries errCode 1 (not the failed bill's code before
// it), so the POS's summary and the report of each receipt count both good ones; no
// eKasa section marker reaches paper.
TEST_F(EndToEnd, EveryRegisteredReceiptCountsAfterFailedBills) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    const std::string sale = "\x1B" "b^t\r\n"
                             "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                             "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                             "\x1B" "k 6.20\r\n"
                             "\x1B" "P1 6.20\r\n"
                             "\x1B" "e";
    const std::string badSum = "\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n\x1B" "k 2.00\r\n\x1B" "P1 2.00\r\n\x1B" "e";
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    auto waitFor = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    };
    std::vector<std::string> receipts;
    static const std::regex billNumber("\"billNumber\":([0-9]{11}),");
    auto numberInInfo = [&] {
        const std::string info = readText(data / "info.json");
        std::smatch m;
        if (info.find("\"errCode\":1,") == std::string::npos || !std::regex_search(info, m, billNumber))
            return std::string();
        return std::string(m[1]);
    };
    auto goodBill = [&] {
        const size_t before = receipts.size();
        const std::string last = numberInInfo();
        ASSERT_TRUE(pos.send(sale));
        ASSERT_TRUE(waitFor([&] {
            const std::string number = numberInInfo();
            if (number.empty() || number == last || (!receipts.empty() && receipts.back() == number)) return false;
            receipts.push_back(number);
            return true;
        })) << programLog();
        ASSERT_EQ(receipts.size(), before + 1);
        pos.drain(500ms);
    };
    auto failedBill = [&](const std::string& text, int code) {
        const std::string failed = "ErrNo: " + std::to_string(code) + "\t";
        ASSERT_TRUE(pos.send(text));
        ASSERT_TRUE(waitFor([&] { return programLog().find(failed) != std::string::npos; })) << programLog();
        ASSERT_TRUE(waitFor([&] { return readText(data / "info.json").find("\"errCode\":" + std::to_string(code)) !=
                                         std::string::npos; }));
        pos.drain(1000ms);
    };
    goodBill();
    ASSERT_TRUE(serviceControl.refuse(-100));
    failedBill(sale, -100);
    failedBill(badSum, -500);
    goodBill();
    ASSERT_EQ(receipts.size(), 2u);

    const auto rows = testsupport::readDatabase(data / "Sales" / "sales.db", "SELECT errCode FROM Receipt ORDER BY id");
    std::vector<std::string> codes;
    for (const auto& r : rows.rows) codes.push_back(testsupport::columnText(r, 0));
    EXPECT_EQ(codes, (std::vector<std::string>{"1", "1"}));

    ASSERT_TRUE(pos.send("\x1B!R\x1B" "e"));
    const std::string summary = framedData(pos.framedAnswer(60s), "ESC ! R");
    EXPECT_NE(summary.find("\"dailySales\":[{\"RND\":\"0.00\",\"amount\":\"12.40\",\"count\":2,\"receiptType\":\"b\"}]"),
              std::string::npos)
        << summary;
    for (const auto& receipt : receipts) {
        ASSERT_TRUE(pos.send("\x1B!r" + receipt + "\r\n\x1B" "e"));
        const std::string report = framedData(pos.framedAnswer(60s), "ESC ! r");
        EXPECT_EQ(report.rfind("{\"VO\":\"0.00\",\"billAmount\":\"6.20\",", 0), 0u) << receipt << " " << report;
    }

    size_t printed = 0;
    for (const auto& slip : simulatorControl.slips()) {
        EXPECT_EQ(slip.data.find("ekasa-sec"), std::string::npos) << "no marker on paper";
        if (slip.data.find("UID: ") == std::string::npos) continue;
        ++printed;
        EXPECT_NE(slip.data.find("------eKASA-------"), std::string::npos) << "the section title in its place";
    }
    EXPECT_EQ(printed, 2u);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

}  // namespace e2e
