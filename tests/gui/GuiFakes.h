#pragma once
// Stand-ins the window tests drive: a scripted model (ModelPort) that records what
// the windows ask of it, scripted message boxes that record every box, and a helper
// that pumps the Qt dispatcher until a condition holds or a time-out passes.
#include "config/PrinterConfig.h"
#include "ekasa/BillId.h"
#include "ekasa/Identity.h"
#include "ekasa/LocationBill.h"
#include "foundation/FmException.h"
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"
#include "gui/common/Dialogs.h"
#include "gui/common/FileChooser.h"
#include "model/ModelPort.h"
#include "summaries/Interval.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <thread>
#include <vector>

namespace guitest {

using namespace std::chrono_literals;

// Pumps until done() or the limit; false after the limit (the caller asserts).
inline bool pumpUntil(MainThread& mt, const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    mt.waitWhilePumping([&] {
        if (done()) return true;
        timedOut = std::chrono::steady_clock::now() >= deadline;
        return timedOut;
    });
    return !timedOut;
}

// What a shell command prints on its standard output, without the last line break.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class ScriptedDialogs final : public orvik::zk7300::gui::Dialogs {
public:
    ScriptedDialogs() { Dialogs::set(this); }
    ~ScriptedDialogs() override { Dialogs::set(nullptr); }

    Button show(const Box& box) override {
        boxes.push_back(box);
        if (onShow) onShow(box);
        // A box that only tells, left open as a cashier away from the till leaves it:
        // its caller waits on as it would on the real box.
        if (leftOpenFor > std::chrono::milliseconds::zero() && box.buttons.size() == 1) {
            stillOpen.push_back(box);
            QEventLoop held;
            held_ = &held;
            QTimer::singleShot(leftOpenFor, &held, &QEventLoop::quit);
            held.exec();
            held_ = nullptr;
            stillOpen.clear();
        }
        if (answers.empty()) return box.defaultButton;
        Button b = answers.front();
        answers.pop_front();
        return b;
    }
    void open(const Box& box) override {
        boxes.push_back(box);
        if (onShow) onShow(box);
        stillOpen.push_back(box);
    }
    // The cashier closes every box still open.
    void closeAll() {
        stillOpen.clear();
        if (held_) held_->quit();
    }

    std::vector<Box> boxes;
    // The boxes shown and not closed yet (opened ones, and one a caller waits on).
    std::vector<Box> stillOpen;
    std::deque<Button> answers;
    std::function<void(const Box&)> onShow;
    // How long a box that only tells stays open when its caller waits for it (zero:
    // answered at once, as the default button).
    std::chrono::milliseconds leftOpenFor{0};

private:
    QEventLoop* held_ = nullptr;
};

// Holds a step of another thread until the test lets it go.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(l, [this] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool entered() {
        std::lock_guard<std::mutex> l(m_);
        return entered_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    bool entered_ = false;
};

class ScriptedModel final : public orvik::zk7300::bll::ModelPort {
public:
    using Info = orvik::zk7300::be::FullInfo;

    explicit ScriptedModel(InfoCallback callback) : info(std::move(callback)) {}

    void loadPrinterInfo() override {
        if (onLoadPrinterInfo) onLoadPrinterInfo();
    }
    int printerType() override { return type; }
    std::shared_ptr<const Pkcs12Identity> getSigningIdentity() override { return identity; }
    std::string certificateWarning(const Pkcs12Identity&) override { return "!!! POZOR !!! soon"; }
    bool canSendOffline() override {
        told("canSendOffline");
        return offline;
    }
    void sendOfflineReceipts(int limit) override {
        ++offlineSends;
        if (onSendOffline) onSendOffline(limit);
    }
    std::size_t retrySetAsideExchanges() override {
        ++setAsideRetries;
        if (onRetrySetAside) return onRetrySetAside();
        return 0;
    }
    int setAsideRetries = 0;
    std::function<std::size_t()> onRetrySetAside;

    void setReady(bool ready) override {
        std::lock_guard<std::mutex> l(m);
        readyCalls.push_back(ready);
        ready_ = ready;
    }
    bool isReady() const override { return ready_.load(); }
    bool isProcessing() const override { return processing.load(); }

    Info getPrinterInfo(bool, bool, const std::string&) override {
        told("getPrinterInfo");
        std::lock_guard<std::mutex> l(m);
        if (reads.empty()) return Info{};
        auto next = reads.front();
        reads.pop_front();
        if (auto* e = std::get_if<FmException>(&next)) throw *e;
        return std::get<Info>(next);
    }
    void writeErrorFile(const std::exception&) override { ++errorFiles; }
    void createSummaryService() override { ++summaryServices; }
    bool reloadConfiguration() override {
        ++reloads;
        if (onReload) onReload();
        return writeSettings ? writeSettings() : true;
    }
    std::array<uint16_t, 3> getNewVatRates() override {
        std::lock_guard<std::mutex> l(m);
        return newVatRates;
    }
    // As the model without a fiscal printer: each rate limited to 80, into the settings.
    void applyVatRates(std::array<uint16_t, 7> rates) override {
        for (auto& r : rates) r = std::min<uint16_t>(r, 80);
        std::lock_guard<std::mutex> l(m);
        vatRates = rates;
        if (onApplyVatRates) onApplyVatRates(rates);
    }
    void setNewVatRates(std::array<uint16_t, 3> rates) override {
        for (auto& r : rates) r = std::min<uint16_t>(r, 80);
        std::lock_guard<std::mutex> l(m);
        newVatRates = rates;
        if (onSetNewVatRates) onSetNewVatRates(rates);
    }
    std::unique_ptr<EKasa::Auth> loadAuthFromChdu() override {
        ++authReads;
        return chduAuth ? chduAuth() : nullptr;
    }
    void setVatSwitchCallback(std::function<void()> callback) override { vatSwitched = std::move(callback); }
    void setLocationCallback(std::function<void(const EKasa::Location&)>) override {}
    orvik::zk7300::dal::IPrinter* currentPrinter() override { return nullptr; }

    std::vector<std::string> listOfflineReceipts(const EKasa::BillFilter& filter) override {
        told("listOfflineReceipts");
        std::lock_guard<std::mutex> l(m);
        listed.push_back(filter);
        return offlineLines;
    }
    void sendAllOffline(const EKasa::BillFilter& filter) override {
        told("sendAllOffline");
        std::lock_guard<std::mutex> l(m);
        printed.push_back(filter);
    }
    bool registerLocation(const EKasa::Location* location) override {
        std::lock_guard<std::mutex> l(m);
        if (location) locationBills.push_back(EKasa::locationBillText(*location));
        return acceptLocation;
    }
    void setOfflineLines(std::vector<std::string> lines) {
        std::lock_guard<std::mutex> l(m);
        offlineLines = std::move(lines);
    }
    std::vector<EKasa::BillFilter> listedFilters() {
        std::lock_guard<std::mutex> l(m);
        return listed;
    }
    // The cashier dialogs: every print and bill text recorded; a failure scripted.
    void printReport(const Interval& range) override {
        told("printReport");
        reports.push_back(range);
        if (printFailure) throw *printFailure;
    }
    void printCopy(const std::string& number) override {
        told("printCopy");
        copies.push_back(number);
        if (printFailure) throw *printFailure;
    }
    bool onBillText(const std::string& text) override {
        billTexts.push_back(text);
        return billTaken;
    }
    std::array<std::string, 10> tenderNames() override { return tenders; }
    std::string chduInfoText() override {
        told("chduInfoText");
        return chduInfo;
    }
    std::string printerInfoText() override { return printerInfo; }
    std::array<uint16_t, 7> getVatRates() override {
        std::lock_guard<std::mutex> l(m);
        if (vatFailure) {
            FmException e = *vatFailure;
            vatFailure.reset();
            throw e;
        }
        return vatRates;
    }
    CHDU::Info readChduInfo() override {
        call("readChduInfo");
        if (chduFailure) throw *chduFailure;
        return chduRecord;
    }
    std::string getChduId() override { return chduId; }
    // The tray's commands: each call recorded by name; a scripted failure thrown.
    int prepareChdu() override {
        call("prepareChdu");
        return status;
    }
    void reconnectPrinter() override { call("reconnectPrinter"); }
    void disconnectPrinter() override { call("disconnectPrinter"); }
    void openDrawer() override { call("openDrawer"); }
    void printChduCopy() override { call("printChduCopy"); }
    void printRefundSlip() override { call("printRefundSlip"); }
    void printDailyReport() override { call("printDailyReport"); }
    void printIntermediateReport() override { call("printIntermediateReport"); }
    void printMonthlyReport() override { call("printMonthlyReport"); }
    std::string fiscalRequest(const std::string& command) override {
        call("fiscalRequest");
        lastCommand = command;
        return fiscalAnswer;
    }
    void checkChdu(bool correct) override {
        if (onCheckChdu) onCheckChdu();
        call(correct ? "checkChdu(true)" : "checkChdu(false)");
    }
    std::string getRealTimeStatus() override {
        call("getRealTimeStatus");
        return realTimeStatus;
    }
    void setWindowCommandHandler(std::function<bool(uint32_t)> handler) override { commandHandler = std::move(handler); }
    // The settings window's device pages: the test configurations kept (copies), the
    // registration, import, test mode and drawer recorded; failures as above.
    int testPrinterConnection(const PrinterConfig* settings) override {
        call("testPrinterConnection");
        testedConfigs.push_back(settings ? settings->clone() : nullptr);
        return testStatus;
    }
    uint32_t registerWindowMessage(const char* name, const char* title) override {
        call("registerWindowMessage");
        registered = {name ? name : "", title ? title : ""};
        return messageNumber;
    }
    bool importChduData(const EKasa::Auth&) override {
        call("importChduData");
        return importResult;
    }
    bool refreshTestMode() override {
        call("refreshTestMode");
        return testMode;
    }
    void setTestMode(bool on) override {
        call(on ? "setTestMode(true)" : "setTestMode(false)");
        if (testModeTaken) testMode = on;
    }
    void testDrawer(int kind) override {
        call("testDrawer");
        drawerKinds.push_back(kind);
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> l(m);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> l(m);
        calls_.clear();
    }

    std::vector<bool> readiness() {
        std::lock_guard<std::mutex> l(m);
        return readyCalls;
    }

    InfoCallback info;
    std::function<void()> onLoadPrinterInfo;
    int type = 1;
    std::shared_ptr<const Pkcs12Identity> identity;
    bool offline = false;
    std::atomic<int> offlineSends{0};
    std::atomic<int> errorFiles{0};
    std::atomic<int> summaryServices{0};
    std::atomic<int> reloads{0};
    std::function<void()> onReload;
    // The reload's config.ini write (default: written).
    std::function<bool()> writeSettings;
    std::array<uint16_t, 3> newVatRates{};
    // Thrown once by the next getVatRates.
    std::optional<FmException> vatFailure;
    std::function<void(std::array<uint16_t, 7>)> onApplyVatRates;
    std::function<void(std::array<uint16_t, 3>)> onSetNewVatRates;
    std::function<std::unique_ptr<EKasa::Auth>()> chduAuth;
    std::atomic<int> authReads{0};
    std::function<void()> vatSwitched;
    std::atomic<bool> processing{false};
    std::deque<std::variant<Info, FmException>> reads;
    // Offline receipts and location: the lines listed, the sending's body, what was
    // printed and the location bills taken (CP1250, as the bill entry gets them).
    std::vector<std::string> offlineLines;
    std::function<void(int)> onSendOffline;
    std::vector<EKasa::BillFilter> printed;
    std::vector<std::string> locationBills;
    bool acceptLocation = true;

    std::vector<Interval> reports;
    std::vector<std::string> copies;
    std::vector<std::string> billTexts;
    std::optional<FmException> printFailure;
    bool billTaken = true;
    std::array<std::string, 10> tenders{};
    std::string chduInfo;
    std::string printerInfo;
    std::array<uint16_t, 7> vatRates{};
    CHDU::Info chduRecord;
    std::optional<FmException> chduFailure;
    std::string chduId;
    int status = 13;
    std::string fiscalAnswer;
    std::string lastCommand;
    std::string realTimeStatus;
    std::function<void()> onCheckChdu;
    // Thrown (once) by the next call of that name.
    std::map<std::string, FmException> failures;
    std::function<bool(uint32_t)> commandHandler;
    // Told every recorded call first, and the unrecorded device reads and prints of the
    // windows, on the caller's thread (a test holds one there).
    std::function<void(const std::string&)> onCall;
    std::vector<std::unique_ptr<PrinterConfig>> testedConfigs;
    int testStatus = 13;
    std::pair<std::string, std::string> registered;
    uint32_t messageNumber = 0xC001;
    bool importResult = true;
    bool testMode = false;
    bool testModeTaken = true;
    std::vector<int> drawerKinds;

private:
    void told(const std::string& name) {
        if (onCall) onCall(name);
    }
    void call(const std::string& name) {
        told(name);
        std::lock_guard<std::mutex> l(m);
        calls_.push_back(name);
        auto f = failures.find(name);
        if (f == failures.end()) return;
        FmException e = f->second;
        failures.erase(f);
        throw e;
    }

    std::mutex m;
    std::vector<std::string> calls_;
    std::vector<bool> readyCalls;
    std::vector<EKasa::BillFilter> listed;
    std::atomic<bool> ready_{false};
};

// A printer that does not answer: the fake's device call `name` is held on the thread
// that makes it until release() (at most 3 s, so that a call made on the main thread
// cannot hang the test). The hook is removed when it goes.
class HeldDeviceCall {
public:
    HeldDeviceCall(ScriptedModel& model, std::string name) : model_(model) {
        model_.onCall = [this, name = std::move(name)](const std::string& called) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            if (called == name)
                while (!released_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    ~HeldDeviceCall() {
        release();
        model_.onCall = {};
    }
    HeldDeviceCall(const HeldDeviceCall&) = delete;
    HeldDeviceCall& operator=(const HeldDeviceCall&) = delete;
    void release() { released_ = true; }

private:
    ScriptedModel& model_;
    std::atomic<bool> released_{false};
};

// The main thread is free after an action begun at `since`: its event loop answers
// within a second, and the action returned within that second.
inline ::testing::AssertionResult mainThreadAnswers(MainThread& mt, std::chrono::steady_clock::time_point since) {
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    if (!pumpUntil(mt, [&] { return answered; }, 1000ms))
        return ::testing::AssertionFailure() << "the event loop did not answer within a second";
    if (std::chrono::steady_clock::now() - since >= 1s)
        return ::testing::AssertionFailure() << "the device was asked on the main thread";
    return ::testing::AssertionSuccess();
}

// Answers each file dialog from a list and records what it was asked.
class ScriptedChooser final : public orvik::zk7300::gui::IFileChooser {
public:
    struct Asked {
        QString title, start, filter;
    };
    std::optional<QString> chooseFile(QWidget*, const QString& title, const QString& start,
                                      const QString& filter) override {
        asked.push_back({title, start, filter});
        return answer;
    }
    std::optional<QString> answer;
    std::vector<Asked> asked;
};

// A user interface that shows nothing and counts the errors it was given.
class QuietUi final : public UserInterface {
public:
    void asyncNotify(const std::string&) override {}
    void notify(const std::string&) override {}
    bool ask(const std::string&) override { return false; }
    void error(const FmException&) override { ++errors; }
    bool start() override { return true; }
    void end() override {}
    std::atomic<int> errors{0};
};

}  // namespace guitest
