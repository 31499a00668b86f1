/*
 * Ties the model's process-wide locators to the life of one test. Members are built first, then
 * the ModelTest constructor points the application directory, configuration and main thread at
 * them, and the destructor undoes this while they still exist. A test adjusts settings with
 * configure(), builds a model through make() or makeWithPrinter(), and waits with pumpUntil(),
 * which keeps the headless main thread running. What the model reports ends up in ScriptedUi, the
 * log and the info counters, which the test then checks. The model has to be destroyed before the
 * fixture, because its callback writes into fixture members.
 */
#pragma once
// The model tests' world: a temporary program folder with config.ini defaults, a
// recording log, the headless main thread installed, and a user interface whose
// answers and hooks the test scripts.
#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "devsim/DevSim.h"
#include "foundation/Files.h"
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"
#include "intake/IntakeTestSupport.h"
#include "model/OrvikModel.h"
#include "ScriptedPrinter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace modeltest {

using orvik::zk7300::bll::ModelServices;
using orvik::zk7300::bll::OrvikModel;

class ScriptedUi final : public UserInterface {
public:
    // The locator holds a plain pointer to this object, and the destructor clears it whatever it
    // points to. Two instances alive together would therefore leave the survivor unregistered.
    ScriptedUi() { UiLocator::set(this); }
    ~ScriptedUi() override { UiLocator::set(nullptr); }
    void asyncNotify(const std::string&) override {}
    void notify(const std::string& text) override {
        std::lock_guard<std::mutex> l(m);
        lastNotice = text;
        ++notices;
    }
    // The lock covers only the recording and is released before onAsk runs, so the hook may block
    // or read errorCodes() without a deadlock.
    bool ask(const std::string& question) override {
        ++asks;
        {
            std::lock_guard<std::mutex> l(m);
            questions.push_back(question);
        }
        return onAsk ? onAsk(question) : true;
    }
    // onError runs while m is held, and std::mutex is not recursive, so the hook must not call
    // errorCodes(), notify() or ask().
    void error(const FmException& e) override {
        std::lock_guard<std::mutex> l(m);
        errors.push_back(e.code());
        if (onError) onError(e);
    }
    // The count rises before the hook runs, so a test can wait for starts to reach 1 while onStart
    // is still holding the bill.
    bool start() override {
        ++starts;
        if (onStart) onStart();
        return true;
    }
    void end() override { ++ends; }
    std::vector<int> errorCodes() {
        std::lock_guard<std::mutex> l(m);
        return errors;
    }

    // The hooks are read without a lock, so set or replace them only while no bill is running.
    std::function<void()> onStart;
    std::function<void(const FmException&)> onError;
    std::function<bool(const std::string&)> onAsk;  // the answer (default yes)
    std::atomic<int> asks{0};
    // Written under m but read directly by tests, so look at it, and at lastNotice, only after the
    // model has finished its bill.
    std::vector<std::string> questions;
    std::atomic<int> notices{0};
    std::string lastNotice;
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};

private:
    std::mutex m;
    std::vector<int> errors;
};

class ModelTest : public ::testing::Test {
protected:
    ModelTest() {
        // The directory is set and the previous configuration dropped before the storage is
        // installed, so load() sees only this test's temporary folder.
        setApplicationDirectory(dir.path().string());
        ConfigLocator::reset();
        ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
        ConfigLocator::load();
        configure([](AppConfig& c) {
            c.appDelay = 0;
            c.listenerType = 1;
            c.tcpListener.setPort(0);  // any free port
            c.tcpListener.welcomeMessage = true;
            c.printerType = -1;  // no printer
        });
        MainThreadLocator::set(&mt);
    }
    ~ModelTest() override {
        // The recorded log is printed only for a failed test, and from here because log is still
        // alive in the destructor's body.
        if (HasFailure())
            for (const auto& [code, text] : log.lines()) std::cerr << "log: " << code << " " << text << "\n";
        // Released before the members are destroyed, otherwise the locator would keep pointing at
        // a dead mt.
        MainThreadLocator::release(&mt);
        ConfigLocator::reset();
        setApplicationDirectory("");
    }

    void configure(const std::function<void(AppConfig&)>& change) { ConfigLocator::update(change); }

    // The settings of the printer line on the device simulator's TCP port, plus `more`.
    // A new simulator has a new secure store, so the store key learnt before is dropped.
    void attachSimulator(devsim::Simulator& sim, const std::function<void(AppConfig&)>& more = {}) {
        orvik::zk7300::dal::IPrinter::chduSettings().setStoreKeyPin({});
        // The simulator picks its port when it starts listening, so this must come before the
        // settings that carry the port.
        const int port = sim.listenTcp();
        configure([&](AppConfig& c) {
            c.printerType = 1;
            c.tcpHost = "127.0.0.1";
            c.tcpPort = static_cast<uint32_t>(port);
            c.tcpConTime = 2000;
            c.tcpReadTime = 300;
            // Applied last, so a test can override any of the values above.
            if (more) more(c);
        });
    }
    // The simulator's device as a CHDU7301 of version 1.3.4.
    static void makeChdu7301(devsim::Simulator& sim) {
        sim.with([](devsim::SimState& s) {
            s.chdu.model = "CHDU7301";
            s.chdu.version = "1.3.4";
        });
    }

    // The info callback stores the code before it raises the count, so a test that has seen
    // infoCalls grow reads the matching lastInfoCode. Both are atomic because the callback may
    // come from another thread than the test's.
    std::unique_ptr<OrvikModel> make(ModelServices services = {}) {
        return std::make_unique<OrvikModel>([this](const orvik::zk7300::be::FullInfo& i) {
            lastInfoCode = i.errCode;
            ++infoCalls;
        },
                                            std::move(services));
    }
    // A model with a scripted printer attached (no debug record unless asked).
    std::unique_ptr<OrvikModel> makeWithPrinter(bool debug = false) {
        configure([&](AppConfig& c) {
            c.printerType = 1;
            c.debug = debug;
            c.paths.debugPath = dir.path().string();
            c.paths.infoPath = dir.path().string();
        });
        ModelServices services;
        // The factory shares ownership of the script, so a test can change printerScript after the
        // printer is made and the printer follows it.
        auto script = printerScript;
        services.createPrinter = [script](const PrinterConfig*, Clock& clock) {
            return std::make_unique<ScriptedPrinter>(script, &clock);
        };
        auto model = make(std::move(services));
        model->createPrinter();
        return model;
    }
    bool pumpUntil(const std::function<bool()>& done) { return intaketest::pumpUntil(mt, done); }
    size_t logCount(int code) {
        size_t n = 0;
        // The comparison adds 1 for a matching line and 0 otherwise.
        for (const auto& line : log.lines()) n += line.first == code;
        return n;
    }

    // Declared first and so destroyed last: the folder outlives the log, the main thread and the
    // user interface.
    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    HeadlessMainThread mt;
    ScriptedUi ui;
    std::atomic<int> infoCalls{0};
    std::atomic<int> lastInfoCode{0};
    std::shared_ptr<ScriptedPrinter::Script> printerScript = std::make_shared<ScriptedPrinter::Script>();
};

}  // namespace modeltest
