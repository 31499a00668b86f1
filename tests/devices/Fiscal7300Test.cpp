// The 7300 fiscal driver against the simulated 7300 printer over TCP and a pty:
// bills and command answers, state, identification, VAT table, test mode and the
// device information from text and JSON.
#include "devices/Fiscal7300.h"
#include "devices/support/Printers.h"
#include "devices/support/TestClock.h"

#include "config/Configuration.h"
#include "foundation/FmException.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300;
using namespace orvik::zk7300::dal;
using chdutest::Transport;

namespace {

// Builds a positive answer: the ACK byte, the length in two bytes with the high one first, then
// the data. "value" becomes 06 00 05 followed by its five characters. Two length bytes limit the
// data to 65535 bytes.
std::string ackFramed(const std::string& d) {
    return std::string("\x06", 1) + static_cast<char>(d.size() >> 8) + static_cast<char>(d.size() & 0xFF) + d;
}

// Sixteen CRLF lines whose position gives their meaning. Counted from 0: result code, uid, okp,
// bill number, monthly number, five amounts from 5, taxes from 10, then a text at 13, date and
// time. Inserting or dropping a line shifts every field behind it.
const std::string kInfoLines =
    "1\r\nRID-1\r\nOKP-1\r\n2501010001\r\n00012\r\n10.00\r\n5.00\r\n0.00\r\n0.00\r\n0.00\r\n1.87\r\n0.80\r\n"
    "0.00\r\n0.00\r\n01.01.2025\r\n12:30\r\n";

// The printer owns the driver, and driver is only a borrowed pointer that dies with it. The clock
// and the simulator are declared before the printer because the link keeps using them until it is
// destroyed.
struct Zk : ::testing::TestWithParam<Transport> {
    chdutest::StepClock clock{20};
    chdutest::RecordingUi ui;
    devsim::Simulator sim{devsim::Line::Zk7300, 1000};
    std::unique_ptr<IPrinter> printer;
    Fiscal7300* driver = nullptr;

    void SetUp() override {
        // The configuration is shared by the whole process, so it is reset before and after each
        // test to keep one test's flags out of the next.
        ConfigLocator::reset();
        printer = chdutest::makeLink(GetParam(), sim, &clock, chdutest::kLinkReadMs);
        auto d = std::make_unique<Fiscal7300>(printer.get());
        // The raw pointer has to be taken before the move below empties d.
        driver = d.get();
        printer->setFiscal(std::move(d));
        printer->connect();
    }
    void TearDown() override {
        printer.reset();
        ConfigLocator::reset();
    }
    // Sets all three flags on every call, so a test states its complete choice and nothing remains
    // from an earlier call.
    void settings(bool dc1, bool info, bool json) {
        ConfigLocator::update([&](AppConfig& c) {
            c.sendDC1 = dc1;
            c.getInfo = info;
            c.getInfoJson = json;
        });
    }
    // Returns a copy taken inside sim.with, so the checks work on a snapshot while the simulator
    // goes on receiving.
    devsim::Zk7300Model model() {
        devsim::Zk7300Model m;
        sim.with([&](devsim::SimState& s) { m = s.zk; });
        return m;
    }
    void device(const std::function<void(devsim::Zk7300Model&)>& f) {
        sim.with([&](devsim::SimState& s) { f(s.zk); });
    }
    // Waits until the printer holds n documents.
    std::vector<std::string> documents(std::size_t n) {
        // The driver can return before the simulator has taken in the bytes, hence the wait.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(chdutest::eventually([&] { return model().documents.size() >= n; }));
        return model().documents;
    }
};

}  // namespace

TEST_P(Zk, ReceiptPrintDataGoesOutWholeWithItsEndMark) {
    // A NUL inside the print data must not cut it: the end mark behind it would be lost.
    be::Bill receipt;
    // The explicit length 14 carries the text past its NUL; building from the literal alone would
    // stop after "Item". The literal is split after \x1B because the digit 1 would otherwise be
    // read as part of the hex escape.
    receipt.text = std::string("\x1B" "1Item\0 1.00\r\n", 14);
    EXPECT_EQ(driver->printReceipt(receipt), "");
    // Only 12 bytes of the literal are taken, so the text ends in " traili". The document expected
    // below stops at the end mark, 5 bytes in.
    receipt.text = std::string("\x1B" "1A\x1B" "e trailing", 12);
    driver->printReceipt(receipt);
    auto docs = documents(2);
    EXPECT_EQ(docs[0], std::string("\x1B" "1Item\0 1.00\r\n\x1B" "e", 16));
    EXPECT_EQ(docs[1], std::string("\x1B" "1A\x1B" "e", 5)) << "an end mark inside the text: nothing appended";
}

TEST_P(Zk, CommandBillsReadTheAnswerOfTheirCode) {
    // The answers are keyed by the command as it arrives, with the ESC e end mark. The bills below
    // are made without it, so an answer is found only if the mark was added on the way out.
    device([](devsim::Zk7300Model& z) {
        z.answers["\x1B!X\x1B" "e"] = ackFramed("value");
        z.answers["\x1BQ\x1B" "e"] = "\x15";
        z.answers["\x1B+Z\x1B" "e"] = "K";
        z.answers["\x1BIq\x1B" "e"] = std::string("line\0hidden\x03", 12);
        z.answers["\x1Bi\x1B" "e"] = "ABCDEFGH";
    });
    struct { std::string bytes; std::string answer; } cases[] = {
        {"\x1B!X", "value"},
        {"\x1BQ", ""},                          // a refusal: no answer text
        {"\x1B+Z", "K"},                        // one raw byte
        {"\x1BIq", "line"},                     // up to ETX, cut before the NUL
        {"\x1B" "c", ""},                       // nothing to read
    };
    for (auto& c : cases) EXPECT_EQ(driver->printReceipt(commandBill(c.bytes)), c.answer) << c.bytes;
    device([](devsim::Zk7300Model& z) { z.status2 = 0x10; });
    // The state answer comes back as the raw five-byte frame, including its zero byte, unlike the
    // text answer above that is cut at a NUL. The third byte is the status2 value just set.
    EXPECT_EQ(driver->printReceipt(commandBill("\x1B\x11")), std::string("FS\x10\x00\xAA", 5));

    be::Bill noAnswer = commandBill("\x1Bn");
    // Checks the premise of the case: the bill must carry some escape flag other than the first,
    // or the branch that writes without reading would not be reached.
    ASSERT_TRUE(noAnswer.escSequences.anyFlag() && !noAnswer.escSequences.firstFlag());
    EXPECT_EQ(driver->printReceipt(noAnswer), "") << "a command of another class: written, nothing read";
    // Seven documents are the five table cases, the state command and this one, so back() is
    // certain to be the last bill sent.
    EXPECT_EQ(documents(7).back(), "\x1Bn\x1B" "e");
}

TEST_P(Zk, StateAnswers) {
    // The state query must be switched on; with it off, queryState returns 13 without asking the
    // printer.
    settings(true, false, false);
    // The detail joins both status bytes, b2 high and b3 low: 0x02 and 0x20 give 0x0220. The
    // status depends on the combination of bits: 0x10 alone gives 6, while 0x11 gives 8.
    struct { uint8_t b2, b3; int status; short detail; } cases[] = {
        {0x00, 0x00, 13, 0}, {0x10, 0x00, 6, 0x1000}, {0x11, 0x00, 8, 0x1100}, {0x00, 0x01, 14, 0x0001},
        {0x02, 0x20, 4, 0x0220}, {0x20, 0x80, 10, 0x2080},
    };
    for (auto& c : cases) {
        device([&](devsim::Zk7300Model& z) {
            z.status2 = c.b2;
            z.status3 = c.b3;
        });
        // Starts at -1 so that an expected detail of 0 proves the driver wrote it.
        short detail = -1;
        EXPECT_EQ(driver->queryState(&detail), c.status) << int(c.b2) << ' ' << int(c.b3);
        EXPECT_EQ(detail, c.detail);
        // getStatus repeats the result of the last query.
        EXPECT_EQ(driver->getStatus(), c.status);
    }
    device([](devsim::Zk7300Model& z) { z.status2 = z.status3 = 0; });
    sim.with([](devsim::SimState& s) { s.faults.stray = "?"; });
    short detail = -1;
    EXPECT_EQ(driver->queryState(&detail), 13) << "a stray byte before the answer";
    EXPECT_EQ(detail, 0);
    sim.with([](devsim::SimState& s) { s.faults.silence = 1; });
    // The detail pointer may be null. A printer that stays silent gives 14, not the last good
    // state.
    EXPECT_EQ(driver->queryState(nullptr), 14);
}

TEST_P(Zk, StateQueryOffSendsNothing) {
    Fiscal7300 fresh(printer.get());
    EXPECT_EQ(fresh.getStatus(), 14);
    // The result 13 is returned without being stored: getStatus stays at its initial 14 before and
    // after the call.
    EXPECT_EQ(fresh.queryState(nullptr), 13);
    EXPECT_EQ(fresh.getStatus(), 14);
    // The transcript covers the whole test, so the connect in SetUp must not have sent anything
    // either.
    EXPECT_EQ(sim.transcript().fromHost(), "");
}

TEST_P(Zk, ConnectIdentifiesThePrinter) {
    settings(true, false, false);
    EXPECT_EQ(driver->connect(), 13);
    EXPECT_EQ(driver->identificationText(), "10");
    Fiscal7300 other(printer.get());
    // The ending is the same "10" that was accepted above, so the refusal must come from the front
    // of the identification. A second driver is used so that no text from the first connect is
    // left in it.
    sim.with([](devsim::SimState& s) { s.identification = "XX730010"; });
    EXPECT_EQ(other.connect(), 12);
    EXPECT_EQ(other.identificationText(), "");
}

TEST_P(Zk, VatTableAndTestMode) {
    // Three lines for seven rates: the missing ones are read as 0.
    device([](devsim::Zk7300Model& z) { z.vatLines = {"23", "19", "5"}; });
    EXPECT_EQ(driver->readVatRates(), (Fiscal7300::VatRates{23, 19, 5, 0, 0, 0, 0}));
    // Rates are kept within 0 to 99: 120 becomes 99 and -5 becomes 0. Text that is no number gives
    // 0, and leading zeros are accepted, so "007" is 7.
    device([](devsim::Zk7300Model& z) { z.vatLines = {"120", "-5", "x", "007"}; });
    EXPECT_EQ(driver->readVatRates(), (Fiscal7300::VatRates{99, 0, 0, 7, 0, 0, 0}));

    driver->writeVatRates({23, 19, 5, 0, 0, 0, 0});
    EXPECT_EQ(Fiscal7300::makeVatRatesCommand({23, 19, 5, 0, 0, 0, 0}),
              "\x1B+d" "23\r19\r5\r0\r0\r0\r0\r\x1B" "e");
    // Writing the rates returns no result, so the test waits until the simulator has stored the
    // command before comparing it.
    ASSERT_TRUE(chdutest::eventually([&] { return !model().vatCommand.empty(); }));
    EXPECT_EQ(model().vatCommand, Fiscal7300::makeVatRatesCommand({23, 19, 5, 0, 0, 0, 0}));

    EXPECT_FALSE(driver->isTestMode());
    driver->setTestMode(true);
    EXPECT_TRUE(driver->isTestMode());
    driver->setTestMode(false);
    EXPECT_FALSE(driver->isTestMode());
}

TEST_P(Zk, DeviceInformationFromTheText) {
    settings(false, false, false);
    // Two blocks, each ended by ETX. The first has a single line and is passed over; the text
    // returned below starts at the second.
    device([](devsim::Zk7300Model& z) { z.infoText = "ignored short\x03" + kInfoLines + "\x03"; });
    auto [info, ok, text] = driver->readDeviceInfo(true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.errCode, 1);
    EXPECT_EQ(info.uid, "RID-1");
    EXPECT_EQ(info.okp, "OKP-1");
    EXPECT_EQ(info.billNumber, "2501010001");
    EXPECT_EQ(info.billMonthNumber, "00012");
    EXPECT_DOUBLE_EQ(info.amount[0], 10.0);
    EXPECT_DOUBLE_EQ(info.amount[1], 5.0);
    EXPECT_DOUBLE_EQ(info.tax[0], 1.87);
    EXPECT_DOUBLE_EQ(info.tax[1], 0.80);
    EXPECT_EQ(info.infoText13, "0.00");
    EXPECT_EQ(info.date, "01.01.2025");
    EXPECT_EQ(info.time, "12:30");
    EXPECT_EQ(info.deviceKind, 2);
    // The text has no line for VAT rates; this value comes from the separate VAT table query.
    EXPECT_EQ(info.vatRate[0], 23);
    EXPECT_EQ(text, kInfoLines + "\x03");
    EXPECT_EQ(printer->getReadTimeout(), chdutest::kLinkReadMs);

    // Without force and without getInfo only the VAT table is asked for.
    sim.transcript().clear();
    // With nothing but the VAT table read, the result still counts as ok and the text is empty.
    auto plain = driver->readDeviceInfo(false);
    EXPECT_TRUE(std::get<1>(plain));
    EXPECT_EQ(std::get<2>(plain), "");
    EXPECT_EQ(sim.transcript().fromHost(), "\x1B!d\x1B" "e");
}

TEST(InfoText, LinesAndTheirFaults) {
    // In the second case substr(10) skips "1" and "RID-1" with their line ends, so "OKP-1" follows
    // the empty line and 15 lines are stored instead of 16.
    struct { std::string answer; int stored; int16_t code; std::string firstLine; } cases[] = {
        {"none\r\n" + kInfoLines, 16, 1, "1"},              // no number: -999, the next line is line 1
        {"1\r\n\r\n" + kInfoLines.substr(10), 15, 1, "1"},  // an empty line takes no index
        {"99999999999\r\n" + kInfoLines, 16, 1, "1"},       // beyond an int: skipped
    };
    for (auto& c : cases) {
        orvik::zk7300::be::FullInfo info;
        std::string text;
        int n = parseInfoText(c.answer, info, text);
        EXPECT_EQ(n, c.stored) << c.answer.substr(0, 12);
        EXPECT_EQ(info.errCode, c.code);
        // The text handed back starts at the first line accepted as a code, so the skipped lines
        // in front are gone from it too.
        EXPECT_EQ(text.substr(0, text.find('\r')), c.firstLine);
    }
}

TEST_P(Zk, DeviceInformationKeepsTheReadTimeoutOnEveryPath) {
    settings(false, true, false);
    // Eighteen lines: the first two go.
    device([](devsim::Zk7300Model& z) { z.infoText = "a\r\nb\r\n" + kInfoLines + "\x03"; });
    EXPECT_TRUE(std::get<1>(driver->readDeviceInfo(false)));
    EXPECT_EQ(printer->getReadTimeout(), chdutest::kLinkReadMs);
    // Too few lines, twice: not ok.
    device([](devsim::Zk7300Model& z) { z.infoText = kInfoLines.substr(0, 60) + "\x03"; });
    // Sixty characters hold eight whole lines and a ninth without its LF, well short of sixteen.
    EXPECT_FALSE(std::get<1>(driver->readDeviceInfo(false)));
    EXPECT_EQ(printer->getReadTimeout(), chdutest::kLinkReadMs);
    // No answer at all: both attempts time out (500 ms between them on the clock).
    device([](devsim::Zk7300Model& z) { z.infoText.clear(); });
    // Shortens the wait for each attempt, since the simulator now has no text to send and both
    // attempts run to their time limit.
    printer->getConfig()->infoTimeout = 100;
    auto before = clock.slept();
    auto [info, ok, text] = driver->readDeviceInfo(false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "");
    // A lower bound, so further sleeps on the same clock do not disturb the check for the pause
    // between the attempts.
    EXPECT_GE(clock.slept() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(printer->getReadTimeout(), chdutest::kLinkReadMs);
}

TEST_P(Zk, DeviceInformationFromJson) {
    settings(false, false, true);
    device([](devsim::Zk7300Model& z) {
        // Mixes the forms the reader must accept: numbers as strings, a bare number for the second
        // vatRate, and "1,19" with a decimal comma, which is expected as 1.19.
        z.infoJson = R"({"uid":"U-9","okp":"K-9","billNumber":"B-9","billMonthNumber":"00042","invoiceAmount":"2.50",)"
                     R"("vat":[{"amount":"12.30","tax":"2.30","vatRate":"23"},{"amount":"1,19","tax":"0.19","vatRate":19}]})";
    });
    auto [info, ok, text] = driver->readDeviceInfo(false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.uid, "U-9");
    EXPECT_EQ(info.okp, "K-9");
    EXPECT_EQ(info.billNumber, "B-9");
    EXPECT_EQ(info.billMonthNumber, "00042");
    EXPECT_DOUBLE_EQ(info.invoiceAmount, 2.5);
    EXPECT_DOUBLE_EQ(info.amount[0], 12.3);
    EXPECT_DOUBLE_EQ(info.amount[1], 1.19);
    EXPECT_DOUBLE_EQ(info.tax[1], 0.19);
    EXPECT_EQ(info.vatRate, (std::array<uint16_t, 7>{23, 19, 0, 0, 0, 0, 0})) << "rates past the groups are cleared";
    EXPECT_NE(info.infoJson.find("U-9"), std::string::npos);

    // The JSON breaks off after "tax":, so parsing fails. The amount that could still be read must
    // not survive into the result.
    device([](devsim::Zk7300Model& z) { z.infoJson = R"({"amount":"1.00","tax":)"; });
    auto broken = std::get<0>(driver->readDeviceInfo(false));
    EXPECT_EQ(broken.vatRate, (std::array<uint16_t, 7>{})) << "a failed JSON read clears the VAT tables";
    EXPECT_EQ(broken.amount, (std::array<double, 7>{}));
    EXPECT_EQ(printer->getReadTimeout(), chdutest::kLinkReadMs);
}

// Runs every Zk test once per transport and puts the transport's name in the test name. The
// InfoText test needs no printer and runs once.
INSTANTIATE_TEST_SUITE_P(Transports, Zk, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return std::string(chdutest::name(info.param)); });
