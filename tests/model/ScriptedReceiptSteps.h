/*
 * Turns the virtual steps of the receipt flow into replaceable function objects. A
 * ReceiptStepScript holds one function per step, and ScriptedReceiptSteps is the adapter through
 * which the flow calls them. A test either fills a script itself and passes it to runScripted, or
 * gives adjustedReceipt a callback that edits a script already forwarding to the model's receipt.
 * The script must be complete before the adapter is built, because the adapter keeps its own copy.
 */
#pragma once
// A receipt's steps as functions a test sets one by one: all of them scripted (the
// flow without devices), or forwarding to the model's own receipt but for the few a
// test replaces or wraps. A step left empty takes the flow's default when it has one
// (the QR state, the device report, the paper marks, the device information, the
// warning) and throws std::bad_function_call otherwise.
#include "model/registration/ChduReceiptFlow.h"

#include <functional>
#include <memory>
#include <string>

namespace modeltest {

using ChduReceiptSteps = orvik::zk7300::bll::ChduReceiptSteps;

// Copying a script copies its function objects, but whatever they captured by reference stays
// shared between the copies. A counter captured by reference therefore adds up over several runs
// of one script.
struct ReceiptStepScript {
    std::function<int()> qrResultState;
    std::function<std::string()> qrResultText;
    std::function<CHDU::Info()> readChduInfo;
    std::function<void()> checkSystemDate;
    std::function<void()> checkChdu;
    std::function<void()> checkCertificate;
    std::function<void()> fixedFormatting;
    std::function<void()> convertBillText;
    std::function<void(const std::string& lastReceipt)> numberReceipt;
    std::function<void()> makeTestReceipt;
    std::function<bool()> deviceReportDue;
    // The step returns a function in its turn: the outer call prepares the report, and the
    // returned action is separate work for the caller. An empty returned function means there is
    // no such action.
    std::function<std::function<void()>(const CHDU::Info&)> prepareDeviceReport;
    std::function<orvik::zk7300::bll::RegistrationView()> registerReceipt;
    std::function<void(const orvik::zk7300::bll::RegistrationView&)> handleEkasaResponse;
    std::function<bool()> storeEkasaExchange;
    std::function<void(const orvik::zk7300::bll::RegistrationView&)> prepareReceiptOutput;
    std::function<void()> fiscalReceipt;
    std::function<std::string()> printText;
    std::function<void(const CHDU::Info&)> recordSale;
    std::function<std::string()> mailAddress;
    std::function<bool()> mailReceipt;
    std::function<orvik::zk7300::bll::PrintStorage(const std::string& printText)> printReceipt;
    std::function<void()> markUnprinted;
    std::function<void()> printSettled;
    std::function<void()> publishDeviceInfo;
    std::function<void(int16_t code, const std::string& text)> warn;

    // Every step forwarding to `real`, which outlives the script.
    static ReceiptStepScript forwardingTo(ChduReceiptSteps& real) {
        // Each lambda captures `real` by reference and calls through its virtual interface, so the
        // receipt's state is neither copied nor frozen here. Copies of the script, and any wrapper
        // that saved one of these functions, depend on the same object still being alive.
        ReceiptStepScript s;
        s.qrResultState = [&real] { return real.qrResultState(); };
        s.qrResultText = [&real] { return real.qrResultText(); };
        s.readChduInfo = [&real] { return real.readChduInfo(); };
        s.checkSystemDate = [&real] { real.checkSystemDate(); };
        s.checkChdu = [&real] { real.checkChdu(); };
        s.checkCertificate = [&real] { real.checkCertificate(); };
        s.fixedFormatting = [&real] { real.fixedFormatting(); };
        s.convertBillText = [&real] { real.convertBillText(); };
        s.numberReceipt = [&real](const std::string& last) { real.numberReceipt(last); };
        s.makeTestReceipt = [&real] { real.makeTestReceipt(); };
        s.deviceReportDue = [&real] { return real.deviceReportDue(); };
        s.prepareDeviceReport = [&real](const CHDU::Info& info) { return real.prepareDeviceReport(info); };
        s.registerReceipt = [&real] { return real.registerReceipt(); };
        s.handleEkasaResponse = [&real](const orvik::zk7300::bll::RegistrationView& v) { real.handleEkasaResponse(v); };
        s.storeEkasaExchange = [&real] { return real.storeEkasaExchange(); };
        s.prepareReceiptOutput = [&real](const orvik::zk7300::bll::RegistrationView& v) {
            real.prepareReceiptOutput(v);
        };
        s.fiscalReceipt = [&real] { real.fiscalReceipt(); };
        s.printText = [&real] { return real.printText(); };
        s.recordSale = [&real](const CHDU::Info& info) { real.recordSale(info); };
        s.mailAddress = [&real] { return real.mailAddress(); };
        s.mailReceipt = [&real] { return real.mailReceipt(); };
        s.printReceipt = [&real](const std::string& text) { return real.printReceipt(text); };
        s.markUnprinted = [&real] { real.markUnprinted(); };
        s.printSettled = [&real] { real.printSettled(); };
        s.publishDeviceInfo = [&real] { real.publishDeviceInfo(); };
        s.warn = [&real](int16_t code, const std::string& text) { real.warn(code, text); };
        return s;
    }
};

// The steps the flow runs, each calling its function of the script.
class ScriptedReceiptSteps final : public ChduReceiptSteps {
public:
    // Takes the script by value and moves it in. Functions assigned afterwards to the caller's own
    // script don't reach this object.
    explicit ScriptedReceiptSteps(ReceiptStepScript script) : s_(std::move(script)) {}

    // Without a function the state is 0, and the text below falls back to an empty string in the
    // same way.
    int qrResultState() override { return s_.qrResultState ? s_.qrResultState() : 0; }
    std::string qrResultText() override { return s_.qrResultText ? s_.qrResultText() : std::string(); }
    // No fallback here or in the other steps that call straight through: an unset function throws
    // out of the step into the flow, so a test must set each such step its path reaches.
    CHDU::Info readChduInfo() override { return s_.readChduInfo(); }
    void checkSystemDate() override { s_.checkSystemDate(); }
    void checkChdu() override { s_.checkChdu(); }
    void checkCertificate() override { s_.checkCertificate(); }
    void fixedFormatting() override { s_.fixedFormatting(); }
    void convertBillText() override { s_.convertBillText(); }
    void numberReceipt(const std::string& lastReceipt) override { s_.numberReceipt(lastReceipt); }
    void makeTestReceipt() override { s_.makeTestReceipt(); }
    // The emptiness test comes first and short-circuits, so an unset function means "not due"
    // instead of a throw.
    bool deviceReportDue() override { return s_.deviceReportDue && s_.deviceReportDue(); }
    std::function<void()> prepareDeviceReport(const CHDU::Info& info) override {
        // Unset, this yields an empty function, which the receiver has to test before calling it.
        return s_.prepareDeviceReport ? s_.prepareDeviceReport(info) : std::function<void()>();
    }
    orvik::zk7300::bll::RegistrationView registerReceipt() override { return s_.registerReceipt(); }
    void handleEkasaResponse(const orvik::zk7300::bll::RegistrationView& v) override { s_.handleEkasaResponse(v); }
    bool storeEkasaExchange() override { return s_.storeEkasaExchange(); }
    void prepareReceiptOutput(const orvik::zk7300::bll::RegistrationView& v) override { s_.prepareReceiptOutput(v); }
    void fiscalReceipt() override { s_.fiscalReceipt(); }
    std::string printText() override { return s_.printText(); }
    void recordSale(const CHDU::Info& used) override { s_.recordSale(used); }
    std::string mailAddress() override { return s_.mailAddress(); }
    bool mailReceipt() override { return s_.mailReceipt(); }
    orvik::zk7300::bll::PrintStorage printReceipt(const std::string& text) override { return s_.printReceipt(text); }
    void markUnprinted() override {
        // A step without a result can simply be skipped when unset; the same guard serves the
        // three steps that follow.
        if (s_.markUnprinted) s_.markUnprinted();
    }
    void printSettled() override {
        if (s_.printSettled) s_.printSettled();
    }
    void publishDeviceInfo() override {
        if (s_.publishDeviceInfo) s_.publishDeviceInfo();
    }
    void warn(int16_t code, const std::string& text) override {
        if (s_.warn) s_.warn(code, text);
    }

private:
    ReceiptStepScript s_;
};

inline orvik::zk7300::bll::ChduReceiptOutcome runScripted(orvik::zk7300::be::Bill& bill,
                                                          const ReceiptStepScript& script,
                                                          const orvik::zk7300::bll::ChduReceiptSettings& settings) {
    // The script arrives by const reference and is copied into `steps`, so the caller can run it
    // again, for instance with another bill or other settings. `steps` lives only until this call
    // returns.
    ScriptedReceiptSteps steps(script);
    return orvik::zk7300::bll::runChduReceiptSteps(bill, steps, settings);
}

// For OrvikModel::wrapReceiptSteps: the model's receipt with the steps `adjust` replaces.
inline std::function<std::unique_ptr<ChduReceiptSteps>(ChduReceiptSteps&)> adjustedReceipt(
    std::function<void(ReceiptStepScript&)> adjust) {
    return [adjust = std::move(adjust)](ChduReceiptSteps& receipt) -> std::unique_ptr<ChduReceiptSteps> {
        // A fresh forwarding script is built for each receipt, so replacements made for one
        // receipt don't pile up on the next, and the lambdas refer to the receipt at hand.
        ReceiptStepScript script = ReceiptStepScript::forwardingTo(receipt);
        // `adjust` runs after the forwarders are set, so it can wrap a step as well as replace it:
        // copy `script.printText`, then assign a lambda that calls the copy and alters its text.
        // Clearing a function instead removes the forwarding, leaving the step to its fallback or
        // to the throw.
        adjust(script);
        // The returned steps own the script but not the receipt it forwards to, so they must not
        // be used after that receipt is gone.
        return std::make_unique<ScriptedReceiptSteps>(std::move(script));
    };
}

}  // namespace modeltest
