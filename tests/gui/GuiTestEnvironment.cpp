// The QApplication every window test needs (offscreen unless QT_QPA_PLATFORM says
// otherwise, Slovak locale), and a watchdog: a test that has not ended after
// kTestLimit (a deadlock between the main thread and a worker) ends the program with
// its name instead of hanging until ctest's time-out.
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr std::chrono::seconds kTestLimit{60};

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // Set before the QApplication is built, because its constructor picks the platform plugin;
        // a value already in the environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Ends the application while main() still runs, rather than leaving it to whenever the
    // environment object is deleted.
    void TearDown() override { app_.reset(); }

private:
    // QApplication holds argc by reference and keeps using argv, so both are members declared
    // before app_ and are destroyed after it.
    int argc_ = 1;
    char name_[16] = "test_gui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// The test events and the watching thread share the name, deadline and two flags, which are read
// and written under m_. Each change is followed by a notify, so watch() looks at the state again.
class Watchdog final : public ::testing::EmptyTestEventListener {
public:
    ~Watchdog() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        // Joined after the lock is released: watch() must take m_ again to see quit_ and leave its
        // loop.
        if (thread_.joinable()) thread_.join();
    }
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(m_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        deadline_ = std::chrono::steady_clock::now() + kTestLimit;
        running_ = true;
        // The first test starts the thread and later ones reuse it. It blocks on m_ until this
        // method returns, so it first sees a complete name and deadline.
        if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
        cv_.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(m_);
        running_ = false;
        cv_.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_);
        while (!quit_) {
            if (running_ && std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "Watchdog: %s did not end within %lld s (deadlock?)\n", name_.c_str(),
                             static_cast<long long>(kTestLimit.count()));
                std::fflush(stderr);
                // _Exit runs no destructors or atexit handlers, which could block on the same
                // deadlock; that is why stderr is flushed by hand first.
                std::_Exit(3);
            }
            // A test started at 0 s is watched until 60 s. If it ends at 5 s the wait has no limit
            // until the next start, which sets 65 s.
            if (running_)
                cv_.wait_until(lock, deadline_);
            else
                cv_.wait(lock);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    std::string name_;
    std::chrono::steady_clock::time_point deadline_{};
    bool running_ = false;
    bool quit_ = false;
};

// Initialised before main(), so both objects are registered before the tests run. GoogleTest takes
// ownership of them, hence the bare new.
const bool installed = [] {
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

}  // namespace
