/*
 * Gives tests an in-memory user interface and an in-memory log, registered in a locator for the
 * lifetime of the object that holds them. What the program reports lands in vectors behind a
 * mutex, so another thread may report while the test reads a copy. The destructors set the locator
 * to null and do not restore an earlier object, so two of one kind must not overlap in time.
 */
#pragma once
// What the QR tests share: a user interface that records what the operator is told
// and answers questions from a script, installed for the length of a test.
#include "foundation/Log.h"
#include "foundation/UserInterface.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qrtest {

class RecordingUi final : public UserInterface {
public:
    void asyncNotify(const std::string& m) override { record("async:" + m); }
    void notify(const std::string& m) override { record(m); }
    // Takes the oldest scripted answer and says no once the script is empty, so an unexpected
    // question cannot block a test. The question is recorded in both cases.
    bool ask(const std::string& m) override {
        std::lock_guard lock(mutex_);
        messages_.push_back("ask:" + m);
        if (answers_.empty()) return false;
        bool a = answers_.front();
        answers_.pop_front();
        return a;
    }
    void error(const FmException&) override {}
    bool start() override { return true; }
    void end() override {}

    void answer(bool a) {
        std::lock_guard lock(mutex_);
        answers_.push_back(a);
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Forgets the messages but keeps the queued answers for later questions.
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    void record(const std::string& m) {
        std::lock_guard lock(mutex_);
        messages_.push_back(m);
    }
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::deque<bool> answers_;
};

// Installs a RecordingUi while it lives.
class ScopedUi {
public:
    ScopedUi() { UiLocator::set(&ui_); }
    ~ScopedUi() { UiLocator::set(nullptr); }
    RecordingUi& operator*() { return ui_; }
    RecordingUi* operator->() { return &ui_; }

private:
    RecordingUi ui_;
};

// Records the program log while it lives.
class RecordingLog final : public Log {
public:
    RecordingLog() { LogLocator::set(this); }
    ~RecordingLog() { LogLocator::set(nullptr); }
    RecordingLog(const RecordingLog&) = delete;
    RecordingLog& operator=(const RecordingLog&) = delete;
    void log(int16_t code, const std::string& text) override {
        std::lock_guard<std::mutex> l(mutex_);
        lines_.push_back(std::to_string(code) + " " + text);
    }
    // Must not lock here: text() takes the same mutex, which is not recursive.
    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    void clear() {
        std::lock_guard<std::mutex> l(mutex_);
        lines_.clear();
    }
    std::string text() {
        std::lock_guard<std::mutex> l(mutex_);
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        return all;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace qrtest
