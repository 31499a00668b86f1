// What each party holds when the way from the eKasa service to the CHDU and the sales
// database breaks, inside the model on the device simulator and the service double:
// the service's registrations, the CHDU's exchange records, the outbox, the sales and
// what the POS and the operator were told. No number goes to two receipts, and no
// receipt the service registered is lost from the records or reported as failed.
#include "ScriptedReceiptSteps.h"
#include "ServiceSimFixture.h"
#include "foundation/Files.h"
#include "foundation/LogNews.h"
#include "foundation/TimeUtil.h"
#include "model/registration/ExchangeOutbox.h"
#include "model/registration/ReceiptNumbering.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"
#include "model/registration/SalesRecord.h"
#include "foundation/CodePage.h"
#include "support/ReadDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <set>
#include <stdexcept>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

// A sales database that takes nothing (a full or failing disk).
class RefusingSales final : public ISummaryService {
public:
    void insertReceipt(const char*, bool, const ReceiptRecord&, int, int, int, int, int, int,
                       const std::string&) override {
        throw std::runtime_error("database or disk is full");
    }
    void updateRegistration(const std::string&, const std::string&) override {}
    bool hasOpenReceipts() override { return false; }
};

class OutboxFaults : public ServiceSimTest {
protected:
    OutboxFaults() {
        configure([&](AppConfig& c) {
            c.vatRatesNew = {23, 19, 5};
            c.paths.infoPath = dir.path().string();
        });
    }
    std::unique_ptr<OrvikModel> start(ModelServices services = {}) {
        services.clock = &clock;
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        model->wrapReceiptSteps = adjustedReceipt([this](ReceiptStepScript& steps) {
            steps.checkSystemDate = [] {};
            if (adjust) adjust(steps);
        });
        model->setReady(true);
        return model;
    }
    std::filesystem::path outboxFolder() { return dir / "ekasaOutbox"; }
    size_t waiting() { return bll::ExchangeOutbox(outboxFolder()).entries().size(); }
    std::vector<std::string> saleNumbers() {
        const auto path = salesDatabasePath(dir.path());
        if (!std::filesystem::exists(path)) return {};
        std::vector<std::string> out;
        for (const auto& r : testsupport::readDatabase(path, "SELECT uniqueNumber FROM Receipt ORDER BY id").rows)
            out.push_back(testsupport::columnText(r, 0));
        return out;
    }
    // The CHDU's exchange records of receipts ("XO:<id>", "XN:<id>" ...).
    std::vector<std::string> exchangeRecords() {
        std::vector<std::string> out;
        sim.with([&](devsim::SimState& s) {
            for (const auto& [key, data] : s.chdu.records)
                if (key.size() > 3 && key[0] == 'X' && key[2] == ':') out.push_back(key);
        });
        return out;
    }
    // The receipt numbers the service registered, in order.
    std::vector<std::string> registeredNumbers() {
        std::vector<std::string> out;
        for (const auto& r : service->requests()) {
            const auto at = r.body.find("ReceiptNumber=\"");
            if (at != std::string::npos) out.push_back(r.body.substr(at + 15, r.body.find('"', at + 15) - at - 15));
        }
        return out;
    }
    bool logged(const std::string& part) {
        for (const auto& line : log.lines())
            if (line.second.find(part) != std::string::npos) return true;
        return false;
    }
    std::string posRead() { return testsupport::readFile(dir / "info.json"); }
    // The receipts the CHDU printed.
    size_t printedSlips() {
        size_t n = 0;
        sim.with([&](devsim::SimState& s) {
            for (const auto& slip : s.chdu.slips) n += slip.id.size() == 18 && slip.id.substr(12) != "000000";
        });
        return n;
    }

    // One receipt run to its end by a model of its own: the image its done entry left as
    // the outbox's spare (taken away).
    std::string doneEntryImage() {
        auto model = start();
        runBill(*model, receiptBill());
        model.reset();
        const auto spare = outboxFolder() / ".spare";
        EXPECT_TRUE(std::filesystem::exists(spare));
        std::string image = testsupport::readFile(spare);
        std::filesystem::remove(spare);
        return image;
    }
    // What a stop before the print leaves of a done entry's image: no "printed" mark.
    static void removePrintedMark(std::string& image) {
        const auto mark = image.rfind("printed\n");
        ASSERT_NE(mark, std::string::npos);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(mark),
                  image.begin() + static_cast<std::ptrdiff_t>(mark) + 8, '\0');
    }
    // The outbox file name of the record's entry, kept under `kind`.
    static std::string entryName(const bll::ExchangeRecord& r, const char* kind) {
        char name[64];
        std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d-000000-%s-%010u.exchange", r.time.tm_year + 1900,
                      r.time.tm_mon + 1, r.time.tm_mday, r.time.tm_hour, r.time.tm_min, r.time.tm_sec, kind, r.number);
        return name;
    }

    std::function<void(ReceiptStepScript&)> adjust;
};

bool distinct(const std::vector<std::string>& values) {
    return std::set<std::string>(values.begin(), values.end()).size() == values.size();
}

}  // namespace

// The CHDU refuses a registered receipt's exchange once and the operator gives up: it
// waits in the outbox. The next receipt stores it first and is then numbered after
// it, without a restart: two registrations, two records and two sales, each with a
// number of its own.
TEST_F(OutboxFaults, AReceiptAfterAStoredWaitingExchangeTakesTheNextNumber) {
    auto model = start();
    ui.onAsk = [](const std::string&) { return false; };
    sim.with([](devsim::SimState& s) { s.faults.commandNaks["XO"] = {1, "EW"}; });
    runBill(*model, receiptBill());
    EXPECT_EQ(waiting(), 1u);
    EXPECT_NE(posRead().find("\"chduStored\":false"), std::string::npos) << posRead();

    runBill(*model, receiptBill());
    EXPECT_EQ(waiting(), 0u);
    const auto numbers = registeredNumbers();
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_TRUE(distinct(numbers)) << numbers[0];
    EXPECT_EQ(exchangeRecords().size(), 2u);
    const auto sales = saleNumbers();
    ASSERT_EQ(sales.size(), 2u) << ::testing::PrintToString(sales) << ::testing::PrintToString(
        testsupport::readDatabase(salesDatabasePath(dir.path()), "SELECT uniqueNumber, uid, okp FROM Receipt").rows);
    EXPECT_TRUE(distinct(sales)) << sales[0];
    EXPECT_EQ(posRead().find("chduStored"), std::string::npos) << posRead();
    EXPECT_EQ(printedSlips(), 2u);
    EXPECT_FALSE(logged("print a copy")) << "the first receipt was printed while its exchange waited";
}

// Neither the sales database nor the pending file takes the sale of a registered
// receipt: it is not dropped. Its entry stays waiting, the operator is told that the
// sale is not recorded, and receipts are refused (-1281) until the disk takes it; then
// the sale is recorded from the entry and receipts go on with the next number.
TEST_F(OutboxFaults, ASaleNothingCouldKeepWaitsInItsEntryUntilItIsRecorded) {
    ModelServices services;
    services.createSummaryService = [] { return std::make_unique<RefusingSales>(); };
    auto model = start(std::move(services));
    const auto pending = dir / bll::SalesRecorder::kFileName;
    std::filesystem::create_directory(pending);  // cannot be written as a file
    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    EXPECT_EQ(exchangeRecords().size(), 1u) << "the CHDU holds it";
    EXPECT_EQ(waiting(), 1u) << "the sale lives only in the entry";
    EXPECT_TRUE(logged("Pending sale could not be kept"));

    runBill(*model, receiptBill());
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{bll::registration::kExchangesWaiting});
    EXPECT_EQ(registeredNumbers().size(), 1u) << "refused before registration";
    EXPECT_EQ(waiting(), 1u);

    std::filesystem::remove(pending);
    model->setReady(true);  // the operator's answer to the refusal
    runBill(*model, receiptBill());
    EXPECT_EQ(waiting(), 0u);
    const auto numbers = registeredNumbers();
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_TRUE(distinct(numbers));
    std::string bytes = testsupport::readFile(pending);
    EXPECT_EQ(bll::decodePendingSales(bytes).size(), 2u) << "both sales kept for the database";
    EXPECT_FALSE(logged("print a copy")) << "the first receipt was printed while its sale waited";
    EXPECT_TRUE(logged("is recorded now from its eKasa exchange"));
}

// A disk without room for what a receipt writes refuses it before registration: the
// service sees nothing, the POS reads the code.
TEST_F(OutboxFaults, NoRoomOnTheDiskRefusesTheReceiptBeforeRegistration) {
    ModelServices services;
    services.freeDiskSpace = [](const std::filesystem::path&) -> std::optional<uint64_t> { return 1u << 20; };
    auto model = start(std::move(services));
    runBill(*model, receiptBill());
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{bll::registration::kNoRoomForReceipt});
    EXPECT_TRUE(service->requests().empty());
    EXPECT_TRUE(exchangeRecords().empty());
    EXPECT_NE(posRead().find("\"errCode\":-1282,"), std::string::npos) << posRead();
}

// The month's last receipt number, 131069, is the last a receipt takes: registered,
// stored and recorded under it, its number and id whole on the paper. The next receipt
// of the month would reach the numbers of the CHDU's location records: it is refused
// before registration (-1284), the operator and the POS are told, and the service, the
// CHDU and the sales database hold nothing of it.
TEST_F(OutboxFaults, TheMonthsLastNumberIsTakenAndTheNextReceiptIsRefused) {
    char today[8];
    const std::tm now = localNow(ClockLocator::get());
    std::strftime(today, sizeof today, "%y%m%d", &now);
    const std::string last = std::string(today) + "131069";
    sim.with([&](devsim::SimState& s) { s.chdu.lastReceipt = std::string(today) + "131068"; });
    auto model = start();

    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    EXPECT_EQ(registeredNumbers(), std::vector<std::string>{"131069"});
    ASSERT_EQ(exchangeRecords().size(), 1u);
    EXPECT_EQ(exchangeRecords()[0].substr(0, 3), "XO:");
    EXPECT_EQ(exchangeRecords()[0].substr(exchangeRecords()[0].size() - 6), "131069");
    EXPECT_EQ(saleNumbers(), std::vector<std::string>{last});
    std::string paper;
    sim.with([&](devsim::SimState& s) {
        for (const auto& slip : s.chdu.slips) paper += slip.data;
    });
    EXPECT_NE(paper.find("Dokl:131069"), std::string::npos);
    EXPECT_NE(paper.find(" " + last + " ---"), std::string::npos);

    runBill(*model, receiptBill());
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{bll::kMonthNumbersUsed});
    EXPECT_NE(posRead().find("\"errCode\":-1284,"), std::string::npos) << posRead();
    EXPECT_TRUE(logged("131069")) << "the refusal is logged";
    EXPECT_EQ(registeredNumbers().size(), 1u) << "refused before registration";
    EXPECT_EQ(exchangeRecords().size(), 1u);
    EXPECT_EQ(saleNumbers().size(), 1u);
    EXPECT_EQ(waiting(), 0u);
}

// A sale that waits for room in its entry and a disk still short of room: the receipt
// is refused for the room (-1282), what the operator must make, not for the waiting
// exchange; once there is room the waiting sale is recorded first.
TEST_F(OutboxFaults, ASaleWaitingForRoomRefusesForTheRoomFirst) {
    ModelServices services;
    auto room = std::make_shared<uint64_t>(1u << 30);
    services.freeDiskSpace = [room](const std::filesystem::path&) -> std::optional<uint64_t> { return *room; };
    services.createSummaryService = [] { return std::make_unique<RefusingSales>(); };
    auto model = start(std::move(services));
    const auto pending = dir / bll::SalesRecorder::kFileName;
    std::filesystem::create_directory(pending);  // the disk takes no sale
    runBill(*model, receiptBill());
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    EXPECT_EQ(waiting(), 1u) << "the sale waits in its entry";

    *room = 1u << 20;
    runBill(*model, receiptBill());
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{bll::registration::kNoRoomForReceipt});
    EXPECT_NE(posRead().find("\"errCode\":-1282,"), std::string::npos) << posRead();
    EXPECT_EQ(registeredNumbers().size(), 1u) << "refused before registration";
    EXPECT_EQ(waiting(), 1u);
}

// Where a receipt number may be held cannot be read (the outbox folder, the pending
// registrations): that is no empty answer. The receipt is refused before registration
// with the code of a waiting exchange (-1281), the operator and the POS are told and
// the failure is logged; nothing is registered, stored or recorded.
TEST_F(OutboxFaults, WhereANumberMayBeHeldCannotBeReadTheReceiptIsRefused) {
    struct Case {
        const char* what;
        std::filesystem::path (*unreadable)(const std::filesystem::path& data);
        const char* logged;
    };
    const Case cases[] = {
        {"the outbox cannot be listed",
         [](const std::filesystem::path& data) {
             testsupport::writeFile(data / "ekasaOutbox", "not a folder");
             return data / "ekasaOutbox";
         },
         "cannot be listed"},
        {"the pending registrations cannot be read",
         [](const std::filesystem::path& data) {
             std::filesystem::create_directory(data / bll::SalesRecorder::kRegistrationsFileName);
             return data / bll::SalesRecorder::kRegistrationsFileName;
         },
         "Pending file cannot be read"},
    };
    auto model = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto made = c.unreadable(dir.path());
        const size_t told = ui.errorCodes().size();
        runBill(*model, receiptBill());
        const auto codes = ui.errorCodes();
        EXPECT_EQ(std::vector<int>(codes.begin() + static_cast<std::ptrdiff_t>(told), codes.end()),
                  std::vector<int>{bll::registration::kExchangesWaiting});
        EXPECT_NE(posRead().find("\"errCode\":-1281,"), std::string::npos) << posRead();
        EXPECT_TRUE(logged(c.logged));
        EXPECT_TRUE(service->requests().empty());
        EXPECT_TRUE(exchangeRecords().empty());
        EXPECT_TRUE(saleNumbers().empty());
        std::filesystem::remove_all(made);
        model->setReady(true);  // the operator's answer to the refusal
    }
    runBill(*model, receiptBill());
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    EXPECT_EQ(registeredNumbers().size(), 1u);
}

// The answer cannot join its write-ahead entry (the disk fails after the service
// answered): the receipt is registered, so it goes on and ends registered, stored,
// recorded and told to the POS, never a failed bill the POS would send again.
TEST_F(OutboxFaults, AnAnswerThatCannotJoinItsEntryStillEndsTheReceiptRegistered) {
    adjust = [this](ReceiptStepScript& steps) {
        auto registerReceipt = steps.registerReceipt;
        steps.registerReceipt = [this, registerReceipt] {
            auto view = registerReceipt();
            // Nothing can be written at the entry's name any more.
            for (const auto& entry : bll::ExchangeOutbox(outboxFolder()).entries()) {
                std::filesystem::remove(entry);
                std::filesystem::create_directory(entry);
            }
            return view;
        };
    };
    auto model = start();
    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_TRUE(logged("the receipt goes on"));
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    EXPECT_EQ(posRead().find("\"uid\":\"NONE\""), std::string::npos) << posRead();
    EXPECT_EQ(exchangeRecords().size(), 1u);
    EXPECT_EQ(exchangeRecords()[0].substr(0, 3), "XO:");
    EXPECT_EQ(saleNumbers().size(), 1u);
    EXPECT_EQ(waiting(), 0u);
}

// A receipt's write-ahead entry lives from its registration to the receipt's end: it
// is written once the receipt is numbered and before its answer is handled, and goes
// only after the CHDU stored the exchange, the sale was recorded and the receipt
// printed. Meanwhile it is the receipt's own, not counted as waiting; an exchange the
// CHDU did not take, or a sale nothing could keep, leaves it waiting for a later settle.
TEST_F(OutboxFaults, TheEntryLivesFromTheRegistrationToTheEndOfItsReceipt) {
    enum class Scene { Done, SaleKeptNowhere, ExchangeKept };
    struct Order {
        Scene scene;
        const char* first;
        const char* then;  // null: `first` never happens
    };
    const Order orders[] = {
        {Scene::Done, "numberReceipt", "entry written"},
        {Scene::Done, "registerReceipt", "entry written"},
        {Scene::Done, "entry written", "handleEkasaResponse"},
        {Scene::Done, "storeEkasaExchange", "entry removed"},
        {Scene::Done, "recordSale", "entry removed"},
        {Scene::Done, "printReceipt", "entry removed"},
        {Scene::Done, "printSettled", "entry removed"},
        {Scene::Done, "publishDeviceInfo", "entry removed"},
        {Scene::Done, "entry waits", nullptr},
        {Scene::SaleKeptNowhere, "entry written", "storeEkasaExchange"},
        {Scene::SaleKeptNowhere, "recordSale", "entry waits"},
        {Scene::SaleKeptNowhere, "entry waits", "printReceipt"},
        {Scene::SaleKeptNowhere, "entry removed", nullptr},
        {Scene::ExchangeKept, "entry written", "storeEkasaExchange"},
        {Scene::ExchangeKept, "storeEkasaExchange", "entry waits"},
        {Scene::ExchangeKept, "entry waits", "recordSale"},
        {Scene::ExchangeKept, "recordSale", "printReceipt"},
        {Scene::ExchangeKept, "entry removed", nullptr},
    };
    OrvikModel* running = nullptr;
    std::vector<std::string> trace;
    size_t entries = 0;
    bool waits = false;
    // What the outbox and the device status show before each step and after the bill.
    auto note = [&](const std::string& step) {
        const size_t now = waiting();
        if (now > entries) trace.push_back("entry written");
        if (now < entries) trace.push_back("entry removed");
        entries = now;
        const bool shown = running->deviceStatusJson(false).find("\"outboxWaiting\":") != std::string::npos;
        if (shown && !waits) trace.push_back("entry waits");
        waits = shown;
        if (!step.empty()) trace.push_back(step);
    };
    adjust = [&](ReceiptStepScript& steps) {
        auto traced = [&](auto& fn, const char* name) {
            fn = [&note, inner = fn, name](auto&&... args) {
                note(name);
                return inner(std::forward<decltype(args)>(args)...);
            };
        };
        traced(steps.numberReceipt, "numberReceipt");
        traced(steps.registerReceipt, "registerReceipt");
        traced(steps.handleEkasaResponse, "handleEkasaResponse");
        traced(steps.storeEkasaExchange, "storeEkasaExchange");
        traced(steps.recordSale, "recordSale");
        traced(steps.printReceipt, "printReceipt");
        traced(steps.printSettled, "printSettled");
        traced(steps.publishDeviceInfo, "publishDeviceInfo");
    };
    const auto pending = dir / bll::SalesRecorder::kFileName;
    for (const Scene scene : {Scene::ExchangeKept, Scene::Done, Scene::SaleKeptNowhere}) {
        const char* name = scene == Scene::Done              ? "done"
                           : scene == Scene::SaleKeptNowhere ? "the sale kept nowhere"
                                                             : "the exchange kept";
        SCOPED_TRACE(name);
        std::filesystem::remove_all(outboxFolder());
        std::filesystem::remove_all(pending);
        ModelServices services;
        if (scene == Scene::SaleKeptNowhere) {
            services.createSummaryService = [] { return std::make_unique<RefusingSales>(); };
            std::filesystem::create_directory(pending);  // cannot be written as a file
        }
        auto model = start(std::move(services));
        if (scene == Scene::ExchangeKept) {
            ui.onAsk = [](const std::string&) { return false; };
            sim.with([](devsim::SimState& s) { s.faults.commandNaks["XO"] = {1, "EW"}; });
        }
        running = model.get();
        trace.clear();
        entries = waiting();
        waits = false;
        runBill(*model, receiptBill());
        note("");
        EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
        EXPECT_EQ(waiting(), scene == Scene::Done ? 0u : 1u);
        auto at = [&](const char* event) { return std::find(trace.begin(), trace.end(), event); };
        for (const Order& o : orders) {
            if (o.scene != scene) continue;
            if (!o.then) {
                EXPECT_EQ(at(o.first), trace.end()) << o.first << ": " << ::testing::PrintToString(trace);
                continue;
            }
            ASSERT_NE(at(o.first), trace.end()) << o.first << ": " << ::testing::PrintToString(trace);
            ASSERT_NE(at(o.then), trace.end()) << o.then << ": " << ::testing::PrintToString(trace);
            EXPECT_LT(at(o.first), at(o.then)) << o.first << " before " << o.then << ": "
                                               << ::testing::PrintToString(trace);
        }
        running = nullptr;
        model.reset();
    }
}

// The states a stop leaves after the CHDU took a receipt: its sale not yet recorded
// (the start records it from the exchange and tells the operator it was not printed),
// or recorded and the entry still there (a kill before the print, which the entry now outlives),
// or its file came back after a power loss with the answer cut off (it reads as its
// write-ahead record, XN). At the next start it is found in the CHDU under its number,
// nothing is written again, the sale is found by number and OKP (not recorded twice),
// and the operator is told to print a copy, naming the receipt by the service's id.
// An entry marked as printed (a kill after the print, before the entry went) asks for
// no copy. A POS that cleared info.json reads, from the start, the receipt as the
// settle left it: its service id, and "printed":false where the operator is told to
// print a copy. The CHDU holds an online receipt under the service's processing time: with
// the answer cut off it is found whatever the service's clock says (a few minutes
// ahead, or further than the minutes read at once), never stored again as offline and
// so never sent and registered a second time; so does one stored beside an error
// receipt the CHDU held (Xw), on a CHDU that counts it as its last receipt.
TEST_F(OutboxFaults, AnEntryBackAfterAStopIsFoundInTheChduAndToldAsMaybeUnprinted) {
    enum class Left { BeforeTheSale, BeforeThePrint, AnswerCut, AfterThePrint };
    struct Case {
        const char* what;
        Left left;
        int serviceAheadS;  // the service's clock ahead of this computer's
        bool besideErrorReceipt = false;
    };
    const Case cases[] = {
        {"before the sale was recorded", Left::BeforeTheSale, 0},
        {"before the sale was recorded, the service's clock 420 s ahead", Left::BeforeTheSale, 420},
        {"the entry whole", Left::BeforeThePrint, 0},
        {"the answer cut off", Left::AnswerCut, 0},
        {"the answer cut off, the service's clock 150 s ahead", Left::AnswerCut, 150},
        {"the answer cut off, the service's clock 330 s ahead", Left::AnswerCut, 330},
        {"the answer cut off, the service's clock 420 s ahead", Left::AnswerCut, 420},
        {"beside an error receipt, the answer cut off, the service's clock 420 s ahead", Left::AnswerCut, 420, true},
        {"after the print", Left::AfterThePrint, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool answerCut = c.left == Left::AnswerCut;
        const size_t logBefore = log.lines().size();
        std::filesystem::remove_all(outboxFolder());
        if (c.serviceAheadS > 0) {
            ekasadouble::Answer ahead;
            ahead.processDateAheadS = c.serviceAheadS;
            service->queue(ahead);
        }
        if (c.besideErrorReceipt) {
            // An error receipt without a number or a record: the receipt goes on as its
            // next sending and is stored as Xw.
            sim.with([](devsim::SimState& s) {
                s.chdu.lastErrorReceipt = std::string("202612141030000000") + std::string(4, '\0');
            });
        }
        std::string image = doneEntryImage();
        const bll::ExchangeRecord done = bll::decodeExchange(image);
        ASSERT_EQ(done.command, c.besideErrorReceipt ? "Xw" : "XO");
        if (c.besideErrorReceipt) {
            // The CHDU names the receipt as its last one; its error receipt is resolved.
            sim.with([&](devsim::SimState& s) {
                for (const auto& [key, data] : s.chdu.records)
                    if (key.size() == 21 && key.rfind("Xw:", 0) == 0 && std::stoul(key.substr(15)) == done.number)
                        s.chdu.lastReceipt = key.substr(5, 6) + key.substr(21 - s.chdu.receiptDigits);
                s.chdu.lastErrorReceipt = std::string(22, '\0');
            });
        }
        bool printed = false;
        bll::decodeExchange(image, nullptr, nullptr, &printed);
        EXPECT_TRUE(printed) << "the done receipt's entry carries the mark";
        if (answerCut) {
            const auto joined = image.find("joined ");
            ASSERT_NE(joined, std::string::npos);
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(joined), image.end(), '\0');
        } else if (c.left == Left::BeforeThePrint || c.left == Left::BeforeTheSale) {
            ASSERT_NO_FATAL_FAILURE(removePrintedMark(image));
        }
        const std::string name = entryName(done, "XN");
        testsupport::writeFile(outboxFolder() / name, image);
        const auto records = exchangeRecords();
        const auto sales = saleNumbers();
        if (c.left == Left::BeforeTheSale) {
            // The sale's transaction never ran.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(salesDatabasePath(dir.path()).c_str(), &db), SQLITE_OK);
            const std::string last = "(SELECT MAX(id) FROM Receipt)";
            const std::string sql = "DELETE FROM Item WHERE receiptId = " + last + "; DELETE FROM Tender WHERE receiptId = " +
                                    last + "; DELETE FROM Receipt WHERE id = " + last + ";";
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
            ASSERT_EQ(saleNumbers().size() + 1, sales.size());
        }
        const std::string id = service->requests().back().answerId;
        ASSERT_FALSE(id.empty());

        std::filesystem::remove(dir / "info.json");
        auto model = start();
        const std::string result = posRead();
        EXPECT_NE(result.find("\"errCode\":1,"), std::string::npos) << result;
        EXPECT_NE(result.find("\"uid\":\"" + id + "\""), std::string::npos) << result;
        EXPECT_EQ(result.find("\"printed\":false") != std::string::npos, c.left != Left::AfterThePrint) << result;
        EXPECT_EQ(waiting(), 0u);
        EXPECT_EQ(exchangeRecords(), records) << "nothing stored again";
        // A sale recorded from its exchange is dated by its request's CreateDate, which
        // this fixture takes from another clock than the numbering's: the numbers count.
        auto counters = [](std::vector<std::string> numbers) {
            for (auto& n : numbers) n = n.substr(6);
            return numbers;
        };
        EXPECT_EQ(counters(saleNumbers()), counters(sales)) << "recorded once";
        const auto lines = log.lines();
        const auto told = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(logBefore), lines.end(),
                                       [](const auto& line) {
                                           return line.second.find("print a copy for the customer") != std::string::npos;
                                       });
        EXPECT_EQ(told != lines.end(), c.left != Left::AfterThePrint);
        if (told != lines.end()) {
            EXPECT_NE(told->second.find("(" + id + ")"), std::string::npos) << told->second;
        }
        // The next receipt (an online one sends what the CHDU keeps offline after it).
        runBill(*model, receiptBill());
        const auto registered = registeredNumbers();
        EXPECT_EQ(std::count(registered.begin(), registered.end(), std::to_string(done.number)), 1)
            << "registered once at the service";
        const auto held = exchangeRecords();
        EXPECT_EQ(std::count_if(held.begin(), held.end(),
                                [&](const std::string& key) {
                                    return key.size() == 21 && std::stoul(key.substr(15)) == done.number;
                                }),
                  1)
            << "one CHDU record: " << ::testing::PrintToString(held);
        EXPECT_TRUE(distinct(registered));
        model.reset();
    }
}

// A log that drops the lines of a thread that hushed it, as the windowless program's
// retry hushes an attempt whose failure it already reported (ConsoleLog::Hush), except
// what is logged as news.
class HushingLog final : public Log {
public:
    explicit HushingLog(Log& to) : to_(to) {}
    void log(int16_t code, const std::string& text) override {
        if (hushed && !LogNews::active()) return;
        to_.log(code, text);
    }
    bool hushed = false;  // set and read on the test's thread only

private:
    Log& to_;
};

// The receipt a stop kept from its print waits in an entry that lost its answer; the
// next start finds the printer busy ("Not ready"), so nothing is settled. The printer
// back, a later connection attempt (the retry's, its repeated failures hushed) settles
// the entry: the operator is still told to print a copy, as a start's settle tells.
TEST_F(OutboxFaults, AnUnprintedReceiptSettledByALaterConnectionIsToldAsAtAStart) {
    std::string image = doneEntryImage();
    const bll::ExchangeRecord done = bll::decodeExchange(image);
    const auto joined = image.find("joined ");
    ASSERT_NE(joined, std::string::npos);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(joined), image.end(), '\0');
    testsupport::writeFile(outboxFolder() / entryName(done, "XN"), image);
    const auto records = exchangeRecords();
    const auto sales = saleNumbers();
    const std::string id = service->requests().back().answerId;

    sim.with([](devsim::SimState& s) { s.chdu.state = '1'; });
    ModelServices services;
    services.clock = &clock;
    auto model = make(std::move(services));
    try {
        model->loadPrinterInfo();
    } catch (const std::exception&) {
        // A start that finds the printer busy may fail: the entry is what counts.
    }
    EXPECT_EQ(waiting(), 1u) << "nothing settled while the printer is busy";

    // The attempt that finds the printer back replaces it (as one that found it not
    // ready does) and settles what waits, its log hushed.
    HushingLog hushing(log);
    LogLocator::set(&hushing);
    sim.with([](devsim::SimState& s) { s.chdu.state = '0'; });
    hushing.hushed = true;
    try {
        model->reconnectPrinter();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    hushing.hushed = false;
    LogLocator::set(&log);

    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(exchangeRecords(), records) << "nothing stored again";
    EXPECT_EQ(saleNumbers(), sales) << "recorded once";
    EXPECT_TRUE(logged("(" + id + ") was registered, stored and recorded before the program stopped, and may not "
                       "have been printed: print a copy for the customer"));
    EXPECT_EQ(registeredNumbers().size(), 1u);
}

// An entry kept under the test service (its answer signed by a certificate of another
// organisation) and settled after the switch to production: the CHDU holds its
// exchange, but its sale cannot be recorded from it (the answer fails the production
// check). The entry is kept aside under its own name, the operator told once, and
// later receipts go on with numbers of their own; the entry still holds its number.
TEST_F(OutboxFaults, AnEntryWhoseSaleCannotBeRecordedIsKeptAsideAndReceiptsGoOn) {
    configure([&](AppConfig& c) {
        c.eet.test = true;
        c.eet.serverTestPath = service->url();
    });
    service->queue(ekasadouble::Answer(ekasadouble::Mode::WrongCertificate));
    std::string image = doneEntryImage();
    const bll::ExchangeRecord done = bll::decodeExchange(image);
    ASSERT_EQ(done.command, "XO");
    ASSERT_NO_FATAL_FAILURE(removePrintedMark(image));
    const std::string name = entryName(done, "XO");
    testsupport::writeFile(outboxFolder() / name, image);
    configure([](AppConfig& c) { c.eet.test = false; });
    std::vector<std::pair<int, std::string>> told;
    ui.onError = [&](const FmException& e) { told.emplace_back(e.code(), e.what()); };

    auto model = start();
    ASSERT_EQ(told.size(), 1u) << "told once, at the start";
    EXPECT_NE(told[0].second.find(name), std::string::npos) << told[0].second;
    EXPECT_NE(told[0].second.find("receipts go on"), std::string::npos) << told[0].second;
    EXPECT_EQ(waiting(), 0u);
    const auto kept = outboxFolder() / (name + ".unrecorded");
    EXPECT_TRUE(std::filesystem::exists(kept)) << "kept for a person";
    EXPECT_EQ(testsupport::readFile(kept), image);

    runBill(*model, receiptBill());
    runBill(*model, receiptBill());
    EXPECT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(posRead().find("\"errCode\":1,"), std::string::npos) << posRead();
    const auto numbers = registeredNumbers();
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_TRUE(distinct(numbers)) << ::testing::PrintToString(numbers);
    EXPECT_EQ(numbers[1], std::to_string(done.number + 1));
    EXPECT_EQ(numbers[2], std::to_string(done.number + 2));
    EXPECT_EQ(saleNumbers().size(), 3u) << "the first one's row from its own run, then one a receipt";
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(waiting(), 0u);
    model.reset();

    // At the next start it is neither settled nor told again.
    model = start();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// The CHDU keeps refusing an exchange until it is set aside: the operator's box names
// the tray's menu item in the code page of the text around it (the log's), so it reads
// right there, never as UTF-8 bytes read as CP1250.
TEST_F(OutboxFaults, TheSetAsideMessageNamesItsMenuItemInTheLogsCodePage) {
    std::string told;
    ui.onError = [&](const FmException& e) {
        if (e.code() == bll::registration::kStoreGivenUp) told = e.what();
    };
    auto model = start();
    ui.onAsk = [](const std::string&) { return false; };
    sim.with([](devsim::SimState& s) { s.faults.commandNaks["XO"] = {1000, "EW"}; });
    runBill(*model, receiptBill());
    for (int i = 0; i < 10 && bll::ExchangeOutbox(outboxFolder()).setAside().empty(); ++i)
        model->storePendingExchanges();
    ASSERT_EQ(bll::ExchangeOutbox(outboxFolder()).setAside().size(), 1u);
    EXPECT_NE(told.find(utf8ToCp1250("Nevyriešená chyba s CHDU")), std::string::npos) << told;
    EXPECT_NE(told.find("\"Ulo\x9E" "i\x9D odlo\x9E" "en\xE9 z\xE1znamy do CHDU\""), std::string::npos) << told;
    EXPECT_EQ(told.find("\xC5"), std::string::npos) << "no UTF-8 bytes in CP1250 text: " << told;
}

// The operator's retry command (its own thread, as the tray and the client message run
// it) beside bills on the worker: the count of entries that hold numbers is written and
// read under one lock, so a bill's check never sees a count half way through a retry
// (a data race under TSan before), and every bill still goes through.
TEST_F(OutboxFaults, TheRetryCommandBesideBillsSharesTheCountUnderOneLock) {
    auto model = start();
    std::atomic<bool> done{false};
    std::atomic<int> retries{0};
    std::thread retry([&] {
        while (!done) {
            try {
                if (model->retrySetAsideExchanges() == 0) ++retries;
            } catch (const std::exception&) {
                // busy: tried again
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int i = 0; i < 3; ++i) runBill(*model, receiptBill());
    done = true;
    retry.join();
    EXPECT_GT(retries.load(), 0);
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_EQ(saleNumbers().size(), 3u);
    EXPECT_TRUE(distinct(registeredNumbers()));
    EXPECT_EQ(waiting(), 0u);
}
