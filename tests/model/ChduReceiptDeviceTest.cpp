// A receipt bill on the CHDU line, end to end inside the model: the device simulator
// and the eKasa service double. A registered receipt is registered once, its exchange
// stored, its print text (with the UID) stored and printed by the CHDU, its sale in
// the sales database and the device information written; a refused receipt ends
// with the service's code and leaves no sale and no print.
#include "ScriptedReceiptSteps.h"
#include "ServiceSimFixture.h"
#include "db/ReceiptDatabase.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"
#include "model/answers/DeviceReport.h"
#include "ekasa/EkasaFixtures.h"
#include "support/ReadDatabase.h"
#include <algorithm>


#include <filesystem>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

// Records what the receipt does with its report, and what the sales database held
// when the report was posted.
struct ReportEvents {
    std::mutex m;
    std::vector<std::string> events;
    std::function<std::string()> salesAtPost;
    void add(std::string e) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(std::move(e));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
};

class RecordingReporter final : public bll::DeviceReporter {
public:
    explicit RecordingReporter(std::shared_ptr<ReportEvents> events) : events_(std::move(events)) {}
    std::unique_ptr<bll::DeviceReport> startReport(bll::DeviceReportSource source) override {
        events_->add("start " + source.info.lastReceipt);
        struct Report final : bll::DeviceReport {
            std::shared_ptr<ReportEvents> events;
            ~Report() override { events->add("dropped"); }
            void waitPrepared() override { events->add("prepared"); }
            void post() override { events->add("post with sales " + events->salesAtPost()); }
        };
        auto r = std::make_unique<Report>();
        r->events = events_;
        return r;
    }

private:
    std::shared_ptr<ReportEvents> events_;
};

class ChduReceiptDeviceTest : public ServiceSimTest {
protected:
    ChduReceiptDeviceTest() {
        configure([&](AppConfig& c) {
            c.vatRatesNew = {23, 19, 5};  // the VAT switch has run
            c.paths.infoPath = dir.path().string();
        });
    }
    std::unique_ptr<OrvikModel> start(std::shared_ptr<bll::DeviceReporter> reporter = nullptr) {
        ModelServices services;
        services.clock = &clock;
        services.deviceReporter = std::move(reporter);
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        // The test clock stands in 2025 while the double answers with today's date:
        // the clock check has its own test; every other step runs as it is.
        model->wrapReceiptSteps = adjustedReceipt([](ReceiptStepScript& steps) { steps.checkSystemDate = [] {}; });
        model->setReady(true);
        return model;
    }
    // (uniqueNumber, uid) of each sale in the sales database.
    std::vector<std::pair<std::string, std::string>> sales() {
        std::vector<std::pair<std::string, std::string>> rows;
        const auto read =
            testsupport::readDatabase(salesDatabasePath(dir.path()), "SELECT uniqueNumber, uid FROM Receipt ORDER BY id");
        for (const auto& r : read.rows) rows.emplace_back(testsupport::columnText(r, 0), testsupport::columnText(r, 1));
        return rows;
    }
    template <class T>
    T simRead(T devsim::ChduModel::*field) {
        T out{};
        sim.with([&](devsim::SimState& s) { out = s.chdu.*field; });
        return out;
    }

};

}  // namespace

TEST_F(ChduReceiptDeviceTest, ARegisteredReceiptIsStoredPrintedRecordedAndReported) {
    auto model = start();
    const auto before = simRead(&devsim::ChduModel::printed);
    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());

    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& e : requests[0].errors) ADD_FAILURE() << e;
    EXPECT_NE(requests[0].body.find("RegisterReceiptRequest"), std::string::npos);

    auto writes = simRead(&devsim::ChduModel::writes);
    ASSERT_GE(writes.size(), 2u);
    const auto exchange = std::find_if(writes.begin(), writes.end(),
                                       [](const auto& w) { return w.first.substr(0, 3) == "XO:"; });
    ASSERT_NE(exchange, writes.end()) << "the exchange is stored as a registered receipt";
    EXPECT_EQ(exchange->second, requests[0].body) << "the request as sent";

    auto printed = simRead(&devsim::ChduModel::printed);
    // The printer's set-up, then the receipt.
    ASSERT_EQ(printed.size(), before.size() + 2);
    const std::string& receipt = printed.back();
    const auto uidAt = receipt.find("UID: ");
    ASSERT_NE(uidAt, std::string::npos) << "the print text carries the receipt identifier";
    const std::string uid = receipt.substr(uidAt + 5, receipt.find("\r\n", uidAt) - uidAt - 5);
    EXPECT_FALSE(uid.empty());

    auto rows = sales();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, uid) << "the sale carries the receipt identifier";
    EXPECT_FALSE(rows[0].first.empty());

    const std::string info = testsupport::readFile(dir / "info.json");
    EXPECT_NE(info.find("\"errCode\":1,"), std::string::npos) << info;
    EXPECT_NE(info.find(uid), std::string::npos) << info;
    EXPECT_GE(infoCalls, 1);
}

TEST_F(ChduReceiptDeviceTest, ARefusedReceiptEndsWithTheServiceCodeAndNoSale) {
    auto model = start();
    const auto before = simRead(&devsim::ChduModel::printed);
    service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, -106, "Chyba pri spracovaní", 400});
    runBill(*model, receiptBill());
    auto codes = ui.errorCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), -106), codes.end()) << ::testing::PrintToString(codes);
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_TRUE(sales().empty()) << "a refused receipt is no sale";
    EXPECT_EQ(simRead(&devsim::ChduModel::printed), before) << "and is not printed";
}

TEST_F(ChduReceiptDeviceTest, TheDeviceReportIsPreparedWhileTheReceiptRegistersAndPostedAfterTheSale) {
    configure([](AppConfig& c) {
        c.rdm.enabled = true;
        c.rdm.apiUrl = "https://127.0.0.1:9";  // never reached: the reporter is recorded
    });
    auto events = std::make_shared<ReportEvents>();
    events->salesAtPost = [this] { return std::to_string(sales().size()); };
    auto model = start(std::make_shared<RecordingReporter>(events));
    std::string lastReceipt;
    sim.with([&](devsim::SimState& s) { lastReceipt = s.chdu.lastReceipt; });

    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"start " + lastReceipt, "prepared", "post with sales 1", "dropped"}));

    // Within two hours of the first, no second report.
    runBill(*model, receiptBill());
    EXPECT_EQ(events->all().size(), 4u) << ::testing::PrintToString(events->all());
}

// A receipt's sales row carries its own status, never the failure of the bill before
// it: a refused receipt and a bill refused at its sums between good ones leave every
// registered receipt recorded with 1, so the summaries count all of them.
TEST_F(ChduReceiptDeviceTest, EverySaleCarriesItsOwnStatusAfterFailedBills) {
    auto model = start();
    const std::string mismatch =
        "\x1b" "b^t\r\n^DMlieko^k^Q1^k\x1b" "2NNN 1.20\r\n\x1bk 2.00\r\n\x1bP1 2.00\r\n\x1b" "e";
    runBill(*model, receiptBill());
    service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, -100, "Chyba pri spracovaní", 400});
    runBill(*model, receiptBill());
    runBill(*model, receiptBill());
    runBill(*model, mismatch);
    model->setReady(true);  // a failed bill leaves the till to the operator
    runBill(*model, receiptBill());
    auto codes = ui.errorCodes();
    EXPECT_EQ(codes, (std::vector<int>{-100, -500})) << ::testing::PrintToString(codes);

    const auto read = testsupport::readDatabase(salesDatabasePath(dir.path()), "SELECT errCode FROM Receipt ORDER BY id");
    std::vector<std::string> rows;
    for (const auto& r : read.rows) rows.push_back(testsupport::columnText(r, 0));
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "1", "1"}));
    // The intermediate summary the POS reads counts the three receipts at both rates.
    const std::string summary = model->specialCommand(be::EscSequences(std::string("\x1B!R")), "");
    EXPECT_NE(summary.find("\"3.60\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"15.00\""), std::string::npos) << summary;
}

// Registered and stored, but the CHDU refuses the print and the operator gives up:
// the POS reads the receipt's status 1 and UID with "printed":false, so it does not
// send the receipt again; the next printed receipt's result has no such member.
TEST_F(ChduReceiptDeviceTest, AnUnprintedReceiptIsToldToThePos) {
    auto model = start();
    sim.with([](devsim::SimState& s) { s.faults.commandNaks["BT"] = {20, "EN"}; });
    ui.onAsk = [](const std::string&) { return false; };
    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    auto rows = sales();
    ASSERT_EQ(rows.size(), 1u) << "the sale is recorded";
    std::string info = testsupport::readFile(dir / "info.json");
    EXPECT_NE(info.find("\"errCode\":1,"), std::string::npos) << info;
    EXPECT_NE(info.find("\"printed\":false"), std::string::npos) << info;
    EXPECT_NE(info.find("\"uid\":\"" + rows[0].second + "\""), std::string::npos) << info;

    ui.onAsk = nullptr;
    sim.with([](devsim::SimState& s) { s.faults.commandNaks.clear(); });
    runBill(*model, receiptBill());
    info = testsupport::readFile(dir / "info.json");
    EXPECT_EQ(info.find("printed"), std::string::npos) << info;
}
