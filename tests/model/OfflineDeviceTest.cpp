// Offline receipts inside the model on the device simulator and the eKasa double: a
// receipt (or a location) registered while the service is down is kept in the CHDU,
// sent again once the service answers (re-signed, SendingCount + 1, the record closed
// with XW and the sale given its identifier), after a bill, at the printer's request
// and on demand; refusals, undecodable records and a service that goes away in the
// middle of a run end as the operator can see; the unsent records print.
#include "ServiceSimFixture.h"
#include "db/ReceiptDatabase.h"
#include "devsim/DevSim.h"
#include "devsim/SimControl.h"
#include "ekasa/Location.h"
#include "ekasa/RegistrationResult.h"
#include "foundation/CodePage.h"
#include "model/HeadlessUserInterface.h"
#include "model/registration/ExchangeOutbox.h"
#include "model/registration/OfflineReceipts.h"
#include "model/registration/UnansweredSendings.h"
#include "support/ReadDatabase.h"


#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

// Today's date (the double dates its answers with the real clock, and the clock check
// compares them), with waits twenty times faster than real ones.
class TodayClock final : public Clock {
public:
    SystemTime now() const override { return real_.now(); }
    using Clock::utcOffset;
    std::chrono::seconds utcOffset(SystemTime at) const override { return real_.utcOffset(at); }
    SteadyTime steadyNow() const override { return SteadyTime{} + (std::chrono::steady_clock::now() - origin_) * 20; }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt& interrupt) override {
        while (steadyNow() < deadline) {
            if (interrupt.isStopped()) return false;
            auto left = (deadline - steadyNow()) / 20;
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5)));
        }
        return true;
    }

private:
    SystemClock real_;
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

struct Sale {
    std::string uniqueNumber, uid, dateReg;
};

class OfflineDeviceTest : public ServiceSimTest {
protected:
    OfflineDeviceTest() {
        configure([&](AppConfig& c) {
            c.vatRatesNew = {23, 19, 5};  // the VAT switch has run
            c.paths.infoPath = dir.path().string();
        });
    }
    std::unique_ptr<OrvikModel> start() {
        ModelServices services;
        services.clock = &today;
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        model->setReady(true);
        return model;
    }
    // A receipt while the service is down: its record name.
    std::string offlineReceipt(OrvikModel& model) {
        const auto before = simOffline();
        service->setDown(true);
        runBill(model, receiptBill());
        service->setDown(false);
        const auto after = simOffline();
        EXPECT_EQ(after.size(), before.size() + 1);
        return after.empty() ? std::string() : after.back();
    }
    std::vector<std::string> simOffline() {
        std::vector<std::string> out;
        sim.with([&](devsim::SimState& s) { out = s.chdu.offline; });
        return out;
    }
    // The record writes of one command and name, e.g. ("XW", name).
    std::vector<std::string> writes(const std::string& command, const std::string& name) {
        std::vector<std::string> out;
        sim.with([&](devsim::SimState& s) {
            for (const auto& [key, data] : s.chdu.writes)
                if (key == command + ":" + name) out.push_back(data);
        });
        return out;
    }
    std::vector<Sale> sales() {
        std::vector<Sale> rows;
        const auto read = testsupport::readDatabase(salesDatabasePath(dir.path()),
                                                    "SELECT uniqueNumber, uid, dateReg FROM Receipt ORDER BY id");
        for (const auto& r : read.rows)
            rows.push_back({testsupport::columnText(r, 0), testsupport::columnText(r, 1), testsupport::columnText(r, 2)});
        return rows;
    }
    int countOf(int code) {
        auto codes = ui.errorCodes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }

    TodayClock today;
};

}  // namespace

TEST_F(OfflineDeviceTest, AReceiptKeptOfflineIsSentAgainRegisteredAndRecorded) {
    auto model = start();
    const std::string name = offlineReceipt(*model);
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_TRUE(service->requests().empty()) << "the service was down";
    EXPECT_EQ(writes("XN", name).size(), 1u) << "the request alone, kept offline";
    auto rows = sales();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uniqueNumber, bll::offlineUniqueNumber(name));
    EXPECT_EQ(rows[0].uid, "");
    EXPECT_EQ(rows[0].dateReg, "");

    model->sendOfflineReceipts(0);
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& e : requests[0].errors) ADD_FAILURE() << e;
    EXPECT_EQ(requests[0].header["SendingCount"], "2") << "re-signed as the second sending";
    EXPECT_FALSE(requests[0].answerId.empty());
    EXPECT_TRUE(simOffline().empty()) << "the record is closed";
    EXPECT_FALSE(writes("XW", name).empty());
    rows = sales();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, requests[0].answerId);
    EXPECT_FALSE(rows[0].dateReg.empty());
    EXPECT_TRUE(model->isReady()) << "the readiness it had before the run";
    EXPECT_FALSE(model->canSendOffline()) << "nothing left to send";
}

TEST_F(OfflineDeviceTest, AnAcceptedResendAfterARefusalRecordsTheAcceptedIdentifier) {
    auto model = start();
    const std::string name = offlineReceipt(*model);
    service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, -104, "Chyba", 400});
    model->sendOffline(name);
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header["SendingCount"], "2");
    EXPECT_EQ(requests[1].header["SendingCount"], "3") << "each attempt is a sending of its own";
    for (const auto& r : requests)
        for (const auto& e : r.errors) ADD_FAILURE() << e;
    ASSERT_FALSE(requests[1].answerId.empty());
    auto rows = sales();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, requests[1].answerId) << "not the refusal's code";
    EXPECT_TRUE(simOffline().empty());
}

// The CHDU refuses the XW of a resent offline receipt and the operator gives up: the
// exchange waits in the outbox. Once it is stored (the next settle) the sale takes the
// service's id the XW holds, as it does when the XW is stored at once.
TEST_F(OfflineDeviceTest, AResendWhoseXwWaitedGivesItsSaleTheServicesIdOnceStored) {
    auto model = start();
    const std::string name = offlineReceipt(*model);
    ui.onAsk = [](const std::string&) { return false; };
    sim.with([](devsim::SimState& s) { s.faults.commandNaks["XW"] = {1, "EW"}; });
    EXPECT_THROW(model->sendOffline(name), FmException);
    EXPECT_EQ(bll::ExchangeOutbox(dir / "ekasaOutbox").entries().size(), 1u) << "the XW waits";
    EXPECT_EQ(sales()[0].uid, "");

    model->storePendingExchanges();
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_FALSE(requests[0].answerId.empty());
    const auto xw = writes("XW", name);
    ASSERT_EQ(xw.size(), 2u) << "request and answer";
    EXPECT_NE(xw[1].find("Id=\"" + requests[0].answerId + "\""), std::string::npos) << xw[1];
    const auto rows = sales();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, requests[0].answerId);
    EXPECT_FALSE(rows[0].dateReg.empty());
    EXPECT_TRUE(bll::ExchangeOutbox(dir / "ekasaOutbox").entries().empty());
}

// chduInfo.json tells the CHDU's counts as a step outside a bill leaves them: after a
// resend (also one whose store then failed), the offline count; after the operator's
// command stored the exchange that waited, no exchange waiting. Never the counts of
// before until the next bill.
TEST_F(OfflineDeviceTest, TheDeviceStatusFileTellsTheCountsAResendOrASettleLeaves) {
    auto model = start();
    auto status = [&] { return testsupport::readFile(dir / "chduInfo.json"); };
    const std::string name = offlineReceipt(*model);
    ASSERT_NE(status().find("\"offlineCount\":1,"), std::string::npos) << status();

    ui.onAsk = [](const std::string&) { return false; };
    sim.with([](devsim::SimState& s) { s.faults.commandNaks["XW"] = {1, "EW"}; });
    EXPECT_THROW(model->sendOfflineReceipts(0), FmException);
    EXPECT_NE(status().find("\"outboxWaiting\":1,"), std::string::npos) << "the XW waits: " << status();

    model->retrySetAsideExchanges();
    EXPECT_TRUE(simOffline().empty());
    EXPECT_NE(status().find("\"offlineCount\":0,"), std::string::npos) << status();
    EXPECT_EQ(status().find("outboxWaiting"), std::string::npos) << status();

    model->setReady(true);  // after a failed run the caller's failure handling decides
    offlineReceipt(*model);
    ASSERT_NE(status().find("\"offlineCount\":1,"), std::string::npos) << status();
    model->sendOfflineReceipts(0);
    EXPECT_TRUE(simOffline().empty());
    EXPECT_NE(status().find("\"offlineCount\":0,"), std::string::npos) << status();
}

TEST_F(OfflineDeviceTest, ARefusalRepeatedTwiceIsReportedOnceAndStoredAsRefused) {
    auto model = start();
    const std::string name = offlineReceipt(*model);
    service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, -101, "Chyba", 400});
    service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, -101, "Chyba", 400});
    model->sendOffline(name);
    EXPECT_EQ(service->requests().size(), 2u);
    EXPECT_EQ(countOf(-101), 1) << ::testing::PrintToString(ui.errorCodes());
    const auto refused = writes("XR", name);
    ASSERT_EQ(refused.size(), 2u) << "request and answer";
    EXPECT_NE(refused[0].find("RegisterReceiptRequest"), std::string::npos);
    EXPECT_NE(refused[1].find("EkasaErrorCode=\"-101\""), std::string::npos);
    EXPECT_TRUE(simOffline().empty());
    EXPECT_EQ(sales()[0].uid, "") << "a refused receipt gets no identifier";
    bool named = false;
    for (const auto& [code, text] : log.lines()) named = named || (code == -101 && text.find(name) != std::string::npos);
    EXPECT_TRUE(named) << "the log names the record";
}

TEST_F(OfflineDeviceTest, AnEmptyNameDoesNothingAndAnUndecodableRecordIsLoggedAndClosed) {
    auto model = start();
    const std::string name = "202501151230000042";
    sim.with([&](devsim::SimState& s) {
        s.chdu.records["XN:" + name] = "no XML here";
        s.chdu.offline.push_back(name);
    });
    int frames = 0;
    sim.with([&](devsim::SimState& s) { frames = s.frames; });
    model->sendOffline("");
    sim.with([&](devsim::SimState& s) { EXPECT_EQ(s.frames, frames) << "no CHDU traffic"; });

    model->sendOffline(name);
    EXPECT_TRUE(service->requests().empty());
    const auto closed = writes("XR", name);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], " ");
    EXPECT_TRUE(simOffline().empty());
    bool logged = false;
    for (const auto& [code, text] : log.lines())
        logged = logged || (code == -1116 && text == "for xml name: " + name + " reason: Xml data sa nepodarilo dekodovat");
    EXPECT_TRUE(logged);
}

TEST_F(OfflineDeviceTest, TheServiceGoingDownInTheMiddleStopsTheRunAndKeepsTheRest) {
    auto model = start();
    for (int i = 0; i < 3; ++i) offlineReceipt(*model);
    ASSERT_EQ(simOffline().size(), 3u);
    model->adjustOfflineSteps = [this](bll::OfflineSteps& steps) {
        steps.registerReceipt = [this, registerReceipt = steps.registerReceipt](be::Bill& b) {
            auto result = registerReceipt(b);
            service->setDown(true);
            return result;
        };
    };
    try {
        model->sendOfflineReceipts(0);
        ADD_FAILURE() << "the run goes on without the service";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1);
        EXPECT_STREQ(e.what(), "EKasa offline on Offline sending");
    }
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(simOffline().size(), 2u) << "the others wait for the next run";
    auto rows = sales();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const Sale& s) { return !s.uid.empty(); }), 1);
}

TEST_F(OfflineDeviceTest, AfterABillTheWaitingRecordsAreSentAndAFailureStaysOutOfTheBill) {
    auto model = start();
    const std::string first = offlineReceipt(*model);
    runBill(*model, receiptBill());  // online: afterwards the waiting one goes
    EXPECT_TRUE(model->isBillDone());
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header["SendingCount"], "2") << "the resent record after the new receipt";
    EXPECT_TRUE(simOffline().empty());
    EXPECT_FALSE(writes("XW", first).empty());

    // A failing resend: the bill keeps its result and its files.
    offlineReceipt(*model);
    model->adjustOfflineSteps = [](bll::OfflineSteps& steps) {
        steps.checkChdu = [] { throw FmException(-1234, "CHDU check failed"); };
    };
    const int infoBefore = infoCalls;
    runBill(*model, receiptBill());
    EXPECT_TRUE(model->isBillDone());
    EXPECT_EQ(countOf(-1234), 1) << "told once";
    EXPECT_EQ(simOffline().size(), 1u) << "kept for the next run";
    EXPECT_GT(infoCalls, infoBefore);
    EXPECT_EQ(lastInfoCode, 1) << "the bill's own result";
    EXPECT_NE(testsupport::readFile(dir / "info.json").find("\"errCode\":1,"), std::string::npos);
    EXPECT_TRUE(model->isReady());
}

TEST_F(OfflineDeviceTest, ThePrinterRequestRunsAsAJobOnTheBillWorker) {
    auto model = start();
    const std::string name = offlineReceipt(*model);
    std::atomic<bool> onWorker{false};
    model->adjustOfflineSteps = [&](bll::OfflineSteps& steps) {
        steps.checkCertificate = [&, check = steps.checkCertificate] {
            onWorker = model->isProcessing();
            check();
        };
    };
    devsim::requestResend(sim);
    ASSERT_TRUE(pumpUntil([&] { return simOffline().empty() && !model->isProcessing(); }));
    EXPECT_TRUE(onWorker) << "sent in a bill's place";
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_TRUE(model->isReady());

    // Asked while a bill runs (a command bill: no resend follows it of itself): sent
    // once the bill has ended, not dropped.
    offlineReceipt(*model);
    // Asked once: the job that follows the bill starts the user interface as well. The
    // hook stays (the worker may start the interface again for a later job) and owns
    // its flag, so it never races with the test or outlives what it reads.
    auto ask = std::make_shared<std::atomic<bool>>(true);
    ui.onStart = [ask, this] {
        if (ask->exchange(false)) devsim::requestResend(sim);
    };
    runBill(*model, "\x1B" "!T\x1B" "e");
    ASSERT_TRUE(pumpUntil([&] { return simOffline().empty() && !model->isProcessing(); }))
        << "the record waiting since before the bill is sent after it";
    EXPECT_TRUE(model->isReady());

    // Not taking bills: the request is left, and the operator told. The service stays
    // down until the model no longer takes bills, so no sending after the receipt can
    // take the record first.
    // The request of the part before may still bring a job of its own after its bill
    // (it was read during that bill and is handed over after it): the model is let
    // settle first, so the receipt is not offered to a busy worker.
    auto quietSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] {
        if (!model->isReady() || model->isProcessing()) quietSince = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(1500);
    }));
    const auto before = simOffline();
    service->setDown(true);
    runBill(*model, receiptBill());
    ASSERT_EQ(simOffline().size(), before.size() + 1);
    model->setReady(false);
    ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
    service->setDown(false);
    const int notices = ui.notices;
    devsim::requestResend(sim);
    ASSERT_TRUE(pumpUntil([&] { return ui.notices > notices; }));
    EXPECT_EQ(ui.lastNotice, "Prostredie nie je pripraven\xE9" " na odoslanie offline dokladov");
    EXPECT_EQ(simOffline().size(), 1u);
    EXPECT_FALSE(model->isReady());
}

// The printer's request comes as a bill ends: refused as a job while the bill runs,
// it is either left for that bill's end or, when the bill ended in between (the end
// has already looked for requests), offered again. Either way it runs once, as a job
// after the bill, never inside it and never lost.
TEST_F(OfflineDeviceTest, APrinterRequestAsTheBillEndsRunsOnceAfterIt) {
    struct Case {
        const char* name;
        bool billEndsBeforeTheRequestIsLeft;
    };
    for (const Case& c : {Case{"the bill still runs", false}, Case{"the bill ended meanwhile", true}}) {
        SCOPED_TRACE(c.name);
        auto model = start();
        offlineReceipt(*model);
        const int endsBefore = ui.ends;
        std::atomic<int> sent{0};
        std::atomic<int> billEndsAtSending{-1};
        std::atomic<bool> sentOnTheWorker{false};
        model->adjustOfflineSteps = [&](bll::OfflineSteps& steps) {
            steps.checkCertificate = [&, check = steps.checkCertificate] {
                // Every bill tries the waiting records itself before its end: that
                // attempt fails here, so the record is left to the printer's request.
                if (ui.ends == endsBefore) throw FmException(-1234, "not the request's sending");
                ++sent;
                billEndsAtSending = ui.ends.load();
                sentOnTheWorker = model->isProcessing();
                check();
            };
        };
        std::atomic<bool> refused{false};
        model->afterPrinterRequestRefused = [&] {
            refused = true;
            if (!c.billEndsBeforeTheRequestIsLeft) return;
            // Held here (the requesting thread) until the bill has wholly ended.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (model->isProcessing() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        std::thread requester;
        std::atomic<bool> asked{false};
        ui.onStart = [&] {
            if (asked.exchange(true)) return;  // the bill's start, not the job's
            requester = std::thread([&] { model->currentPrinter()->requestHandler()(dal::PrinterRequest::SendOffline); });
            // Left before the bill goes on, so the bill's end finds it.
            if (!c.billEndsBeforeTheRequestIsLeft) {
                requester.join();
                return;
            }
            // Refused before the bill goes on (the requester then waits for the bill's
            // end), however late a loaded machine runs the requesting thread.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!refused && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_TRUE(model->onBillText("\x1B" "!T\x1B" "e"));
        const bool done = pumpUntil([&] { return sent > 0 && !model->isProcessing(); });
        if (requester.joinable()) requester.join();
        ui.onStart = nullptr;
        model->afterPrinterRequestRefused = nullptr;
        ASSERT_TRUE(done) << "the request was lost: " << ui.lastNotice;
        EXPECT_TRUE(refused);
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(billEndsAtSending, endsBefore + 1) << "after the bill's end, never inside it";
        EXPECT_TRUE(sentOnTheWorker) << "as a job of its own on the bill worker";
        EXPECT_TRUE(simOffline().empty());
        EXPECT_TRUE(model->isReady());
    }
}

// The windowless program answers a repeated question yes only so many times, counted
// afresh for every bill: a printer's request run on the bill worker counts afresh too,
// or one run that used the budget up would leave every later run a no.
TEST_F(OfflineDeviceTest, EveryPrinterRequestJobStartsTheWindowlessAskBudgetAfresh) {
    auto model = start();
    offlineReceipt(*model);
    bll::HeadlessUserInterface windowless(bll::AskPolicy{bll::AskPolicy::Kind::Count, 1});
    UiLocator::set(&windowless);
    std::atomic<int> runs{0};
    std::mutex m;
    std::vector<bool> answers;
    model->adjustOfflineSteps = [&](bll::OfflineSteps& steps) {
        steps.checkChdu = [&, check = steps.checkChdu] {
            {
                std::lock_guard<std::mutex> l(m);
                answers.push_back(UiLocator::get()->ask("Opakovať zápis do CHDU?"));
            }
            // The first run ends before the record is sent: it waits for the second.
            if (++runs == 1) throw FmException(-1234, "CHDU check failed");
            check();
        };
    };
    devsim::requestResend(sim);
    const bool firstRan = pumpUntil([&] { return runs == 1 && !model->isProcessing(); });
    if (firstRan) devsim::requestResend(sim);
    const bool secondRan = firstRan && pumpUntil([&] { return simOffline().empty() && !model->isProcessing(); });
    UiLocator::set(&ui);
    ASSERT_TRUE(firstRan);
    ASSERT_TRUE(secondRan);
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(answers, (std::vector<bool>{true, true})) << "each run has its own yes";
}

// The hold that keeps bills out while records are listed off the bill worker is taken
// in one step with the acceptance of bills: a bill accepted just before leaves the
// hold to the bill (it runs, and the model is ready after it), never a hold that the
// bill's end turns into a model closed for good.
TEST_F(OfflineDeviceTest, ABillAcceptedAsTheListingBeginsLeavesTheModelReady) {
    auto model = start();
    bool offered = false;
    bool accepted = false;
    const int startsBefore = ui.starts;
    const int endsBefore = ui.ends;
    model->billWorker().beforeReadinessHold = [&] {
        if (std::exchange(offered, true)) return;
        accepted = model->onBillText("\x1B" "!T\x1B" "e");
        // The bill is under way (it holds the printer) before the listing goes on.
        if (accepted) pumpUntil([&] { return ui.starts == startsBefore + 1; });
    };
    model->listOfflineReceipts(EKasa::BillFilter());
    model->billWorker().beforeReadinessHold = nullptr;
    ASSERT_TRUE(offered);
    ASSERT_TRUE(accepted) << "the model was ready";
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == endsBefore + 1 && !model->isProcessing(); }));
    EXPECT_TRUE(model->isReady()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_TRUE(model->isBillDone());

    // Without a bill the hold is released as taken: ready again.
    model->listOfflineReceipts(EKasa::BillFilter());
    EXPECT_TRUE(model->isReady());
}

TEST_F(OfflineDeviceTest, TheUnsentPrintoutListsAReceiptAndALocationWhichThenRegister) {
    auto model = start();
    const std::string receipt = offlineReceipt(*model);
    service->setDown(true);
    EKasa::Gps here(48.1486, 17.1077);
    const int before = ui.ends;
    ASSERT_TRUE(model->registerLocation(&here));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == before + 1 && !model->isProcessing(); }));
    service->setDown(false);
    const auto names = simOffline();
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(ui.errorCodes());

    std::vector<std::string> blocks;
    for (const auto& n : names) blocks.push_back(model->offlineRecordText(n));
    EXPECT_FALSE(blocks[0].empty()) << "the receipt's entry";
    EXPECT_NE(blocks[1].find(utf8ToCp852("REGISTRÁCIA POLOHY\r\n")), std::string::npos) << blocks[1];
    EXPECT_NE(blocks[1].find("GPS\r\nAxisX:\t"), std::string::npos) << blocks[1];

    const size_t slipsBefore = devsim::slips(sim).size();
    model->sendAllOffline(EKasa::BillFilter());
    const auto slips = devsim::slips(sim);
    ASSERT_GT(slips.size(), slipsBefore);
    const std::string printed = slips.back().data;
    const std::string frame = bll::unsentPrintout("", blocks);
    ASSERT_GT(printed.size(), frame.size());
    EXPECT_EQ(printed.substr(printed.size() - frame.size()), frame) << "the blocks, rules, seven lines and the cut";
    EXPECT_NE(printed.find("FILTER: "), std::string::npos) << "the header describes the filter";
    EXPECT_EQ(simOffline().size(), 2u) << "printing sends nothing";

    model->sendOfflineReceipts(0);
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, "location");
    for (const auto& r : requests)
        for (const auto& e : r.errors) ADD_FAILURE() << e;
    EXPECT_TRUE(simOffline().empty());
}

// The service answers the resend with a 5xx page: nothing changes in the CHDU (no
// second offline exchange, which the CHDU would refuse, nothing in the outbox), the
// record stays listed for the next run, and the model stays ready after a bill whose
// resend failed so.
TEST_F(OfflineDeviceTest, AResendTheServiceDoesNotAnswerLeavesTheRecordAsItWas) {
    auto model = start();
    const std::string name = offlineReceipt(*model);
    ASSERT_FALSE(name.empty());
    service->queue(ekasadouble::Answer{ekasadouble::Mode::ServerErrorHtml, 0, "", 503});
    model->sendOffline(name);
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(writes("XN", name).size(), 1u) << "no second offline exchange";
    EXPECT_TRUE(writes("XW", name).empty());
    EXPECT_TRUE(writes("XR", name).empty());
    EXPECT_EQ(simOffline(), std::vector<std::string>{name}) << "still listed";
    EXPECT_TRUE(bll::ExchangeOutbox(dir / "ekasaOutbox").empty()) << "nothing in the outbox";
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());

    // After a registered bill the waiting record is tried again and the service fails
    // once more: the till stays ready.
    service->queue(ekasadouble::Answer{});
    service->queue(ekasadouble::Answer{ekasadouble::Mode::ServerErrorHtml, 0, "", 502});
    runBill(*model, receiptBill());
    EXPECT_EQ(simOffline(), std::vector<std::string>{name});
    EXPECT_TRUE(model->isReady());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());

    // Answered at last: registered as the receipt it is.
    model->sendOffline(name);
    EXPECT_TRUE(simOffline().empty());
    EXPECT_FALSE(writes("XW", name).empty());
    EXPECT_FALSE(sales()[0].uid.empty());
}

// A resend the service took without its answer reaching the program, then a restart
// (a new model on the same data folder): the next sending counts on from the one the
// service took, so a service that refuses any SendingCount it has seen registers it at
// once, and the sale gets that registration's identifier. The program may also stop
// after the request went out and before it took the answer (a kill): the count was kept
// before the sending.
TEST_F(OfflineDeviceTest, AnUnansweredResendIsCountedOnAfterARestart) {
    struct Row {
        const char* name;
        ekasadouble::Answer lost;
        bool stopsBeforeTheAnswer;
    };
    const Row rows[] = {
        {"the answer cut", ekasadouble::Answer{ekasadouble::Mode::CloseAfterRequest}, false},
        {"a 5xx page", ekasadouble::Answer{ekasadouble::Mode::ServerErrorHtml, 0, "", 503}, false},
        {"stopped before the answer was taken", ekasadouble::Answer{}, true},
    };
    service->setRefuseSeenCounts(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string name;
        const std::size_t before = service->requests().size();
        {
            auto model = start();
            name = offlineReceipt(*model);
            ASSERT_FALSE(name.empty());
            service->queue(row.lost);
            if (row.stopsBeforeTheAnswer) {
                model->adjustOfflineSteps = [](bll::OfflineSteps& steps) {
                    steps.registerReceipt = [sent = steps.registerReceipt](be::Bill& b) -> EKasa::RegistrationResult {
                        sent(b);
                        throw std::runtime_error("stopped");
                    };
                };
                EXPECT_THROW(model->sendOffline(name), std::runtime_error);
            } else {
                model->sendOffline(name);
            }
            EXPECT_EQ(simOffline(), std::vector<std::string>{name}) << "still listed";
        }
        auto model = start();
        model->sendOffline(name);
        const auto requests = service->requests();
        std::vector<std::string> counts;
        for (std::size_t i = before; i < requests.size(); ++i) {
            counts.push_back(requests[i].header.at("SendingCount"));
            for (const auto& e : requests[i].errors) ADD_FAILURE() << e;
        }
        EXPECT_EQ(counts, (std::vector<std::string>{"2", "3"}));
        EXPECT_TRUE(simOffline().empty()) << "the record is closed";
        EXPECT_EQ(writes("XW", name).size(), 2u) << "one exchange: the request and its answer";
        ASSERT_FALSE(requests.back().answerId.empty());
        const auto sold = sales();
        ASSERT_FALSE(sold.empty());
        EXPECT_EQ(sold.back().uid, requests.back().answerId);
        EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    }
}

// The service took a resend whose answer was lost, the next start's resend was reset
// on its way (the service never saw it, the program counts it as possibly taken), and
// the service judges each count against the last one it took, forgetting the counts it
// refused: it refuses every later count. A refusal that names the SendingCount leaves
// the record waiting and the operator told; it is never stored as refused while the
// service holds the receipt registered, and no count goes out twice.
TEST_F(OfflineDeviceTest, ARefusedSendingCountLeavesTheRecordWaitingNeverStoredAsRefused) {
    service->setForgetRefusedCounts(true);
    std::string name;
    {
        auto model = start();
        name = offlineReceipt(*model);
        ASSERT_FALSE(name.empty());
        service->queue(ekasadouble::Answer{ekasadouble::Mode::CloseAfterRequest});
        model->sendOffline(name);
    }
    auto model = start();
    service->queue(ekasadouble::Answer{ekasadouble::Mode::ClosedIdle});
    model->sendOffline(name);  // the start's resend, reset before the service took it
    ASSERT_EQ(service->requests().size(), 1u) << "the reset sending never reached the service";

    model->sendOffline(name);  // the link back
    const auto requests = service->requests();
    std::vector<std::string> counts;
    for (const auto& r : requests) counts.push_back(r.header.at("SendingCount"));
    EXPECT_EQ(counts, (std::vector<std::string>{"2", "4", "5"}));
    EXPECT_TRUE(requests[0].errors.empty()) << "the service holds the receipt registered";
    EXPECT_FALSE(requests[0].answerId.empty());
    EXPECT_TRUE(writes("XR", name).empty()) << "not stored as refused";
    EXPECT_TRUE(writes("XW", name).empty());
    EXPECT_EQ(writes("XN", name).size(), 1u);
    EXPECT_EQ(simOffline(), std::vector<std::string>{name}) << "still waiting";
    EXPECT_TRUE(bll::ExchangeOutbox(dir / "ekasaOutbox").empty());
    EXPECT_EQ(sales().size(), 1u);
    EXPECT_EQ(sales()[0].uid, "") << "no identifier the program has not seen";
    bool told = false;
    for (const auto& [code, text] : log.lines())
        told = told || (text.find(name) != std::string::npos && text.find("SendingCount") != std::string::npos &&
                        text.find("not stored as refused") != std::string::npos);
    EXPECT_TRUE(told) << "the operator is told";

    // The next run counts on past every count sent.
    model->sendOffline(name);
    const auto again = service->requests();
    ASSERT_GE(again.size(), 4u);
    EXPECT_EQ(again[3].header.at("SendingCount"), "6");
    EXPECT_TRUE(writes("XR", name).empty());
}

// A damaged counts file that may hold the record's count: the record is not sent
// (the operator told through the log), nothing reaches the service, and the file keeps
// what it held.
TEST_F(OfflineDeviceTest, ARecordADamagedCountsFileCannotVouchForIsNotSent) {
    auto model = start();
    const std::string name = offlineReceipt(*model);
    ASSERT_FALSE(name.empty());
    const auto file = dir / bll::UnansweredSendings::kFileName;
    const std::string damaged = "EKASA-SENDINGS 1\n3 O-1\n4 " + name.substr(0, 6);
    std::ofstream(file, std::ios::binary) << damaged;
    EXPECT_THROW(model->sendOffline(name), std::runtime_error);
    EXPECT_TRUE(service->requests().empty());
    EXPECT_EQ(simOffline(), std::vector<std::string>{name});
    EXPECT_TRUE(writes("XR", name).empty());
    EXPECT_EQ(testsupport::readFile(file), damaged);
    EXPECT_GE(logCount(bll::kDamagedSendingsFile), 1u);
}

// A sending went unanswered (count 2 kept), then the counts file was spoiled over the
// record's line in a way that keeps the line's shape: the next sending counts on past
// every count the file kept, so the service never sees a count twice, and the log
// names the record.
TEST_F(OfflineDeviceTest, ASpoiledLineOfTheCountsFileNeverRepeatsACount) {
    struct Row {
        const char* name;
        bool spoilName;  // else the count's digit
    };
    const Row rows[] = {{"a byte of the record's name", true}, {"a digit of its count", false}};
    service->setRefuseSeenCounts(true);
    const auto file = dir / bll::UnansweredSendings::kFileName;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(file);
        const std::size_t before = service->requests().size();
        auto model = start();
        const std::string name = offlineReceipt(*model);
        ASSERT_FALSE(name.empty());
        service->queue(ekasadouble::Answer{ekasadouble::Mode::CloseAfterRequest});
        model->sendOffline(name);
        ASSERT_EQ(simOffline(), std::vector<std::string>{name}) << "still listed";
        std::string bytes = testsupport::readFile(file);
        const auto at = bytes.find("2 " + name);
        ASSERT_NE(at, std::string::npos) << bytes;
        if (row.spoilName) {
            char& last = bytes[at + 2 + name.size() - 1];
            last = last == '9' ? '0' : static_cast<char>(last + 1);
        } else {
            bytes[at] = '1';
        }
        testsupport::writeFile(file, bytes);

        model->sendOffline(name);
        const auto requests = service->requests();
        std::vector<std::string> counts;
        for (std::size_t i = before; i < requests.size(); ++i) {
            counts.push_back(requests[i].header.at("SendingCount"));
            for (const auto& e : requests[i].errors) ADD_FAILURE() << e;
        }
        EXPECT_EQ(counts, (std::vector<std::string>{"2", "3"})) << "each count sent once";
        EXPECT_TRUE(simOffline().empty()) << "the record is closed";
        EXPECT_TRUE(log.contains(bll::kDamagedSendingsFile, "offline record " + name)) << "named in the log";
    }
}
