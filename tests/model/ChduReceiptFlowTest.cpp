// One receipt's way on the CHDU line with every step scripted: the order of the steps,
// the refusals before the exchange is stored (QR state, incomplete CHDU information,
// test mode, offline correction), what a refused receipt skips, the e-mail fallback to
// print, and the failures after storage that are warnings and leave the receipt a
// success (with an unprinted status when it could not be printed).
#include "ekasa/Bill.h"
#include "foundation/FmException.h"
#include "ScriptedReceiptSteps.h"
#include "model/registration/ChduReceiptFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

using namespace orvik::zk7300;
using namespace orvik::zk7300::bll;
using modeltest::ReceiptStepScript;
using modeltest::runScripted;

namespace {

struct Scene {
    std::unique_ptr<be::Bill> bill =
        be::loadBill("\x1b" "b^t\r\n^DMlieko^k^Q1^k\x1b" "1NNN 1.00\r\n\x1bk 1.00\r\n\x1bP1 1.00\r\n\x1b" "e", true);
    std::mutex m;
    std::vector<std::string> trace;
    std::vector<std::pair<int, std::string>> warnings;
    CHDU::Info info;
    RegistrationView result{RegistrationOutcome::Registered, "O-1", 0, {}};
    std::string mail;
    bool mailWorks = true;
    PrintStorage print = PrintStorage::Printed;
    bool stored = true;   // false: the exchange waits in the outbox
    std::string failing;  // the step that throws
    ChduReceiptSettings settings;

    Scene() {
        info.model = "CHDU7301";
        info.serialNumber = "\x01";
        info.chduVersion = "1.3.4";
        info.lastReceipt = "25013100042";
    }

    void step(const std::string& name) {
        {
            std::lock_guard<std::mutex> l(m);
            trace.push_back(name);
        }
        if (name == failing) throw FmException(-1241, name + " failed");
    }

    ReceiptStepScript steps() {
        ReceiptStepScript s;
        s.qrResultState = [] { return 0; };
        s.readChduInfo = [this] {
            step("readChduInfo");
            return info;
        };
        for (auto [slot, name] : std::initializer_list<std::pair<std::function<void()>*, const char*>>{
                 {&s.checkSystemDate, "checkSystemDate"}, {&s.checkChdu, "checkChdu"},
                 {&s.checkCertificate, "checkCertificate"}, {&s.fixedFormatting, "fixedFormatting"},
                 {&s.convertBillText, "convertBillText"}, {&s.makeTestReceipt, "makeTestReceipt"},
                 {&s.fiscalReceipt, "fiscalReceipt"}, {&s.markUnprinted, "markUnprinted"},
                 {&s.printSettled, "printSettled"}, {&s.publishDeviceInfo, "publishDeviceInfo"}})
            *slot = [this, n = std::string(name)] { step(n); };
        s.storeEkasaExchange = [this] {
            step("storeEkasaExchange");
            return stored;
        };
        s.numberReceipt = [this](const std::string& last) { step("numberReceipt " + last); };
        s.registerReceipt = [this] {
            step("registerReceipt");
            return result;
        };
        s.handleEkasaResponse = [this](const RegistrationView&) { step("handleEkasaResponse"); };
        s.prepareReceiptOutput = [this](const RegistrationView&) { step("prepareReceiptOutput"); };
        s.printText = [this] {
            step("printText");
            return std::string("TEXT");
        };
        s.recordSale = [this](const CHDU::Info&) { step("recordSale"); };
        s.mailAddress = [this] { return mail; };
        s.mailReceipt = [this] {
            step("mailReceipt");
            return mailWorks;
        };
        s.printReceipt = [this](const std::string& text) {
            step("printReceipt " + text);
            return print;
        };
        s.warn = [this](int16_t code, const std::string& text) { warnings.emplace_back(code, text); };
        return s;
    }

    ChduReceiptOutcome run() { return runScripted(*bill, steps(), settings); }
    int refusal() {
        try {
            run();
        } catch (const FmException& e) {
            return e.code();
        }
        return 0;
    }
    bool ran(const std::string& name) const { return std::find(trace.begin(), trace.end(), name) != trace.end(); }
};

struct Flow : ::testing::Test, Scene {};

}  // namespace

// The orders that carry the money: a receipt is numbered before it is registered, its
// exchange is in the CHDU before its sale is recorded, and its sale is recorded
// before it is printed or mailed. A step is "before" another by where each first ran.
TEST_F(Flow, StepsThatCarryTheReceiptComeInTheirOrder) {
    struct Order {
        const char* scene;
        const char* first;
        const char* then;
    };
    const Order orders[] = {
        {"printed", "readChduInfo", "checkSystemDate"},
        {"printed", "checkSystemDate", "checkChdu"},
        {"printed", "checkChdu", "checkCertificate"},
        {"printed", "checkCertificate", "fixedFormatting"},
        {"printed", "fixedFormatting", "convertBillText"},
        {"printed", "convertBillText", "numberReceipt 25013100042"},
        {"printed", "numberReceipt 25013100042", "registerReceipt"},
        {"printed", "registerReceipt", "handleEkasaResponse"},
        {"printed", "handleEkasaResponse", "storeEkasaExchange"},
        {"printed", "storeEkasaExchange", "prepareReceiptOutput"},
        {"printed", "prepareReceiptOutput", "fiscalReceipt"},
        {"printed", "fiscalReceipt", "recordSale"},  // the row's status is this receipt's device read
        {"printed", "printText", "recordSale"},      // the row's tenders are this receipt's
        {"printed", "storeEkasaExchange", "recordSale"},
        {"printed", "recordSale", "printReceipt TEXT"},
        {"printed", "printReceipt TEXT", "printSettled"},
        {"printed", "printSettled", "publishDeviceInfo"},
        {"mailed", "recordSale", "mailReceipt"},
        {"kept in the outbox", "storeEkasaExchange", "recordSale"},
        {"kept in the outbox", "recordSale", "printReceipt TEXT"},
        {"not printed", "printReceipt TEXT", "markUnprinted"},
        {"not printed", "markUnprinted", "printSettled"},
        {"not printed", "markUnprinted", "publishDeviceInfo"},  // the POS reads the mark there
    };
    const std::pair<const char*, std::function<void(Scene&)>> scenes[] = {
        {"printed", [](Scene&) {}},
        {"mailed", [](Scene& f) { f.mail = "a@b.sk"; }},
        {"kept in the outbox", [](Scene& f) { f.stored = false; }},
        {"not printed", [](Scene& f) { f.print = PrintStorage::NotPrinted; }},
    };
    for (const auto& [name, arrange] : scenes) {
        Scene f;
        arrange(f);
        EXPECT_NO_THROW(f.run()) << name;
        auto at = [&](const char* step) { return std::find(f.trace.begin(), f.trace.end(), step); };
        for (const Order& o : orders) {
            if (std::string(o.scene) != name) continue;
            ASSERT_NE(at(o.first), f.trace.end()) << name << ": " << o.first << " ran";
            ASSERT_NE(at(o.then), f.trace.end()) << name << ": " << o.then << " ran";
            EXPECT_LT(at(o.first), at(o.then)) << name << ": " << o.first << " before " << o.then;
        }
        EXPECT_EQ(f.trace.back(), "checkCertificate") << name << ": the certificate is checked once more at the end";
        EXPECT_TRUE(f.warnings.empty() || std::string(name) == "not printed") << name;
    }
}

// A step that fails before the exchange is stored stops the receipt there: nothing
// after it runs, so no number is taken without a registration and nothing is recorded
// or printed that the CHDU does not hold.
TEST_F(Flow, AFailedStepBeforeTheStorageStopsEveryLaterStep) {
    const std::vector<std::string> steps = {"readChduInfo",    "checkSystemDate",
                                            "checkChdu",       "checkCertificate",
                                            "fixedFormatting", "convertBillText",
                                            "numberReceipt 25013100042", "registerReceipt",
                                            "handleEkasaResponse",       "storeEkasaExchange"};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Scene f;
        f.failing = steps[i];
        EXPECT_EQ(f.refusal(), -1241) << steps[i];
        EXPECT_EQ(f.trace.back(), steps[i]) << steps[i] << ": nothing ran after it";
        for (std::size_t later = i + 1; later < steps.size(); ++later)
            EXPECT_FALSE(f.ran(steps[later])) << steps[i] << " then " << steps[later];
        for (const char* after : {"prepareReceiptOutput", "recordSale", "printReceipt TEXT", "mailReceipt",
                                  "printSettled", "publishDeviceInfo"})
            EXPECT_FALSE(f.ran(after)) << steps[i] << " then " << after;
    }
}

TEST_F(Flow, RefusalsBeforeTheExchangeIsStored) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        int code;
        const char* lastStep;  // nothing after it ran
    };
    const Case cases[] = {
        {"QR payment refused", [](Scene&) {}, -700, nullptr},
        {"incomplete CHDU information", [](Scene& f) { f.info.lastReceipt.clear(); }, -1006, "readChduInfo"},
        {"UF in test mode",
         [](Scene& f) {
             f.settings.testMode = true;
             f.bill->receiptData->setReceiptType(EKasa::UF);
         },
         -504, "numberReceipt 25013100042"},
        {"offline while the CHDU holds an error receipt",
         [](Scene& f) {
             f.info.lastErrorReceipt = "202501311230000007";
             f.result = {RegistrationOutcome::Offline, "", -1, {}};
         },
         -1232, "registerReceipt"},
        {"a check refuses", [](Scene& f) { f.failing = "checkChdu"; }, -1241, "checkChdu"},
    };
    for (const auto& c : cases) {
        Scene f;
        c.arrange(f);
        ReceiptStepScript s = f.steps();
        if (c.code == -700) {
            s.qrResultState = [] { return -700; };
            s.qrResultText = [] { return std::string("QR zamietnutý"); };
        }
        int code = 0;
        try {
            runScripted(*f.bill, s, f.settings);
        } catch (const FmException& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code) << c.name;
        if (c.lastStep)
            EXPECT_EQ(f.trace.back(), c.lastStep) << c.name;
        else
            EXPECT_TRUE(f.trace.empty()) << c.name;
        EXPECT_FALSE(f.ran("storeEkasaExchange")) << c.name;
    }
}

TEST_F(Flow, TestModeSendsPdAsNdAndRecordsNoSale) {
    settings.testMode = true;
    auto outcome = run();
    EXPECT_EQ(bill->receiptData->receiptType(), EKasa::ND);
    EXPECT_TRUE(ran("makeTestReceipt"));
    EXPECT_FALSE(ran("recordSale"));
    EXPECT_EQ(outcome.print, PrintStorage::Printed);
}

// The CHDU did not take the exchange, which waits in the outbox: the receipt is
// registered all the same, so it is recorded and printed, never a failed bill.
TEST_F(Flow, ExchangeLeftInTheOutboxStillRecordsAndPrints) {
    stored = false;
    auto outcome = run();
    EXPECT_FALSE(outcome.stored);
    EXPECT_TRUE(outcome.kept);
    EXPECT_TRUE(ran("recordSale"));
    EXPECT_TRUE(ran("printReceipt TEXT"));
    EXPECT_EQ(outcome.print, PrintStorage::Printed);
    EXPECT_FALSE(outcome.unprinted());
    print = PrintStorage::NotPrinted;
    trace.clear();
    EXPECT_TRUE(run().unprinted()) << "told as unprinted like a stored receipt";
}

// The paper is settled (the mark that keeps a later store from asking for a copy)
// once the print was tried and, for a receipt that was not printed, after the operator
// was told so; never before the print, and not for a receipt the service refused.
TEST_F(Flow, ThePaperIsSettledAfterThePrintWasTriedAndTold) {
    struct Case {
        const char* name;
        bool stored;
        PrintStorage print;
        bool refused;
        bool settled;
    };
    for (const Case& c : {Case{"printed", true, PrintStorage::Printed, false, true},
                          Case{"kept and printed", false, PrintStorage::Printed, false, true},
                          Case{"kept and not printed", false, PrintStorage::NotPrinted, false, true},
                          Case{"refused by the service", true, PrintStorage::Printed, true, false}}) {
        SCOPED_TRACE(c.name);
        trace.clear();
        warnings.clear();
        stored = c.stored;
        print = c.print;
        result = c.refused ? RegistrationView{RegistrationOutcome::Refused, "-106", -106, {}}
                           : RegistrationView{RegistrationOutcome::Registered, "O-1", 0, {}};
        std::size_t warningsAtSettle = 0;
        ReceiptStepScript s = steps();
        s.printSettled = [&] {
            step("printSettled");
            warningsAtSettle = warnings.size();
        };
        runScripted(*bill, s, settings);
        const auto at = std::find(trace.begin(), trace.end(), "printSettled");
        EXPECT_EQ(at != trace.end(), c.settled);
        if (at == trace.end()) continue;
        EXPECT_LT(std::find(trace.begin(), trace.end(), "printReceipt TEXT"), at);
        EXPECT_EQ(warningsAtSettle, warnings.size()) << "the unprinted warning comes first";
        EXPECT_EQ(warnings.empty(), c.print == PrintStorage::Printed);
    }
}

TEST_F(Flow, RefusedReceiptIsNeitherRecordedNorPrinted) {
    result = {RegistrationOutcome::Refused, "-106", -106, {}};
    auto outcome = run();
    EXPECT_TRUE(ran("storeEkasaExchange"));
    EXPECT_FALSE(ran("printText"));
    EXPECT_FALSE(ran("recordSale"));
    EXPECT_FALSE(ran("printReceipt TEXT"));
    EXPECT_TRUE(ran("publishDeviceInfo"));
    EXPECT_EQ(trace.back(), "checkCertificate");
    EXPECT_FALSE(outcome.unprinted());
}

TEST_F(Flow, MailedReceiptFallsBackToPrint) {
    mail = "a@b.sk";
    auto outcome = run();
    EXPECT_TRUE(outcome.mailed);
    EXPECT_FALSE(ran("printReceipt TEXT"));
    trace.clear();
    mailWorks = false;
    outcome = run();
    EXPECT_FALSE(outcome.mailed);
    EXPECT_TRUE(ran("printReceipt TEXT"));
    EXPECT_EQ(outcome.print, PrintStorage::Printed);
}

TEST_F(Flow, FailuresAfterStorageAreWarningsAndTheReceiptStaysASuccess) {
    struct Case {
        const char* failing;
        PrintStorage print;
        bool unprinted;
        int warnings;  // the step's own warning, plus one for an unprinted receipt
    };
    // Whatever fails, the sale is recorded: the receipt is fiscal.
    const Case cases[] = {
        {"publishDeviceInfo", PrintStorage::Printed, false, 1},
        {"checkCertificate", PrintStorage::Printed, false, 0},  // the first check refuses earlier
        {"printReceipt TEXT", PrintStorage::Printed, true, 2},
        {"", PrintStorage::NotPrinted, true, 1},
        {"fiscalReceipt", PrintStorage::Printed, true, 2},
        {"prepareReceiptOutput", PrintStorage::Printed, true, 2},
        {"printText", PrintStorage::Printed, false, 1},
        {"recordSale", PrintStorage::Printed, false, 1},
    };
    for (const auto& c : cases) {
        Scene f;
        f.print = c.print;
        if (std::string(c.failing) == "checkCertificate") {
            // Only the final check fails: the first one passes.
            auto s = f.steps();
            int calls = 0;
            s.checkCertificate = [&] {
                if (++calls == 2) throw FmException(-1241, "certificate expires");
            };
            auto outcome = runScripted(*f.bill, s, f.settings);
            EXPECT_EQ(outcome.warnings, 1) << c.failing;
            EXPECT_FALSE(outcome.unprinted()) << c.failing;
            ASSERT_EQ(f.warnings.size(), 1u);
            EXPECT_EQ(f.warnings[0].first, -1241);
            continue;
        }
        f.failing = c.failing;
        ChduReceiptOutcome outcome;
        EXPECT_NO_THROW(outcome = f.run()) << c.failing;
        EXPECT_TRUE(outcome.stored) << c.failing;
        EXPECT_EQ(outcome.unprinted(), c.unprinted) << c.failing;
        EXPECT_EQ(static_cast<int>(f.warnings.size()), c.warnings) << c.failing;
        EXPECT_EQ(f.trace.back(), "checkCertificate") << c.failing << ": the final check still runs";
        EXPECT_TRUE(f.ran("recordSale")) << c.failing << ": the sale is recorded";
    }
}

TEST_F(Flow, DeviceReportRunsBesideTheRegistrationAndIsAwaited) {
    std::atomic<bool> deferredRan{false};
    auto s = steps();
    s.deviceReportDue = [] { return true; };
    s.prepareDeviceReport = [&](const CHDU::Info& i) -> std::function<void()> {
        EXPECT_EQ(i.lastReceipt, "25013100042");
        return [&] { deferredRan = true; };
    };
    runScripted(*bill, s, settings);
    EXPECT_TRUE(deferredRan) << "the deferred report has finished when the receipt returns";

    // A refusal after the report started still waits for it.
    std::atomic<bool> prepared{false};
    s.prepareDeviceReport = [&](const CHDU::Info&) -> std::function<void()> {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        prepared = true;
        return {};
    };
    s.registerReceipt = []() -> RegistrationView { throw FmException(-999, "Unknown ekasa response"); };
    EXPECT_THROW(runScripted(*bill, s, settings), FmException);
    EXPECT_TRUE(prepared);
}
