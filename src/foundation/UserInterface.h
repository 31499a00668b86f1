#pragma once
// The model's callbacks to the operator, and the progress callbacks, with their
// do-nothing forms and the locator that the model reads.
#include <atomic>
#include <string>

class FmException;

class UserInterface {
public:
    virtual ~UserInterface() = default;
    virtual void asyncNotify(const std::string& message) = 0;
    virtual void notify(const std::string& message) = 0;
    virtual bool ask(const std::string& question) = 0;
    virtual void error(const FmException& e) = 0;
    // Processing of a bill begins; the model ignores the result.
    virtual bool start() = 0;
    virtual void end() = 0;
};

class NullUserInterface final : public UserInterface {
public:
    void asyncNotify(const std::string&) override {}
    void notify(const std::string&) override {}
    bool ask(const std::string&) override { return true; }
    void error(const FmException&) override {}
    bool start() override { return true; }
    void end() override {}
};

class UiLocator {
public:
    // Does not take ownership; nullptr installs the null user interface.
    static void set(UserInterface* ui) noexcept;
    // Never null.
    static UserInterface* get() noexcept;

private:
    static std::atomic<UserInterface*> slot_;
};

class ProgressNotifier {
public:
    virtual ~ProgressNotifier() = default;
    virtual void start(const std::string& title, const std::string& text, int maximum) = 0;
    virtual void progressMade(const std::string& text, int position) = 0;
    virtual void end(const std::string& text) = 0;
    virtual bool isCancelled() = 0;
};

class NullProgressNotifier final : public ProgressNotifier {
public:
    void start(const std::string&, const std::string&, int) override {}
    void progressMade(const std::string&, int) override {}
    void end(const std::string&) override {}
    bool isCancelled() override { return false; }
};

class ProgressNotifierLocator {
public:
    static void set(ProgressNotifier* p) noexcept;
    static ProgressNotifier* get() noexcept;

private:
    static std::atomic<ProgressNotifier*> slot_;
};
