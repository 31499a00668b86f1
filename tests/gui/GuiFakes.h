#pragma once
// Stand-ins the window tests drive: a scripted model (ModelPort) that records what
// the windows ask of it, scripted message boxes that record every box, and a helper
// that pumps the Qt dispatcher until a condition holds or a time-out passes.
#include "foundation/FmException.h"
#include "foundation/MainThread.h"
#include "gui/Dialogs.h"
#include "model/ModelPort.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <variant>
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

class ScriptedDialogs final : public orvik::zk7300::gui::Dialogs {
public:
    ScriptedDialogs() { Dialogs::set(this); }
    ~ScriptedDialogs() override { Dialogs::set(nullptr); }

    Button show(const Box& box) override {
        boxes.push_back(box);
        if (onShow) onShow(box);
        if (answers.empty()) return box.defaultButton;
        Button b = answers.front();
        answers.pop_front();
        return b;
    }

    std::vector<Box> boxes;
    std::deque<Button> answers;
    std::function<void(const Box&)> onShow;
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
    bool canSendOffline() override { return offline; }
    void sendOfflineReceipts(int) override { ++offlineSends; }

    void setReady(bool ready) override {
        std::lock_guard<std::mutex> l(m);
        readyCalls.push_back(ready);
        ready_ = ready;
    }
    bool isReady() const override { return ready_.load(); }
    bool isProcessing() const override { return processing.load(); }

    Info getPrinterInfo(bool, bool, const std::string&) override {
        std::lock_guard<std::mutex> l(m);
        if (reads.empty()) return Info{};
        auto next = reads.front();
        reads.pop_front();
        if (auto* e = std::get_if<FmException>(&next)) throw *e;
        return std::get<Info>(next);
    }
    void writeErrorFile(const std::exception&) override { ++errorFiles; }
    void createSummaryService() override { ++summaryServices; }
    void setLocationCallback(std::function<void(const EKasa::Location&)>) override {}
    orvik::zk7300::dal::IPrinter* currentPrinter() override { return nullptr; }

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
    std::atomic<bool> processing{false};
    std::deque<std::variant<Info, FmException>> reads;

private:
    std::mutex m;
    std::vector<bool> readyCalls;
    std::atomic<bool> ready_{false};
};

}  // namespace guitest
