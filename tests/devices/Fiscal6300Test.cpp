// The 6300 fiscal driver against the simulated printer with its CHDU and secure store
// over TCP and a pty: state, session, drawer, the last-receipt record, stored
// documents and copies.
#include "devices/Fiscal6300.h"
#include "devices/StoredRequest.h"
#include "devices/support/Printers.h"
#include "devices/support/StoredXml.h"
#include "devices/support/TestClock.h"
#include "devsim/SimControl.h"

#include "config/Configuration.h"
#include "ekasa/Identifiers.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300;
using namespace orvik::zk7300::dal;
using chdutest::Transport;

namespace {

std::string be16(std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string doc(std::size_t l1, std::size_t l2, const std::string& text) { return be16(l1) + be16(l2) + text; }

// The record key of a stored document of 2024-01-31 (no time) number n.
std::string key(const char* cmd, int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s:202401310000%06d", cmd, n);
    return buf;
}

EKasa::BillId docId(int n) { return EKasa::BillId::fromReceiptNumber("240131" + std::string(6 - std::to_string(n).size(), '0') + std::to_string(n)); }

struct Six : ::testing::TestWithParam<Transport> {
    chdutest::ScaledClock clock{20};
    chdutest::RecordingUi ui;
    devsim::Simulator sim{devsim::Line::Chdu, 1000};
    std::unique_ptr<IPrinter> printer;
    Fiscal6300* driver = nullptr;

    void SetUp() override {
        ConfigLocator::reset();
        IPrinter::chduSettings().setStoreKeyPin({});  // every simulator has a store key of its own
        ConfigLocator::update([](AppConfig& c) { c.vatRates = {23, 19, 0, 5, 0, 0, 0}; });
        printer = chdutest::makeLink(GetParam(), sim, &clock, chdutest::kLinkReadMs);
        printer->getConfig()->init = "0x1B,0x74,0x12,0x0D";
        auto d = std::make_unique<Fiscal6300>(printer.get());
        driver = d.get();
        printer->setFiscal(std::move(d));
        ASSERT_EQ(printer->getPrinterType(true), 1);
    }
    void TearDown() override {
        printer.reset();
        ConfigLocator::reset();
    }
    void chdu(const std::function<void(devsim::ChduModel&)>& f) {
        sim.with([&](devsim::SimState& s) { f(s.chdu); });
    }
    std::vector<std::string> printed() {
        std::vector<std::string> p;
        chdu([&](devsim::ChduModel& c) { p = c.printed; });
        return p;
    }
};

}  // namespace

TEST_P(Six, StateSessionAndInitialisation) {
    short flags = 0;
    EXPECT_EQ(driver->queryState(&flags), 13);
    EXPECT_EQ(flags, 0x0001);
    chdu([](devsim::ChduModel& c) { c.state = '1'; });
    EXPECT_EQ(driver->queryState(&flags), 6);
    EXPECT_EQ(flags, 0x1001);
    EXPECT_EQ(driver->connect(), 6);
    chdu([](devsim::ChduModel& c) { c.state = '0'; });
    EXPECT_EQ(driver->connect(), 13);
    ASSERT_TRUE(printer->getChdu().secureChannel().isOpen());
    driver->initialize();
    EXPECT_EQ(printed().back(), "\r\x1Bt\x12\r");
    EXPECT_EQ(driver->identificationText(), "20");

    driver->openDrawer(1, "");
    EXPECT_EQ(printed().back(), "\x1Bp1\x14\x96");
    driver->openDrawer(4, "\x01\x02");
    EXPECT_EQ(printed().back(), "\x01\x02");
    // A kind from the settings without a sequence: the system's error, nothing sent.
    auto count = printed().size();
    for (auto [kind, sequence] : {std::pair{4, ""}, std::pair{5, "x"}, std::pair{-1, ""}}) {
        try {
            driver->openDrawer(kind, sequence);
            ADD_FAILURE() << "kind " << kind;
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), FiscalError::NoDrawerSequence) << kind;
            EXPECT_NE(std::string(e.what()).find(std::to_string(kind)), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(printed().size(), count);
    // The CHDU refuses the pulse: a drawer that did not open is an error, not a success.
    devsim::nakCommand(sim, "BT", 1, "EN");
    try {
        driver->openDrawer(1, "");
        ADD_FAILURE() << "a refused drawer pulse was taken for an opened drawer";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), CHDU::ErrorCode::NotPrinted) << e.what();
        EXPECT_NE(std::string(e.what()).find(utf8ToCp1250("zásuvka sa neotvorila")), std::string::npos) << e.what();
    }
    EXPECT_EQ(printed().size(), count);
}

TEST_P(Six, StoredDocumentsAndCopies) {
    const std::string parts = std::string(5, 'A') + "xxxx" + "BBBB";
    chdu([&](devsim::ChduModel& c) {
        c.records[key("BO", 1)] = doc(5, 9, parts);
        c.records[key("BO", 2)] = doc(0, 9, std::string("whole\0\0", 7));
        c.records[key("BN", 3)] = doc(5, 9, std::string(5, 'A') + "xxxx" + "BB" + std::string(6, '\0') + "tail");
        c.records[key("BO", 4)] = doc(7, 7, std::string(3, '\0'));
        c.records[key("BO", 5)] = doc(7, 3, "short");  // within the record, but past its text
        c.records["IU"] = "record";
    });
    EXPECT_EQ(driver->readChduDocument(docId(1)), "AAAAABBBB");
    EXPECT_EQ(driver->readChduDocument(docId(2)), "whole");
    EXPECT_EQ(driver->readChduDocument(docId(3)), std::string(5, 'A') + "BB" + std::string(6, '\0') + "tail")
        << "BO unknown: BN is read";
    EXPECT_EQ(driver->readChduDocument(docId(4)), "");
    EXPECT_EQ(driver->readChduDocument(docId(9)), "\x15");
    try {
        driver->readChduDocument(docId(5));
        ADD_FAILURE() << "a header pointing outside the data";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1266);
    }
    EXPECT_EQ(driver->readChduRecord(docId(1)), "record");

    const std::string banner = copyBanner();
    EXPECT_EQ(banner.size(), 40 + 44 + 40 + 2u);
    EXPECT_TRUE(driver->printReceiptCopy(docId(1)));
    EXPECT_EQ(printed().back(), banner + "AAAAA") << "no run of six NULs: only the first part";
    EXPECT_TRUE(driver->printReceiptCopy(docId(3)));
    EXPECT_EQ(printed().back(), banner + "AAAAABB" + std::string(1, '\0'));
    EXPECT_TRUE(driver->printReceiptCopy(docId(2)));
    EXPECT_EQ(printed().back(), banner + std::string("whole\0\0", 7));
    EXPECT_FALSE(driver->printReceiptCopy(docId(9)));

    chdu([&](devsim::ChduModel& c) { c.lastReceipt = "240131000001"; });
    EXPECT_TRUE(driver->printLastCopy());
    EXPECT_EQ(printed().back(), banner + "AAAAA");
}

// The simulator keeps what the CHDU printed with a receipt number as the device does:
// a receipt printed online is read back under BO, one printed offline under BN (after
// BO misses), whatever the time of day; a print without a number (a copy, set-up
// bytes) is no document.
TEST_P(Six, PrintedReceiptsAreReadBackForTheirCopies) {
    ASSERT_EQ(driver->connect(), 13);
    auto print = [&](const char* command, uint32_t number, const std::string& text) {
        std::tm at{};
        at.tm_year = 124, at.tm_mon = 0, at.tm_mday = 31, at.tm_hour = 10, at.tm_min = 15;
        auto r = CHDU::makeRequest(text);
        r->setWrite().setNumber(number).setCommand(command).setDateTime(at);
        ASSERT_TRUE(printer->getChdu().exchange(r->build(), 1).isAck()) << command;
    };
    print("BT", 7, "online 7");
    print("BN", 8, "offline 8");
    print("BT", 0, "set-up");
    EXPECT_EQ(driver->readChduDocument(docId(7)), "online 7");
    EXPECT_EQ(driver->readChduDocument(docId(8)), "offline 8");
    EXPECT_EQ(driver->readChduDocument(docId(0)), "\x15");
    ASSERT_TRUE(driver->printReceiptCopy(docId(8)));
    EXPECT_EQ(printed().back(), copyBanner() + "offline 8");
}

// The copy goes to the CHDU dated by the printer's clock (the scaled test clock
// runs from 1 January 2025, 13:00 local time), not by the machine's.
TEST_P(Six, CopyIsDatedByTheClock) {
    chdu([&](devsim::ChduModel& c) { c.records[key("BO", 1)] = doc(0, 0, "text"); });
    ASSERT_EQ(driver->connect(), 13);
    sim.transcript().clear();
    ASSERT_TRUE(driver->printReceiptCopy(docId(1)));
    const std::string sent = sim.transcript().fromHost();
    const std::size_t at = sent.find("\x1B#WBT");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(sent.substr(at + 5, 4), std::string("\x20\x25\x01\x01", 4));
}

TEST_P(Six, CopyRefusedByTheChduIsNoSuccess) {
    chdu([&](devsim::ChduModel& c) { c.records[key("BO", 1)] = doc(0, 0, "text"); });
    ASSERT_EQ(driver->connect(), 13);  // the session is open: no frames of its own below
    auto before = printed().size();
    // The document read passes, the copy's print data are refused.
    sim.with([](devsim::SimState& s) { s.faults.naks = {"", "Ed"}; });
    EXPECT_FALSE(driver->printReceiptCopy(docId(1)));
    EXPECT_EQ(printed().size(), before);
}

TEST_P(Six, LastReceiptRecordFromProcessedBills) {
    // Answers without the service's certificate are accepted in test mode.
    ConfigLocator::update([](AppConfig& c) { c.eet.test = true; });
    const std::string declaration = "<?xml version=\"1.0\"?>";
    const std::string locationAnswer =
        declaration + "<soap:Envelope xmlns:soap=\"s\" xmlns:ekasa=\"e\"><soap:Body>"
                      "<ekasa:RegisterLocationResponse/></soap:Body></soap:Envelope>";
    // A bill as the model holds it after the registration: the request and the answer
    // envelopes, the receipt record, the document number and the seller's VAT mark.
    auto bill = [&](const std::string& answer, bool location, bool withData) {
        be::Bill b = extractReceipt((location ? chdutest::locationXml() : chdutest::requestXml()) + answer,
                                    "250101000017");
        EXPECT_TRUE(b.request);
        if (!withData) b.receiptData.reset();
        b.vatPayer = true;
        return b;
    };
    struct { const char* name; be::Bill bill; int16_t code; std::string uid, okp, number; } cases[] = {
        {"refused", bill(declaration + EKasa::faultText(-105, "zamietnute"), false, true), -105, "NONE", "NONE",
         "00000000000"},
        {"location", bill(locationAnswer, true, false), 1, "GPS", "NONE", "00000000000"},
        {"kept offline", bill(declaration + EKasa::faultText(200, "timeout"), false, false), 1, "OFFLINE", chdutest::kOkp,
         "250101000017"},
        {"registered", bill(chdutest::answerXml("O-REG"), false, true), 1, "O-REG", chdutest::kOkp, "250101000017"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.bill.paragonMark(), true) << c.name;
        driver->printReceipt(c.bill);
        const auto& info = driver->lastReceipt();
        EXPECT_EQ(info.errCode, c.code) << c.name;
        EXPECT_EQ(info.uid, c.uid) << c.name;
        EXPECT_EQ(info.okp, c.okp) << c.name;
        EXPECT_EQ(info.billNumber, c.number) << c.name;
    }
    const auto& info = driver->lastReceipt();
    EXPECT_EQ(info.billType, "PD");
    EXPECT_DOUBLE_EQ(info.amount[0], 12.30);
    EXPECT_DOUBLE_EQ(info.tax[0], 2.30);
    EXPECT_EQ(info.vatRate[0], 23);
    EXPECT_EQ(info.date, "01.01.2025");
    EXPECT_EQ(info.time, "10:05");
    EXPECT_EQ(info.billMonthNumber, "00017");

    be::Bill command = commandBill("\x1B!X");
    EXPECT_EQ(driver->printReceipt(command), "");
    EXPECT_EQ(driver->lastReceipt().uid, "O-REG") << "a command leaves the record";
}

TEST_P(Six, DeviceInformationRebuiltFromTheChdu) {
    const std::string exchange = chdutest::requestXml() + chdutest::answerXml("O-7A8B");
    chdu([&](devsim::ChduModel& c) {
        c.lastReceipt = "24013100123";
        c.records[key("XO", 123)] = exchange;
    });
    auto [info, ok, text] = driver->readDeviceInfo(false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.uid, "O-7A8B");
    EXPECT_EQ(info.okp, chdutest::kOkp);
    EXPECT_EQ(info.billNumber, "24013100123");
    EXPECT_EQ(info.billMonthNumber, "00017");
    EXPECT_DOUBLE_EQ(info.amount[0], 12.30);
    EXPECT_EQ(info.deviceKind, 1);
    EXPECT_EQ(text, info.toText());
    int frames = 0;
    sim.with([&](devsim::SimState& s) { frames = s.frames; });
    EXPECT_EQ(std::get<0>(driver->readDeviceInfo(false)).uid, "O-7A8B");
    sim.with([&](devsim::SimState& s) { EXPECT_EQ(s.frames, frames) << "the second read is the cached record"; });
}

TEST_P(Six, DeviceInformationOfAnOfflineReceipt) {
    // Not under "XO": the receipt is found among the offline receipts, whose ids the
    // full list must carry.
    chdu([&](devsim::ChduModel& c) {
        c.lastReceipt = "24013100123";
        c.offline = {"202401311230000099", "202401311230000123"};
        c.records["XN:202401311230000123"] = chdutest::requestXml() + chdutest::answerXml("O-OFF");
    });
    auto [info, ok, text] = driver->readDeviceInfo(false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.uid, "O-OFF");
    EXPECT_EQ(info.billMonthNumber, "00017");

    // Nowhere at all: the defaults marked offline.
    Fiscal6300 other(printer.get());
    chdu([&](devsim::ChduModel& c) { c.offline.clear(); });
    auto [none, ok2, text2] = other.readDeviceInfo(false);
    EXPECT_TRUE(ok2);
    EXPECT_EQ(none.uid, "OFFLINE");
    EXPECT_EQ(none.billNumber, "24013100123");
    EXPECT_EQ(none.billMonthNumber, "00123");
}

// An online receipt's record is named by its minute (the request's; an earlier version
// named it by the service's processing time when later), which the last-receipt
// number does not carry: it is found from the time the program recorded for the
// receipt back over the five minutes before (the registration and the store ran
// before the sale was recorded, across midnight too), then after it and, the receipt
// being the CHDU's last one, over the rest of the day its number names (a service
// clock further ahead); "OFFLINE" is told only when no record holds it.
TEST_P(Six, DeviceInformationOfAnOnlineReceiptNamedByItsMinute) {
    struct Row {
        const char* name;
        const char* record;  // the CHDU's record name of the receipt ("" none)
        bool recorded;       // the program recorded the receipt as made at `made` (day, hour, minute)
        const char* uid;
        int made[3] = {31, 23, 20};
    };
    const Row rows[] = {
        {"the request's minute", "XO:202401312320000123", true, "O-7A8B"},
        {"processed a minute later", "XO:202401312321000123", true, "O-7A8B"},
        {"processed five minutes later", "XO:202401312325000123", true, "O-7A8B"},
        {"stored beside an error receipt", "Xw:202401312322000123", true, "O-7A8B"},
        {"the store ran into the next minute before the sale was recorded", "XO:202401312319000123", true, "O-7A8B"},
        {"the service's clock 420 s ahead", "XO:202401312327000123", true, "O-7A8B"},
        {"beside an error receipt, the service's clock 420 s ahead", "Xw:202401312327000123", true, "O-7A8B"},
        {"the service's clock at the day's last minute", "XO:202401312359000123", true, "O-7A8B"},
        {"two minutes before the sale's", "XO:202401312318000123", true, "O-7A8B"},
        {"five minutes before the sale's", "XO:202401312315000123", true, "O-7A8B"},
        {"six minutes before the sale's", "XO:202401312314000123", true, "OFFLINE"},
        {"made before midnight, the sale recorded after it", "XO:202401312359000123", true, "O-7A8B", {32, 0, 1}},
        {"on the next day", "XO:202402010001000123", true, "OFFLINE"},
        {"not recorded by the program", "XO:202401312320000123", false, "OFFLINE"},
        {"no record", "", true, "OFFLINE"},
    };
    for (const Row& row : rows) {
        chdu([&](devsim::ChduModel& c) {
            c.lastReceipt = "240131000123";
            c.offline.clear();
            c.records.clear();
            if (*row.record) c.records[row.record] = chdutest::requestXml() + chdutest::answerXml("O-7A8B");
        });
        Fiscal6300 reader(printer.get());
        std::vector<std::string> asked;
        reader.setReceiptTimes([&](const std::string& number) -> std::optional<std::tm> {
            asked.push_back(number);
            if (!row.recorded) return std::nullopt;
            std::tm made{};
            made.tm_year = 124;
            made.tm_mon = 0;
            made.tm_mday = row.made[0];
            made.tm_hour = row.made[1];
            made.tm_min = row.made[2];
            made.tm_sec = 40;
            timegm(&made);  // day 32 of January: 1 February
            return made;
        });
        auto [info, ok, text] = reader.readDeviceInfo(false);
        EXPECT_TRUE(ok) << row.name;
        EXPECT_EQ(info.uid, row.uid) << row.name;
        EXPECT_EQ(info.billNumber, "24013100123") << row.name;
        EXPECT_EQ(asked, std::vector<std::string>{"24013100123"}) << row.name;
        if (std::string(row.uid) != "OFFLINE") {
            EXPECT_EQ(info.okp, chdutest::kOkp) << row.name;
            EXPECT_DOUBLE_EQ(info.amount[0], 12.30) << row.name;
        }
    }
}

// The CHDU writes its last receipt with five digits or six: the same receipt is found
// (among the offline receipts too) and named as its bill named it.
TEST_P(Six, DeviceInformationWhicheverFormTheChduWritesTheNumberIn) {
    struct Row {
        const char* lastReceipt;
        bool offlineRecord;  // held under its offline record name, else nowhere
        const char* uid;
    };
    const Row rows[] = {
        {"24013100123", true, "O-OFF"},
        {"240131000123", true, "O-OFF"},
        {"24013100123", false, "OFFLINE"},
        {"240131000123", false, "OFFLINE"},
    };
    for (const Row& row : rows) {
        const std::string name = std::string(row.lastReceipt) + (row.offlineRecord ? " offline" : " nowhere");
        chdu([&](devsim::ChduModel& c) {
            c.lastReceipt = row.lastReceipt;
            c.offline = {"202401311230000012", "202401311230000123"};
            c.records.clear();
            if (row.offlineRecord)
                c.records["XN:202401311230000123"] = chdutest::requestXml() + chdutest::answerXml("O-OFF");
        });
        Fiscal6300 reader(printer.get());
        auto [info, ok, text] = reader.readDeviceInfo(false);
        EXPECT_TRUE(ok) << name;
        EXPECT_EQ(info.uid, row.uid) << name;
        EXPECT_EQ(info.billNumber, "24013100123") << name;
        EXPECT_EQ(info.billMonthNumber, row.offlineRecord ? "00017" : "00123") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, Six, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return std::string(chdutest::name(info.param)); });
