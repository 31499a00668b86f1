/*
 * Answers for a printer and its fiscal driver out of one shared Script instead of a device.
 * ScriptedPrinter and the Fiscal it installs hold the same Script, so a state the test stores
 * shows in the next query of either, and printed bills and copies come back as counters. The
 * fields are atomics, so a test can set and read them while the model works on another thread.
 */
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
        std::atomic<int> bills{0};  // bills handed to the fiscal driver
        std::atomic<int> copies{0};  // copies of the last receipt printed
    };
    // The fiscal driver of the 7300 line without a printer: it counts the bills.
    class Fiscal final : public orvik::zk7300::dal::IFiscal {
    public:
        Fiscal(IPrinter* printer, std::shared_ptr<Script> script) : IFiscal(printer), script(std::move(script)) {}
        std::string printReceipt(const orvik::zk7300::be::Bill&) override {
            ++script->bills;
            return {};
        }
        void sendCommand(const std::string&) override {}
        int connect() override { return script->state; }
        void openDrawer(int, const std::string&) override {}
        orvik::zk7300::dal::DeviceInfo readDeviceInfo(bool) override { return {orvik::zk7300::be::FullInfo{}, false, {}}; }
        int queryState(short*) override { return script->state; }
        bool printLastCopy() override {
            ++script->copies;
            return true;
        }
        int deviceLine() override { return 2; }
        std::string identificationText() override { return {}; }
        void initialize() override {}

    private:
        std::shared_ptr<Script> script;
    };
    ScriptedPrinter(std::shared_ptr<Script> script, Clock* clock) : IPrinter(clock), script(std::move(script)) {
        setConfig(std::make_unique<PrinterConfig>());
        // The constructor's parameter hides the member of the same name and is empty after the
        // move, hence `this->script`: plain `script` would hand Fiscal a null pointer.
        setFiscal(std::make_unique<Fiscal>(this, this->script));
    }
    ~ScriptedPrinter() override { releaseListener(); }
    using IPrinter::write;
    // Declaring `write` here would hide the base's other overloads; the using-declaration above
    // keeps them callable.
    void write(const char*, int) override {}
    void writeByte(char) override {}
    std::pair<bool, std::string> readAnswer(int) override { return {false, {}}; }
    int read(char*, int) override { return 0; }
    std::pair<bool, std::string> readAckAnswer(bool) override { return {false, {}}; }
    std::vector<unsigned char> readAvailable(int) override { return {}; }
    // A char has no value that means "no data", so this read throws where the others return an
    // empty or zero result.
    char readByte() override { throw FmException(-1010, "Printer not connected"); }
    std::vector<unsigned char> readBytes(int) override { return {}; }
    void disconnect() override {}
    void connect() override {}
    bool isConnected() override { return true; }
    void setReadTimeout(int) override {}
    int getReadTimeout() override { return 0; }
    int queryState(short*) override {
        // Only queries through the printer are counted; Fiscal::queryState and Fiscal::connect
        // return the same state uncounted. The `short*` argument is left unwritten in both
        // classes.
        ++script->queries;
        return script->state;
    }
    int getPrinterType(bool) override { return script->type; }

    std::shared_ptr<Script> script;
};

}  // namespace modeltest
