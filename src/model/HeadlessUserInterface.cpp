/*
 * Stands in for a window: notices and progress become log lines, questions are answered from the
 * policy and a count per question text, and an error report is logged, sets or clears the error
 * state and then goes to the fatal handler or the readiness target. One mutex guards the counts
 * and both handlers; the flags and the progress maximum are atomics.
 */
#include "model/HeadlessUserInterface.h"

#include "foundation/FmException.h"
#include "foundation/Log.h"

#include <charconv>

namespace orvik::zk7300::bll {

namespace {
constexpr int16_t kNotice = 0;
constexpr int16_t kPrinterNotReady = -510;
void log(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }
}  // namespace

std::optional<AskPolicy> AskPolicy::parse(const std::string& text) {
    if (text == "yes") return AskPolicy{Kind::AlwaysYes, 0};
    if (text == "no") return AskPolicy{Kind::AlwaysNo, 0};
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be the number: "5x" stops early and an empty text has no digits. "-1"
    // parses, so it needs the test for negative values.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
    return AskPolicy{Kind::Count, n};
}

HeadlessUserInterface::HeadlessUserInterface(AskPolicy policy) : policy_(policy) {}

void HeadlessUserInterface::setReadinessTarget(std::function<void(bool)> target) {
    std::lock_guard<std::mutex> l(m_);
    readiness_ = std::move(target);
}

void HeadlessUserInterface::setFatalHandler(std::function<void(int, const FmException&)> handler) {
    std::lock_guard<std::mutex> l(m_);
    fatal_ = std::move(handler);
}

void HeadlessUserInterface::asyncNotify(const std::string& message) { log(kNotice, message); }

void HeadlessUserInterface::notify(const std::string& message) { log(kNotice, message); }

bool HeadlessUserInterface::ask(const std::string& question) {
    bool yes = false;
    {
        std::lock_guard<std::mutex> l(m_);
        switch (policy_.kind) {
        case AskPolicy::Kind::AlwaysYes: yes = true; break;
        case AskPolicy::Kind::AlwaysNo: yes = false; break;
        // A question not asked before starts at 0. With yesCount 3 the askings 1 to 3 get yes and
        // the fourth no; with 0 the first is already refused.
        case AskPolicy::Kind::Count: yes = ++askings_[question] <= policy_.yesCount; break;
        }
    }
    log(kNotice, question + (yes ? " -> yes" : " -> no"));
    return yes;
}

void HeadlessUserInterface::error(const FmException& e) {
    log(e.code(), e.what());
    std::function<void(bool)> readiness;
    std::function<void(int, const FmException&)> fatal;
    {
        // The handlers are copied under the lock and called after it is released, so they may come
        // back into this object without deadlock.
        std::lock_guard<std::mutex> l(m_);
        readiness = readiness_;
        fatal = fatal_;
    }
    errorState_ = e.isDeviceError() || e.code() == kPrinterNotReady;
    if (e.isFatal()) {
        // The exchange lets just one of several threads reporting at once through to the handler.
        if (!fatalSeen_.exchange(true) && fatal) fatal(kFatalExitStatus, e);
        return;
    }
    if (readiness) readiness(!e.isDeviceError());
}

bool HeadlessUserInterface::start() {
    std::lock_guard<std::mutex> l(m_);
    // Each start gives every question its full number of yes answers again.
    askings_.clear();
    return true;
}

void HeadlessUserInterface::end() {}

void HeadlessProgress::start(const std::string& title, const std::string& text, int maximum) {
    maximum_ = maximum;
    log(kNotice, title + ": " + text);
}

void HeadlessProgress::progressMade(const std::string& text, int position) {
    log(kNotice, text + " (" + std::to_string(position) + "/" + std::to_string(maximum_.load()) + ")");
}

void HeadlessProgress::end(const std::string& text) { log(kNotice, text); }

}  // namespace orvik::zk7300::bll
