// Receipts on the CHDU line end to end, as the POS, the operator and the tax office see
// them: what reaches the eKasa service, what the CHDU stores and prints, the row in the
// sales database, and the exchange files the POS reads, byte for byte. The expected
// files are written out from the files' own rules and the simulator's known state;
// only what truly varies (the time of a receipt, the OKP) is taken from elsewhere.
#include "E2eFixture.h"
#include "support/ReadDatabase.h"


#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <tuple>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

// A cash sale: milk at the second VAT level (19 %), a book at the tax-free level, 6.22
// paid in cash; the cash rounding makes it 6.20 with a rounding item of -0.02.
const std::string kSale = "\x1B" "b^t\r\n"
                          "^DMlieko^k^Q1^k\x1B" "2NNN 1.22\r\n"
                          "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                          "\x1B" "k 6.22\r\n"
                          "\x1B" "P1 6.22\r\n"
                          "\x1B" "e";
const std::string kSecondSale = "\x1B" "b^t\r\n"
                                "^DChlieb^k^Q1^k\x1B" "2NNN 2.00\r\n"
                                "\x1B" "k 2.00\r\n"
                                "\x1B" "P1 2.00\r\n"
                                "\x1B" "e";

// The simulator's CHDU as the fixture starts it: its serial number bytes A0 A1 .. D3.
const std::string kSerialBytes("\xA0\xA1\xA2\xA3\xB0\xB1\xB2\xB3\xC0\xC1\xC2\xC3\xD0\xD1\xD2\xD3", 16);
const std::string kSerialText = "A0A1A2A3-B0B1B2B3-C0C1C2C3-D0D1D2D3";

std::string localDate(std::time_t t, const char* format) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

template <class Pred>
bool waitFor(Pred done, std::chrono::seconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The rows of a query on the program's sales database, opened read-only; each row its
// columns' texts joined by '|' (NULL for a null).
std::vector<std::string> query(const std::filesystem::path& database, const std::string& sql) {
    std::vector<std::string> rows;
    const auto read = testsupport::readDatabase(database, sql);
    if (!read.error.empty()) ADD_FAILURE() << read.error;
    for (const auto& r : read.rows) {
        std::string row;
        for (size_t c = 0; c < r.size(); ++c) {
            if (c > 0) row += '|';
            row += r[c].value_or("NULL");
        }
        rows.push_back(row);
    }
    return rows;
}

// The sixteen lines of the device information text, then ETX.
std::string infoText(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out + '\x03';
}

// The bill result's seven VAT slots: (rate, gross, VAT) each; the base is gross - VAT
// for a rate other than 0, else "0.00".
std::string vatsJson(const std::vector<std::tuple<int, std::string, std::string, std::string>>& slots) {
    std::string out = "[";
    for (const auto& [rate, amount, tax, base] : slots) {
        if (out.size() > 1) out += ",";
        out += "{\"amount\":\"" + amount + "\",\"tax\":\"" + tax + "\",\"vatBase\":\"" + base +
               "\",\"vatRate\":" + std::to_string(rate) + "}";
    }
    return out + "]";
}

std::string chduVatJson(const std::vector<int>& rates) {
    std::string out = "[";
    for (size_t k = 0; k < rates.size(); ++k)
        out += (k ? "," : "") + std::string("{\"vatId\":") + std::to_string(k + 1) +
               ",\"vatRate\":" + std::to_string(rates[k]) + "}";
    return out + "]";
}

class ReceiptScenarios : public EndToEnd {
protected:
    void SetUp() override {
        // The double makes the signing identity, valid for a year, while it starts.
        beforeIdentity = std::time(nullptr);
        EndToEnd::SetUp();
        afterIdentity = std::time(nullptr);
    }

    std::string log(const std::string& out) { return readText(dir / out); }

    // The program started with the options and taking bills.
    std::unique_ptr<Process> startReady(const std::string& out, const std::vector<std::string>& options = {}) {
        auto program = startProgramWithOptions(out, options);
        EXPECT_TRUE(program->started());
        EXPECT_TRUE(waitFor([&] { return log(out).find("Ready: bills are taken on TCP") != std::string::npos; }, 300s))
            << log(out);
        return program;
    }

    void stop(Process& program, const std::string& out) {
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitExit(120s), std::optional<int>(0)) << log(out);
    }

    // Sends the bills in one connection as the POS does; a receipt gets no answer.
    void send(const std::string& name, const std::string& bills) {
        std::ofstream(dir / name, std::ios::binary) << bills;
        Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2", (dir / name).string()},
                    dir / (name + ".out"));
        const auto exit = pos.waitExit(120s);
        EXPECT_TRUE(exit == 0 || exit == 3) << readText(dir / (name + ".out"));
    }

    // Receipts the CHDU printed: BT slips with a receipt number (the printer set-up
    // before each print has the number 0).
    std::vector<SimulatorControl::Slip> printedReceipts() const {
        std::vector<SimulatorControl::Slip> out;
        for (const auto& slip : simulatorControl.slips())
            if (slip.command == "BT" && slip.id.size() == 18 && slip.id.substr(12) != "000000") out.push_back(slip);
        return out;
    }

    // The CHDU's exchange records of a command ("XO", "XE", "XL"), by key.
    std::vector<std::pair<std::string, std::string>> stored(const std::string& command) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& record : simulatorControl.records())
            if (record.first.rfind(command + ":", 0) == 0) out.push_back(record);
        return out;
    }

    size_t outboxEntries() const { return e2e::outboxEntries(data); }

    std::filesystem::path salesDb() const { return data / "Sales" / "sales.db"; }
    // Receipts in the sales database; the database is made with the first sale.
    size_t sales() const {
        if (!std::filesystem::exists(salesDb())) return 0;
        const auto rows = query(salesDb(), "SELECT count(*) FROM Receipt");
        return rows.size() == 1 ? std::stoul(rows[0]) : 0;
    }

    // The local date of the signing certificate's end (a year after it was made).
    std::vector<std::string> certificateEnds() const {
        return {localDate(beforeIdentity + 365L * 86400, "%Y-%m-%d"), localDate(afterIdentity + 365L * 86400, "%Y-%m-%d")};
    }

    std::time_t beforeIdentity = 0, afterIdentity = 0;
};

// The device status as the POS reads it, from the simulator's CHDU: ready, serial number
// in four groups, capacities, version and model as started, the last receipt and its
// processing date, no error receipt, nothing offline, the identity's cash register code.
std::string expectedChduInfo(const std::string& certificateEnd, const std::vector<int>& rates,
                             const std::string& lastReceipt = "240131000123") {
    return "{\"name\":\"CHDU7300\",\"printerReady\":true,\"serialNumber\":\"" + kSerialText +
           "\",\"spaceTotal\":1048576,\"spaceFree\":524288,\"version\":\"1.3.4\",\"type\":\"CHDU7301\","
           "\"ppekkVersion\":\"3.3.0\",\"lastReceipt\":\"" + lastReceipt + "\",\"lastProcDate\":\"2024-01-31\","
           "\"certifValid\":\"" + certificateEnd + "\",\"errorReceipt\":null,\"offlineCount\":0,\"procType\":\"uP-1.0\","
           "\"cashCode\":\"88812345678900001\",\"testMode\":false,\"vat\":" + chduVatJson(rates) + "}";
}

// The configured VAT slots by default, and after the program switched to the rates of
// 2025 (its first bill: slots 1, 2 and 4 take the new rates 23, 19 and 5).
const std::vector<int> kDefaultRates = {23, 19, 0, 0, 20, 10, 0};
const std::vector<int> kRates2025 = {23, 19, 0, 5, 20, 10, 0};

}  // namespace

// At start-up the program reads the device: the CHDU's last receipt (240131000123) has
// no stored exchange, no offline receipt and no error receipt, so the information is the
// default record for that receipt, marked OFFLINE. The date and time of that record are
// the program's "now": the only values taken from the files themselves (checked to be
// today's).
TEST_F(ReceiptScenarios, WhatThePosReadsAtStartUpIsExact) {
    const std::time_t started = std::time(nullptr);
    auto program = startReady("program.out");
    const std::string text = readText(data / "info.txt");
    const std::regex stamp("\r\n([0-9]{2}\\.[0-9]{2}\\.[0-9]{4})\r\n([0-9]{2}:[0-9]{2})\r\n\x03$");
    std::smatch when;
    ASSERT_TRUE(std::regex_search(text, when, stamp)) << text << "\n" << programLog();
    const std::string date = when[1], time = when[2];
    EXPECT_TRUE(date == localDate(started, "%d.%m.%Y") || date == localDate(std::time(nullptr), "%d.%m.%Y")) << date;

    // The receipt's number as its bill named it, not in the CHDU's six-digit form.
    std::vector<std::string> lines = {"1", "OFFLINE", "NONE", "24013100123", "00123"};
    lines.insert(lines.end(), 9, "0.00");
    lines.push_back(date);
    lines.push_back(time);
    EXPECT_EQ(text, infoText(lines));

    const std::string isoDate = date.substr(6, 4) + "-" + date.substr(3, 2) + "-" + date.substr(0, 2);
    std::vector<std::tuple<int, std::string, std::string, std::string>> slots;
    for (int rate : kDefaultRates) slots.emplace_back(rate, "0.00", "0.00", "0.00");
    EXPECT_EQ(readText(data / "info.json"),
              "{\"VO\":\"0.00\",\"billAmount\":\"0.00\",\"billMonthNumber\":123,\"billNumber\":24013100123,"
              "\"billType\":\"NONE\",\"date\":\"" + isoDate + "\",\"errCode\":1,\"invoiceAmount\":\"0.00\","
              "\"okp\":\"NONE\",\"qrId\":\"\",\"round\":\"0.00\",\"time\":\"" + time + "\",\"uid\":\"OFFLINE\","
              "\"vats\":" + vatsJson(slots) + "}");

    const std::string chdu = readText(data / "chduInfo.json");
    const auto ends = certificateEnds();
    EXPECT_TRUE(chdu == expectedChduInfo(ends[0], kDefaultRates) || chdu == expectedChduInfo(ends[1], kDefaultRates))
        << chdu << "\nexpected\n" << expectedChduInfo(ends[1], kDefaultRates);
    // The serial number: the sixteen bytes in upper-case hex, four groups of eight.
    EXPECT_TRUE(std::regex_search(chdu, std::regex("\"serialNumber\":\"([0-9A-F]{8}-){3}[0-9A-F]{8}\""))) << chdu;

    EXPECT_EQ(serviceControl.requests().size(), 0u);
    stop(*program, "program.out");
}

// One online receipt in full: one date probe and one registration at the service; the
// exchange stored (XO) and the receipt printed after the printer set-up, with its UID and
// the QR code; the sale in the database with its items, tender and rounding item; the
// exchange files of the receipt byte for byte; the bill in debug.txt; the request and
// answer XML files.
TEST_F(ReceiptScenarios, AnOnlineReceiptInFullDetail) {
    auto program = startReady("program.out");
    send("sale.txt", kSale);
    ASSERT_TRUE(waitFor([&] { return !printedReceipts().empty(); }, 180s)) << log("program.out");
    ASSERT_TRUE(waitFor([&] { return readText(data / "info.json").find("O-1-TEST") != std::string::npos; }, 60s))
        << readText(data / "info.json");
    stop(*program, "program.out");

    // The service: one probe of its date, one verified registration.
    EXPECT_EQ(serviceControl.probes(), 1);
    const auto requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "receipt");
    EXPECT_EQ(requests[0].verdict, "verified");
    EXPECT_EQ(requests[0].answerId, "O-1-TEST");
    EXPECT_EQ(requests[0].receiptNumber, "1");
    // CreateDate as the receipt was made: YYYY-MM-DDThh:mm:ss+hh:mm.
    const std::string created = requests[0].createDate;
    ASSERT_TRUE(std::regex_match(created, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-].*")))
        << created;
    const std::string isoDate = created.substr(0, 10), time = created.substr(11, 5);
    const std::string dotDate = created.substr(8, 2) + "." + created.substr(5, 2) + "." + created.substr(0, 4);
    const std::string uniqueNumber = created.substr(2, 2) + created.substr(5, 2) + created.substr(8, 2) + "00001";

    // The request and answer as the program kept them, and the OKP it sent.
    const auto xml = data / "XML" / (created.substr(0, 4) + created.substr(5, 2));
    const std::string stem = created.substr(0, 4) + created.substr(5, 2) + created.substr(8, 2) + "00001.xml";
    const std::string request = readText(xml / ("REQ" + stem)), answer = readText(xml / ("RESP" + stem));
    EXPECT_NE(request.find("RegisterReceiptRequest"), std::string::npos) << request;
    EXPECT_NE(answer.find("Id=\"O-1-TEST\""), std::string::npos) << answer;
    std::smatch okpMatch;
    ASSERT_TRUE(std::regex_search(request, okpMatch, std::regex("OKP[^>]*>([0-9A-F]{8}(-[0-9A-F]{8}){4})<"))) << request;
    const std::string okp = okpMatch[1];

    // The CHDU: the exchange stored as a registered receipt, the service's answer last.
    const auto xo = stored("XO");
    ASSERT_EQ(xo.size(), 1u);
    EXPECT_EQ(xo[0].first.substr(xo[0].first.size() - 6), "000001");
    EXPECT_NE(xo[0].second.find("O-1-TEST"), std::string::npos);
    EXPECT_TRUE(stored("XE").empty());
    // The printer set-up (CR and the default init sequence) stored when the secure
    // channel opened and again before the receipt, then the receipt itself.
    const auto slips = simulatorControl.slips();
    ASSERT_EQ(slips.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(slips[i].command, "BT");
        EXPECT_EQ(slips[i].id.substr(12), "000000");
        EXPECT_EQ(slips[i].data, std::string("\r\x1B\x74\x12\r"));
    }
    EXPECT_EQ(slips[2].command, "BT");
    EXPECT_EQ(slips[2].id.substr(12), "000001");
    const std::string& print = slips[2].data;
    EXPECT_NE(print.find("UID: O-1-TEST\r\n"), std::string::npos) << print;
    EXPECT_NE(print.find("OKP: "), std::string::npos) << print;
    EXPECT_NE(print.find(okp), std::string::npos) << print;
    // The QR code: the store-data command of the QR symbol carries the UID.
    EXPECT_NE(print.find(std::string("\x1D(k\x0B\x00" "1P0O-1-TEST", 16)), std::string::npos) << print;
    EXPECT_NE(print.find(uniqueNumber), std::string::npos) << print;

    // The sale: the receipt with its VAT amounts and bases, the 2025 rates of the six
    // slots, the rounding; three items (the rounding item last); one cash tender.
    const auto db = salesDb();
    EXPECT_EQ(query(db, "SELECT chduId FROM Receipt"), std::vector<std::string>{kSerialBytes})
        << "the CHDU's serial number as the CHDU reports it";
    EXPECT_EQ(query(db,
                    "SELECT number,uniqueNumber,uid,okp,transactionId,amount,type,isParagon,errCode,bva,rva,tfa,tbb,"
                    "tbr,vatb,vatr,rnd,rndNeg,vat3,va3,tb3,vat1o,vat2o,vat3o,vo,voNeg,tip,mailAddr,"
                    "dateReg = date FROM Receipt"),
              std::vector<std::string>{"1|" + uniqueNumber + "|O-1-TEST|" + okp + "|" + uniqueNumber +
                                       "|6.2|b|0|1|0.0|0.19|5.0|0.0|1.03|23.0|19.0|0.0|-0.02|5.0|0.0|0.0|20.0|10.0|"
                                       "0.0|0.0|0.0|0.0||1"});
    EXPECT_EQ(query(db, "SELECT name,amount,quantity,vat,mj,escSeq FROM Item ORDER BY id"),
              (std::vector<std::string>{"Mlieko|1.22|1.0|19||2NNN", "Kniha|5.0|1.0|0||3NNN",
                                        "Zaokr\xC3\xBAhlenie:|-0.02|1.0|0| x |6ANC"}));
    EXPECT_EQ(query(db, "SELECT tag,value FROM Tender"), std::vector<std::string>{"1|6.2"});

    // What the POS reads after the receipt. The receipt's slots: 1.22 at 19 % (VAT 0.19),
    // the tax-free slot 5.00 with the rounding -0.02 added; the new rates in the slots.
    EXPECT_EQ(readText(data / "info.txt"),
              infoText({"1", "O-1-TEST", okp, uniqueNumber, "00001", "0.00", "1.22", "4.98", "0.00", "0.00", "0.00",
                        "0.19", "0.00", "-0.02", dotDate, time}));
    EXPECT_EQ(readText(data / "info.json"),
              "{\"VO\":\"0.00\",\"billAmount\":\"6.20\",\"billMonthNumber\":1,\"billNumber\":" + uniqueNumber +
                  ",\"billType\":\"PD\",\"date\":\"" + isoDate + "\",\"errCode\":1,\"invoiceAmount\":\"0.00\","
                  "\"okp\":\"" + okp + "\",\"qrId\":\"\",\"round\":\"-0.02\",\"time\":\"" + time +
                  "\",\"uid\":\"O-1-TEST\",\"vats\":" +
                  vatsJson({{23, "0.00", "0.00", "0.00"},
                            {19, "1.22", "0.19", "1.03"},
                            {0, "4.98", "0.00", "0.00"},
                            {5, "0.00", "0.00", "0.00"},
                            {20, "0.00", "0.00", "0.00"},
                            {10, "0.00", "0.00", "0.00"},
                            {0, "0.00", "0.00", "0.00"}}) +
                  "}");
    const std::string chdu = readText(data / "chduInfo.json");
    const auto ends = certificateEnds();
    // The CHDU's last receipt is now this one: its date and its number in six digits.
    const std::string lastReceipt = uniqueNumber.substr(0, 6) + "000001";
    EXPECT_TRUE(chdu == expectedChduInfo(ends[0], kRates2025, lastReceipt) ||
                chdu == expectedChduInfo(ends[1], kRates2025, lastReceipt))
        << chdu << "\nexpected\n" << expectedChduInfo(ends[1], kRates2025, lastReceipt);

    // debug.txt: a header line with the time, program, printer state and CHDU version,
    // then the bill as it came.
    const std::string debug = readText(data / "debug.txt");
    EXPECT_TRUE(std::regex_search(debug, std::regex(">>> [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9:]{8} QK7300WS 3\\.3\\.0 "
                                                    "PRN: OK  CHDU ver\\. 1\\.3\\.4\r\n")))
        << debug;
    EXPECT_EQ(occurrences(debug, kSale), 1u) << debug;
    EXPECT_FALSE(errorOnceReady(log("program.out"))) << log("program.out");
}

namespace {

// A receipt under a scripted fault, and what must follow from it.
struct Scenario {
    const char* name;
    std::function<void(const SimulatorControl&, const ServiceControl&)> fault;
    std::vector<std::string> options;  // of the program
    std::string bills;                 // sent in one connection
    size_t registrations;              // requests at the service
    std::vector<std::string> records;  // the CHDU's exchange records, by command
    size_t printed;                    // receipts printed
    std::string printedItem;           // an item of the printed receipt
    size_t sales;                      // rows in the sales database
    std::string logged;                // in the program's log
    std::string status;                // the bill result's status code the POS reads last
    size_t kept;                       // exchanges waiting in <data>/ekasaOutbox
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::vector<std::string> exchangeCommands(const std::vector<std::pair<std::string, std::string>>& records) {
    std::vector<std::string> out;
    for (const auto& [key, data] : records)
        if (key.size() > 3 && key[0] == 'X' && key[2] == ':') out.push_back(key.substr(0, 2));
    std::sort(out.begin(), out.end());
    return out;
}

const Scenario kScenarios[] = {
    // The service refuses the first receipt; the second, sent right behind it on the same
    // connection, must still be taken (a refusal once left the bill channel waiting for
    // ever). The refused exchange is stored as such (XE); nothing of it printed or recorded.
    {"RefusedReceiptThenAPipelinedSecondBill",
     [](const SimulatorControl&, const ServiceControl& s) { EXPECT_TRUE(s.refuse(-100)); },
     {}, kSale + kSecondSale, 2, {"XE", "XO"}, 1, "Chlieb", 1, "ErrNo: -100", "1", 0},
    // The CHDU refuses to store the exchange twice: the operator is asked, says yes, and
    // the exchange is stored; the receipt goes on as usual.
    {"ChduRefusesTheStorageTwiceThenTakesIt",
     [](const SimulatorControl& d, const ServiceControl&) { EXPECT_TRUE(d.nak("XO", 2)); },
     {}, kSale, 1, {"XO"}, 1, "Mlieko", 1, "pokus? -> yes", "1", 0},
    // The CHDU keeps refusing and the operator declines: the registered exchange waits
    // in the outbox, to be stored at the next start; the receipt is registered, so it
    // is recorded and printed, and the POS reads errCode 1 with its UID.
    {"ChduAlwaysRefusesAndTheAnswerIsNo",
     [](const SimulatorControl& d, const ServiceControl&) { EXPECT_TRUE(d.nak("XO", 1000)); },
     {"--ask", "no"}, kSale, 1, {}, 1, "Mlieko", 1, "ErrNo: -1015", "1", 1},
};

class FaultScenarios : public ReceiptScenarios, public ::testing::WithParamInterface<Scenario> {};

}  // namespace

TEST_P(FaultScenarios, EndInAStateThePosAndTheOperatorCanActOn) {
    const Scenario& row = GetParam();
    row.fault(simulatorControl, serviceControl);
    auto program = startReady("program.out", row.options);
    send("bills.txt", row.bills);
    EXPECT_TRUE(waitFor(
        [&] {
            return log("program.out").find(row.logged) != std::string::npos &&
                   printedReceipts().size() >= row.printed && serviceControl.requests().size() >= row.registrations;
        },
        180s))
        << log("program.out");
    stop(*program, "program.out");

    EXPECT_EQ(serviceControl.requests().size(), row.registrations);
    EXPECT_EQ(exchangeCommands(simulatorControl.records()), row.records);
    const auto printed = printedReceipts();
    EXPECT_EQ(printed.size(), row.printed);
    if (!printed.empty()) {
        EXPECT_NE(printed.back().data.find(row.printedItem), std::string::npos);
    }
    EXPECT_EQ(sales(), row.sales);
    const std::string info = readText(data / "info.json");
    EXPECT_NE(info.find("\"errCode\":" + row.status + ","), std::string::npos) << info;
    EXPECT_EQ(outboxEntries(), row.kept);
    if (row.kept == 0) return;

    // The CHDU takes data again: the next start stores the kept exchange first.
    EXPECT_TRUE(simulatorControl.clearFaults());
    auto again = startReady("program2.out");
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_EQ(exchangeCommands(simulatorControl.records()), std::vector<std::string>{"XO"});
    EXPECT_EQ(serviceControl.requests().size(), row.registrations) << "stored, not registered again";
    stop(*again, "program2.out");
}

INSTANTIATE_TEST_SUITE_P(Receipts, FaultScenarios, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A location from the POS, registered online: the service verifies the
// RegisterLocationRequest, the CHDU stores the exchange as a location record (XL) and
// prints nothing; the POS reads GPS as the receipt identifier.
TEST_F(ReceiptScenarios, ALocationBillRegistersOnlineAndItsExchangeIsStored) {
    auto program = startReady("program.out");
    send("location.txt", "\x1BG\r\n^GX48.1486000000^k\r\n^GY17.1077000000^k\r\n\x1B" "e");
    ASSERT_TRUE(waitFor([&] { return !stored("XL").empty(); }, 180s)) << log("program.out");
    ASSERT_TRUE(waitFor([&] { return readText(data / "info.json").find("\"uid\":\"GPS\"") != std::string::npos; }, 60s))
        << readText(data / "info.json") << log("program.out");
    stop(*program, "program.out");

    const auto requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "location");
    EXPECT_EQ(requests[0].verdict, "verified");
    EXPECT_EQ(requests[0].answerId, "L-1-TEST");
    const auto xl = stored("XL");
    ASSERT_EQ(xl.size(), 1u);
    EXPECT_EQ(xl[0].first.substr(xl[0].first.size() - 6), "000001");
    EXPECT_NE(xl[0].second.find("L-1-TEST"), std::string::npos) << "the service's answer under the same record";
    EXPECT_TRUE(printedReceipts().empty());
    const std::string info = readText(data / "info.json");
    EXPECT_NE(info.find("\"billType\":\"GPS\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"billNumber\":0,"), std::string::npos) << info;
    EXPECT_FALSE(errorOnceReady(log("program.out"))) << log("program.out");
}

namespace {

// The simulator's CHDU reporting its last receipt with five digits (the 11-character
// text) or six.
class RefusedLocations : public ReceiptScenarios, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        extraPrinterOptions = {"--receipt-digits", GetParam()};
        ReceiptScenarios::SetUp();
    }
    // The bytes of every location record the CHDU holds (XE, XN, Xw from 131070 up).
    size_t locationBytes() const {
        size_t n = 0;
        for (const auto& [key, value] : simulatorControl.records())
            if (key.size() == 21 && key[0] == 'X' && std::stoul(key.substr(15)) >= 131070) n += value.size();
        return n;
    }
};

}  // namespace

// A location the service refuses is stored as the CHDU's location record 131070, which
// the CHDU then names as its last receipt: two receipts, another refused location, two
// more. The receipts are numbered one after the other, at the service, in the CHDU and
// in the sales rows, whether the CHDU reports five digits or six: never after the
// location's number, never a number twice, never refused as past the month's last.
TEST_P(RefusedLocations, ReceiptsAroundThemAreNumberedOneAfterTheOther) {
    auto program = startReady("program.out");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t before = locationBytes();
        ASSERT_TRUE(serviceControl.refuse(-100));
        send("location" + std::to_string(round) + ".txt",
             "\x1BG\r\n^GX48.1486000000^k\r\n^GY17.1077000000^k\r\n\x1B" "e");
        ASSERT_TRUE(waitFor([&] { return locationBytes() > before; }, 180s)) << log("program.out");
        for (int sale = 0; sale < 2; ++sale) {
            const size_t receipts = stored("XO").size();
            send("sale" + std::to_string(round) + std::to_string(sale) + ".txt", sale == 0 ? kSale : kSecondSale);
            ASSERT_TRUE(waitFor([&] { return stored("XO").size() > receipts; }, 180s)) << log("program.out");
        }
    }
    ASSERT_TRUE(waitFor([&] { return sales() == 4; }, 60s)) << log("program.out");
    stop(*program, "program.out");

    std::vector<unsigned long> registered;
    size_t locations = 0;
    for (const auto& r : serviceControl.requests()) {
        if (r.kind == "location") ++locations;
        if (r.kind == "receipt") registered.push_back(std::stoul(r.receiptNumber));
    }
    EXPECT_EQ(locations, 2u);
    ASSERT_EQ(registered.size(), 4u);
    std::vector<unsigned long> inChdu;
    for (const auto& [key, value] : stored("XO")) inChdu.push_back(std::stoul(key.substr(15)));
    std::sort(inChdu.begin(), inChdu.end());
    std::vector<unsigned long> recorded;
    for (const auto& row : query(salesDb(), "SELECT uniqueNumber FROM Receipt ORDER BY id"))
        recorded.push_back(std::stoul(row.substr(6)));
    for (size_t i = 1; i < registered.size(); ++i) EXPECT_EQ(registered[i], registered[0] + i) << i;
    EXPECT_LT(registered[0], 131070u);
    EXPECT_EQ(inChdu, registered);
    EXPECT_EQ(recorded, registered);
    EXPECT_EQ(readText(dir / "program.out").find("ErrNo: -1284"), std::string::npos) << log("program.out");
}

// A sale, then a refused location the CHDU names as its last receipt, a stop, and the
// program's record of the month gone (five digits: sales.db overwritten with bytes that
// are no database; six: moved aside, as on a new PC): the next sale is refused before
// registration with -1285, so the service and the CHDU get no number they hold already.
TEST_P(RefusedLocations, WithoutTheProgramsRecordTheSaleAfterOneIsRefused) {
    auto program = startReady("program.out");
    send("sale.txt", kSale);
    ASSERT_TRUE(waitFor([&] { return stored("XO").size() == 1; }, 180s)) << log("program.out");
    ASSERT_TRUE(serviceControl.refuse(-100));
    const size_t before = locationBytes();
    send("location.txt", "\x1BG\r\n^GX48.1486000000^k\r\n^GY17.1077000000^k\r\n\x1B" "e");
    ASSERT_TRUE(waitFor([&] { return locationBytes() > before; }, 180s)) << log("program.out");
    stop(*program, "program.out");

    for (const char* extra : {"", "-wal", "-shm"}) {
        std::error_code ec;
        std::filesystem::rename(salesDb().string() + extra, dir / (std::string("sales-aside") + extra), ec);
    }
    if (std::string(GetParam()) == "5") std::ofstream(salesDb(), std::ios::binary) << std::string(4096, 'Z');
    std::filesystem::remove(data / "info.json");
    auto again = startReady("again.out");
    send("after.txt", kSecondSale);
    ASSERT_TRUE(waitFor([&] { return readText(data / "info.json").find("\"errCode\":-1285") != std::string::npos; },
                        180s))
        << log("again.out");
    stop(*again, "again.out");
    size_t receipts = 0;
    for (const auto& r : serviceControl.requests()) receipts += r.kind == "receipt";
    EXPECT_EQ(receipts, 1u) << "nothing registered";
    EXPECT_EQ(stored("XO").size(), 1u) << "nothing stored";
}

INSTANTIATE_TEST_SUITE_P(Digits, RefusedLocations, ::testing::Values("5", "6"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) + "Digits";
                         });
