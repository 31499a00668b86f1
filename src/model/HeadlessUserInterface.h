#pragma once
// The user interface of the windowless program: the model's notices and error
// reports go to the program log, questions are answered by a fixed policy, and the
// main window's rules after an error report are kept: readiness follows the kind of
// error (a device error leaves the model closed to bills) and a fatal code ends the
// program. Every operation may be called from any thread; none waits for the main
// thread. HeadlessProgress writes progress to the log as lines.
#include "foundation/UserInterface.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvik::zk7300::bll {

// How questions are answered: Count says yes to the first `yesCount` askings of the
// same question within one bill (or one job the model runs in a bill's place: each
// starts the user interface), then no (so a retry question cannot loop for ever).
struct AskPolicy {
    enum class Kind { Count, AlwaysYes, AlwaysNo };
    Kind kind = Kind::Count;
    int yesCount = 3;

    // "yes", "no" or a count ("0", "5"); nullopt for anything else.
    static std::optional<AskPolicy> parse(const std::string& text);
};

class HeadlessUserInterface final : public UserInterface {
public:
    explicit HeadlessUserInterface(AskPolicy policy = {});

    // Where the readiness rule goes (the model's setReady); unset: nowhere.
    void setReadinessTarget(std::function<void(bool)> target);
    // Called once for a fatal code with the exit status the program ends with.
    void setFatalHandler(std::function<void(int status, const FmException& e)> handler);

    void asyncNotify(const std::string& message) override;
    void notify(const std::string& message) override;
    bool ask(const std::string& question) override;
    void error(const FmException& e) override;
    bool start() override;
    void end() override;

    // The state the main window shows in its tray icon: set by a device error or
    // -510, cleared by any other error report. Start-up leaves the model not ready
    // while it is set.
    bool inErrorState() const { return errorState_.load(); }
    // The device answered again (the printer connected and read).
    void clearErrorState() { errorState_ = false; }

    // Exit status of the program after a fatal error.
    static constexpr int kFatalExitStatus = 2;

private:
    AskPolicy policy_;
    std::mutex m_;
    std::map<std::string, int> askings_;  // within the current bill
    std::function<void(bool)> readiness_;
    std::function<void(int, const FmException&)> fatal_;
    std::atomic<bool> errorState_{false};
    std::atomic<bool> fatalSeen_{false};
};

class HeadlessProgress final : public ProgressNotifier {
public:
    void start(const std::string& title, const std::string& text, int maximum) override;
    void progressMade(const std::string& text, int position) override;
    void end(const std::string& text) override;
    // True once cancel() was called (the program is stopping).
    bool isCancelled() override { return cancelled_.load(); }
    void cancel() { cancelled_ = true; }

private:
    std::atomic<int> maximum_{0};
    std::atomic<bool> cancelled_{false};
};

}  // namespace orvik::zk7300::bll
