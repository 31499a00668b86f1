// The answers of the POS's query codes on the device simulator's CHDU line: every
// ESC ! letter, the single-letter codes with their device reads and copies, the
// sales summary and bill report from a seeded receipt database, and the status
// exchange files each command code writes.
#include "SimModelFixture.h"
#include "ekasa/BillId.h"
#include "foundation/Base64.h"
#include "foundation/Certificates.h"
#include "foundation/CodePage.h"
#include "summaries/SummaryFixture.h"

#include <array>
#include <fstream>
#include <sstream>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

const std::string kNak("\x15", 1);
const std::string kAck("\x06", 1);

be::EscSequences code(const std::string& text) { return be::EscSequences(text); }

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The simulator's key of a stored document (BO) for a receipt id.
std::string documentKey(const EKasa::BillId& id) {
    char text[40];
    std::strftime(text, sizeof text, "%Y%m%d%H%M", &id.brokenDown);
    char number[16];
    std::snprintf(number, sizeof number, "%06d", static_cast<int>(id.number % 1000000));
    return std::string("BO:") + text + number;
}

// A stored document as the CHDU keeps it: two 16-bit part lengths, then the text.
std::string storedDocument(const std::string& text) { return std::string(4, '\0') + text; }

}  // namespace

class SpecialCommands : public SimModelTest {
protected:
    SpecialCommands() {
        configure([](AppConfig& c) { c.vatRates = {23, 19, 5, 10, 0, 0, 0}; });
        fillChdu();
        sim.with([](devsim::SimState& s) {
            s.chdu.records["UT"] = "Hlavi\x9Fka";  // CP852
            s.chdu.offline.assign(12, "202401311200000001");
        });
    }
    // The model with its summaries in a database of the test's clock.
    std::unique_ptr<OrvikModel> makeModel() {
        ModelServices services;
        services.createSummaryService = [this]() -> std::unique_ptr<ISummaryService> {
            ReceiptDatabase::Options o;
            o.clock = &salesClock;
            return std::make_unique<SummaryService>((dir / "sales.db").string(), 40, o);
        };
        return makeOnSimulator(std::move(services));
    }
    // Three open receipts of 14 December 2026: VAT 23 %, VAT 19 % with packaging
    // sold and a rounding down, an invoice payment with its rounding.
    void seedSales(OrvikModel& model) {
        const std::vector<sumtest::FixtureReceipt> rows = {
            {"26121400001", 'b', 1, 14, 12, 8, 1, 12.30, sumtest::vatBlock(2.30, 10.00), 0, 0, false, "TX-1", false,
             {{"1NNN", 12.30, 23}}, {{1, 12.30f}}},
            {"26121400002", 'b', 1, 14, 12, 8, 2, 5.98, sumtest::vatBlock(0, 0, 0.80, 4.20, 0.98), 0, -0.02, false,
             "TX-2", false, {{"2NNN", 5.00, 19}, {"7NNN", 1.00, 0}, {"6ANC", -0.02, 0}}, {{1, 5.98f}}},
            {"26121400003", 'B', 1, 14, 12, 8, 3, 100.03, sumtest::vatBlock(0, 0), 0.03, 0, true, "TX-3", false,
             {{"3NNN", 100.00, 0}, {"3NNC", 0.03, 0}}, {{2, 100.03f}}},
        };
        for (const auto& f : rows) {
            salesClock.setNow(testsupport::localInstant(2026, f.month, f.day, f.hour, f.minute));
            model.summaryService()->insertReceipt("CHDU-1", true, sumtest::recordOf(f), 23, 19, 5, 20, 10, 0,
                                                 f.transactionId);
        }
    }
    // The answer to a command bill asked while the bill is held (the user
    // interface's start comes after the bill is loaded).
    std::string answerDuringBill(OrvikModel& model, const std::string& billText) {
        std::string answer;
        ui.onStart = [&] { answer = model.specialCommand(code(billText.substr(0, 2)), "so far"); };
        model.setReady(true);
        const int before = ui.ends;
        EXPECT_TRUE(model.onBillText(billText));
        EXPECT_TRUE(pumpUntil([&] { return ui.ends == before + 1 && !model.isProcessing(); }));
        ui.onStart = nullptr;
        return answer;
    }

    ManualClock salesClock;
};

// ESC ! I tells the bill result info.json holds. Before any of this run, the one a
// previous run left there, read back (the start-up device read writes none over it);
// a file that is no bill result of this program (not a regular file, too large, not a
// JSON object with an error code) is not told, and the device information is.
// Once this run writes a result, that one. Its VAT rates are always those in force
// (the configuration's, as ESC ! d tells them), whatever the document was written with:
// a rate switch or a settings change since is what the next receipt is sold at.
TEST_F(SpecialCommands, TheResultQueryTellsWhatInfoJsonHolds) {
    const std::string previous =
        "{\"VO\":\"0.00\",\"billAmount\":\"12.30\",\"billMonthNumber\":17,\"billNumber\":26121700017,"
        "\"billType\":\"PD\",\"date\":\"2026-12-17\",\"errCode\":1,\"invoiceAmount\":\"0.00\",\"okp\":\"OKP\","
        "\"printed\":false,\"qrId\":\"\",\"round\":\"0.00\",\"time\":\"09:15\",\"uid\":\"O-8-TEST\",\"vats\":[]}";
    // A receipt's result written while other rates were in force (slot 3 at 0 %, before
    // a switch; a uid that names the member inside a string). Its amounts stay as written.
    auto withRates = [](const std::array<int, 7>& rates) {
        std::string vats;
        for (std::size_t i = 0; i < rates.size(); ++i)
            vats += std::string(i ? "," : "") + "{\"amount\":\"" + (i == 2 ? "1.05" : "0.00") +
                    "\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":" + std::to_string(rates[i]) + "}";
        return "{\"VO\":\"0.00\",\"billAmount\":\"1.05\",\"billMonthNumber\":18,\"billNumber\":26121700018,"
               "\"billType\":\"PD\",\"date\":\"2026-12-17\",\"errCode\":1,\"invoiceAmount\":\"0.00\","
               "\"okp\":\"OKP\",\"qrId\":\"\",\"round\":\"0.00\",\"time\":\"09:16\",\"uid\":\"\\\"vatRate\\\":7\","
               "\"vats\":[" + vats + "]}";
    };
    const std::string keptRates = withRates({20, 10, 0, 0, 0, 0, 0});
    // The kept amounts with the configured rates (23, 19, 5, 10, 0, 0, 0).
    const std::string ratesInForce = withRates({23, 19, 5, 10, 0, 0, 0});
    const auto info = dir / "info.json";
    auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    struct Row {
        const char* name;
        std::function<void()> lay;
        std::string told;  // empty: the device information
    };
    const Row rows[] = {
        {"a previous run's result", [&] { write(info, previous); }, previous},
        {"a previous run's result with the rates then in force", [&] { write(info, keptRates); }, ratesInForce},
        {"not JSON", [&] { write(info, "1\r\nOFFLINE\r\n"); }, ""},
        {"no error code", [&] { write(info, "{\"uid\":\"O-8-TEST\"}"); }, ""},
        {"broken JSON", [&] { write(info, previous.substr(0, 40)); }, ""},
        {"larger than a result", [&] { write(info, previous + std::string(70000, ' ')); }, ""},
        {"a link to a result",
         [&] {
             write(dir / "elsewhere.json", previous);
             std::filesystem::create_symlink(dir / "elsewhere.json", info);
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(info);
        row.lay();
        auto model = makeModel();
        const std::string answer = model->specialCommand(code("\x1B!I"), "");
        EXPECT_EQ(answer, row.told.empty() ? model->billResultJson() : row.told);
    }

    // A result of this run replaces what was read back.
    std::filesystem::remove(info);
    write(info, previous);
    auto model = makeModel();
    ASSERT_EQ(model->specialCommand(code("\x1B!I"), ""), previous);
    model->answerStatusRequest(code("\x1BI"), "INFO TEXT");
    EXPECT_NE(fileText(info), previous);
    EXPECT_EQ(model->specialCommand(code("\x1B!I"), ""), fileText(info));

    // A rate changed in the settings is told at once, as ESC ! d tells it; the rest of
    // the document is still the result info.json holds.
    const std::string written = fileText(info);
    ASSERT_NE(written.find("\"vatRate\":19"), std::string::npos);
    configure([](AppConfig& c) { c.vatRates[1] = 21; });
    const std::string told = model->specialCommand(code("\x1B!I"), "");
    EXPECT_EQ(model->specialCommand(code("\x1B!d"), ""), "23\r\n21\r\n05\r\n00\r\n00\r\n10\r\n00\r\n");
    std::string expected = written;
    expected.replace(expected.find("\"vatRate\":19"), 12, "\"vatRate\":21");
    EXPECT_EQ(told, expected);
    EXPECT_EQ(fileText(info), written) << "the query writes nothing";
}

TEST_F(SpecialCommands, EveryQueryLetter) {
    auto model = makeModel();
    const auto& f = ekasatest::fixtures();
    const std::string keyStore = testsupport::base64Of(f.p12Modern);
    std::string authWithoutStore = authXml;
    const std::size_t data = authWithoutStore.find("<ns2:Data>");
    authWithoutStore.erase(data, authWithoutStore.find("</ns2:Data>") + 11 - data);
    Pkcs12Identity store(reinterpret_cast<const uint8_t*>(f.p12Modern.data()), static_cast<int32_t>(f.p12Modern.size()),
                         ekasatest::kP12Password);
    const std::time_t end = certificateNotAfter(store);
    char endDate[16];
    std::tm local{};
    ::localtime_r(&end, &local);
    std::strftime(endDate, sizeof endDate, "%Y%m%d", &local);

    struct Case {
        char letter;
        std::string expected;
    };
    const Case cases[] = {
        {'C', "NOT SUPPORTED"},
        {'D', ekasatest::kCashRegisterCode},
        {'I', model->billResultJson()},
        {'O', "00012"},
        {'T', "0"},
        {'a', authWithoutStore},
        {'c', endDate},
        {'d', "23\r\n19\r\n05\r\n00\r\n00\r\n10\r\n00\r\n"},
        {'h', "Hlavi\xE8ka"},
        {'i', identityXml},
        {'s', model->deviceStatusJson()},
        {'v', "3300"},
        {'x', "so far"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model->specialCommand(code(std::string("\x1B!") + c.letter), "so far"), c.expected)
            << "ESC ! " << c.letter;

    // The authentication text leaves without the key store and nothing else changed.
    const std::string ua = model->specialCommand(code("\x1B!a"), "");
    EXPECT_EQ(ua.find(keyStore.substr(0, 40)), std::string::npos);
    EXPECT_NE(ua.find("<ns2:CertificateAlias>"), std::string::npos);

    configure([](AppConfig& c) { c.printer.test = true; });
    EXPECT_EQ(model->specialCommand(code("\x1B!T"), ""), "1");
    // ESC ! alone names no letter: the answer so far.
    EXPECT_EQ(model->specialCommand(code("\x1B!"), "so far"), "so far");

    const std::string status = model->specialCommand(code("\x1B!p"), "");
    EXPECT_EQ(status.rfind("{\"name\": \"realTimeStatus\", \"printerBusy\": false,\"dayOpen\":false,\"dateTime:\":\"", 0),
              0u)
        << status;
    // The CHDU's one state byte: nothing else of the printer's status arrived.
    EXPECT_NE(status.find("\"readTimeout\":true,\"printerStatus\":{\"drawerPin\":0,\"online\":false"),
              std::string::npos)
        << status;
}

TEST_F(SpecialCommands, QueriesWhoseChduTextIsEmptyAnswerEmpty) {
    sim.with([](devsim::SimState& s) { s.chdu.records.clear(); });
    auto model = makeModel();
    for (char letter : {'D', 'a', 'h', 'i', 'c'})
        EXPECT_EQ(model->specialCommand(code(std::string("\x1B!") + letter), "so far"), "") << letter;
}

TEST_F(SpecialCommands, SingleLetterCodes) {
    auto model = makeModel();
    EXPECT_EQ(model->specialCommand(code("\x1BI"), ""), model->getPrinterInfo(true, false, "").toText());
    EXPECT_EQ(model->specialCommand(code("\x1Bg"), "x"), "ZT7300WS LOG\r\n");
    EXPECT_EQ(model->specialCommand(code("\x1BL"), "x"), "\x01");
    EXPECT_EQ(model->specialCommand(code("\x1Bi"), "x"), "ZT630030");
    EXPECT_EQ(model->specialCommand(code("\x1B\x11"), "x"), std::string("FS\x00\x01\xAA", 5));
    sim.with([](devsim::SimState& s) { s.chdu.state = '1'; });
    EXPECT_EQ(model->specialCommand(code("\x1B\x11"), "x"), std::string("FS\x10\x01\xAA", 5));
    sim.with([](devsim::SimState& s) { s.chdu.state = '0'; });
    // A code that is no query keeps the answer so far.
    EXPECT_EQ(model->specialCommand(code("\x1B" "b"), "so far"), "so far");
}

TEST_F(SpecialCommands, CopiesAndDocumentsOfTheLastReceipt) {
    auto model = makeModel();
    const std::string last = model->getPrinterInfo(true, false, "").billNumber;
    const std::string key = documentKey(EKasa::BillId::fromTexts(last, "\x1B" "c"));
    // Not stored: the copy is refused with NAK after the answer so far; the document
    // read answers the driver's NAK.
    EXPECT_EQ(model->specialCommand(code("\x1B" "c"), "so far"), "so far" + kNak);
    EXPECT_EQ(model->specialCommand(code("\x1BQ"), "so far"), kNak);

    sim.with([&](devsim::SimState& s) { s.chdu.records[key] = storedDocument("Blo\x9F" "ek 1"); });
    std::size_t printed = 0;
    sim.with([&](devsim::SimState& s) { printed = s.chdu.printed.size(); });
    EXPECT_EQ(model->specialCommand(code("\x1B" "c"), "so far"), "so far" + kAck);
    sim.with([&](devsim::SimState& s) {
        ASSERT_EQ(s.chdu.printed.size(), printed + 1);
        EXPECT_NE(s.chdu.printed.back().find("ek 1"), std::string::npos);
    });
    EXPECT_EQ(model->specialCommand(code("\x1BQ"), "so far"), "Blo\xE8" "ek 1");
}

TEST_F(SpecialCommands, CopiesAndRecordsOfTheReceiptTheBillNames) {
    auto model = makeModel();
    sim.with([](devsim::SimState& s) {
        s.chdu.records["BO:202401310000000042"] = storedDocument("Doklad \x9F" "42");
        s.chdu.records["IU"] = "RECORD-42";
    });
    EXPECT_EQ(answerDuringBill(*model, "\x1BQ"), kNak) << "the last receipt 240131000123 is not stored";
    EXPECT_EQ(answerDuringBill(*model, "\x1Bq24013100042\r\n\x1B" "e"), "Doklad \xE8" "42");
    EXPECT_EQ(answerDuringBill(*model, "\x1B" "C24013100042\r\n\x1B" "e"), "so far" + kAck);
    EXPECT_EQ(answerDuringBill(*model, "\x1B" "C24013100043\r\n\x1B" "e"), "so far" + kNak);
    EXPECT_EQ(answerDuringBill(*model, "\x1BU24013100042\r\n\x1B" "e"), "RECORD-42");
}

TEST_F(SpecialCommands, SalesSummaryAndBillReportFromTheDatabase) {
    auto model = makeModel();
    seedSales(*model);
    // The rate-0 row is the VAT-free sales less the packaging sold (0.98 - 1.00); the
    // 'b' row shows its amount without the receipt rounding.
    EXPECT_EQ(model->specialCommand(code("\x1B!R"), ""),
              "{\"dailyCloseNumber\":1,"
              "\"dailySales\":[{\"RND\":\"0.03\",\"amount\":\"100.00\",\"count\":1,\"receiptType\":\"B\"},"
              "{\"RND\":\"-0.02\",\"amount\":\"18.30\",\"count\":2,\"receiptType\":\"b\"}],"
              "\"dailySums\":{\"VO\":\"1.00\",\"billAmount\":\"18.26\",\"dayAmount\":\"118.29\","
              "\"invoiceAmount\":\"100.03\",\"round\":\"0.01\",\"tax\":\"3.10\",\"vatBase\":\"14.20\","
              "\"vatFree\":\"-0.02\"},"
              "\"dateFrom\":\"2026-12-14T08:01:00\",\"dateTo\":\"2026-12-14T08:03:00\",\"name\":\"dailyReport\","
              "\"negativeItems\":{\"amount\":\"-0.02\",\"count\":1,\"items\":[{\"amount\":\"-0.02\",\"count\":1,"
              "\"doc\":\"Zaokruhlenie\",\"type\":\"RND\"}]},"
              "\"payments\":[{\"amount\":\"18.28\",\"type\":1},{\"amount\":\"100.03\",\"type\":2}],"
              "\"specialRegulations\":[{\"amount\":\"0.01\",\"type\":\"RND\"},{\"amount\":\"1.00\",\"type\":\"VO\"}],"
              "\"vats\":[{\"amount\":\"-0.02\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
              "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":5},"
              "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":10},"
              "{\"amount\":\"5.00\",\"tax\":\"0.80\",\"vatBase\":\"4.20\",\"vatRate\":19},"
              "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":20},"
              "{\"amount\":\"12.30\",\"tax\":\"2.30\",\"vatBase\":\"10.00\",\"vatRate\":23}]}");
    // One receipt: only its own VAT, payments and items.
    EXPECT_EQ(model->specialCommand(code("\x1B!r"), "26121400002"),
              "{\"VO\":\"1.00\",\"billAmount\":\"5.98\",\"billMonthNumber\":2,\"billNumber\":26121400002,"
              "\"billType\":\"PD\",\"dateCreate\":\"2026-12-14T08:02:00\",\"dateRegister\":\"2026-12-14T08:02:00\","
              "\"email\":\"\",\"invoiceAmount\":\"0.00\",\"name\":\"billReport\","
              "\"negativeItems\":{\"amount\":\"-0.02\",\"count\":1,\"items\":[{\"amount\":\"-0.02\",\"count\":1,"
              "\"doc\":\"Zaokruhlenie\",\"type\":\"RND\"}]},"
              "\"okp\":\"OKP-26121400002\",\"payments\":[{\"amount\":\"5.98\",\"type\":1}],\"receiptId\":\"TX-2\","
              "\"round\":\"-0.02\","
              "\"specialRegulations\":[{\"amount\":\"-0.02\",\"type\":\"RND\"},{\"amount\":\"1.00\",\"type\":\"VO\"}],"
              "\"uid\":\"O-26121400002\","
              "\"vats\":[{\"amount\":\"-0.02\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
              "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":5},"
              "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":10},"
              "{\"amount\":\"5.00\",\"tax\":\"0.80\",\"vatBase\":\"4.20\",\"vatRate\":19},"
              "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":20},"
              "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":23}],\"version\":\"1.0.0\"}");
    const std::string byTransaction = model->specialCommand(code("\x1B!n"), "TX-3");
    EXPECT_NE(byTransaction.find("\"billNumber\":26121400003,\"billType\":\"PUF\""), std::string::npos)
        << byTransaction;
    EXPECT_EQ(model->specialCommand(code("\x1B!r"), "26121499999"), kNak);
    EXPECT_NE(model->getRealTimeStatus().find("\"dayOpen\":true,"), std::string::npos);
    EXPECT_EQ(model->specialCommand(code("\x1B!n"), "TX-404"), kNak);
}

TEST_F(ModelTest, StatusFilesOfEachCommandCode) {
    auto model = makeWithPrinter();
    const std::filesystem::path fmSts = dir / "Fm_sts.bin", info = dir / "info.txt";
    struct Case {
        std::string code, answer;
        std::filesystem::path file;  // empty: nothing written
        std::string content;
    };
    const Case cases[] = {
        {"\x1B\x11", std::string("FS\x00\x01\xAA", 5), info, "9999\r\n1"},
        {"\x1B\x11", std::string("FS\x10\x01\xAA", 5), info, "9999\r\n4097"},
        {"\x1B\x12", std::string("xx\x01\x02x", 5), info, "9999\r\n258"},
        {"\x1B\x12", "xxx", info, "9999\r\n0"},
        {"\x1B!s", "{\"a\":1}", fmSts, "{\"a\":1}"},
        {"\x1B!r", "", fmSts, "\x06"},
        {"\x1BQ", "doc", fmSts, "doc"},
        {"\x1Bq", "doc", fmSts, "doc"},
        {"\x1BU", "rec", fmSts, "rec"},
        {"\x1B" "c", "\x06", fmSts, "\x06"},
        {"\x1B" "C", "\x15", fmSts, "\x15"},
        {"\x1B" "d", "", fmSts, "\x06"},
        {"\x1Bx", "x", fmSts, "x"},
        {"\x1Bm", "m", fmSts, "m"},
        {"\x1BXS", "xs", fmSts, "xs"},
        {"\x1BXD", "xd", fmSts, "xd"},
        {"\x1B+T1", "\x06", fmSts, "\x06"},
        {"\x1BS", "s", fmSts, "s"},
        {"\x1BL", "\x01", fmSts, "\x01"},
        {"\x1Bg", "ZT7300WS LOG\r\n", fmSts, "ZT7300WS LOG\r\n"},
        {"\x1Bi", "ZT630030", info, "ZT630030"},
        {"\x1BI", "INFO TEXT", info, "INFO TEXT"},
        {"\x1B" "b", "receipt", {}, {}},
        {"\x1BXX", "other", {}, {}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(fmSts);
        std::filesystem::remove(info);
        std::filesystem::remove(dir / "info.json");
        model->answerStatusRequest(code(c.code), c.answer);
        if (c.file.empty()) {
            EXPECT_FALSE(std::filesystem::exists(fmSts) || std::filesystem::exists(info)) << testing::PrintToString(c.code);
            continue;
        }
        EXPECT_EQ(fileText(c.file), c.content) << testing::PrintToString(c.code);
    }
    // ESC I also writes the two JSON files from the device information.
    model->answerStatusRequest(code("\x1BI"), "INFO TEXT");
    EXPECT_EQ(fileText(dir / "info.json"), model->billResultJson());
    EXPECT_TRUE(std::filesystem::exists(dir / "chduInfo.json"));
}

TEST_F(ModelTest, WithoutAChduThereIsNoSummaryAndNoBillReport) {
    auto model = makeWithPrinter();  // the fiscal printer's line
    EXPECT_EQ(model->summaryJson(), "");
    EXPECT_EQ(model->billReportJson("26121400001", SummaryKind::ByUniqueNumber), kNak);
    auto none = make();
    EXPECT_EQ(none->summaryJson(), "");
    EXPECT_EQ(none->billReportJson("TX-1", SummaryKind::ByTransactionId), kNak);
}
