#pragma once
// A printer without a link for the model's bill tests: the state and the printer
// line are what the test sets; nothing is sent anywhere.
#include "devices/Printer.h"

#include <atomic>
#include <memory>

namespace modeltest {

class ScriptedPrinter final : public orvik::zk7300::dal::IPrinter {
public:
    struct Script {
        std::atomic<int> state{13};
        std::atomic<int> type{2};
        std::atomic<int> queries{0};
    };
    ScriptedPrinter(std::shared_ptr<Script> script, Clock* clock) : IPrinter(clock), script(std::move(script)) {
        setConfig(std::make_unique<PrinterConfig>());
    }
    ~ScriptedPrinter() override { releaseListener(); }
    using IPrinter::write;
    void write(const char*, int) override {}
    void writeByte(char) override {}
    std::pair<bool, std::string> readAnswer(int) override { return {false, {}}; }
    int read(char*, int) override { return 0; }
    std::pair<bool, std::string> readAckAnswer(bool) override { return {false, {}}; }
    std::vector<unsigned char> readAvailable(int) override { return {}; }
    char readByte() override { throw FmException(-1010, "Printer not connected"); }
    std::vector<unsigned char> readBytes(int) override { return {}; }
    void disconnect() override {}
    void connect() override {}
    bool isConnected() override { return true; }
    void setReadTimeout(int) override {}
    int getReadTimeout() override { return 0; }
    int queryState(short*) override {
        ++script->queries;
        return script->state;
    }
    int getPrinterType(bool) override { return script->type; }

    std::shared_ptr<Script> script;
};

}  // namespace modeltest
