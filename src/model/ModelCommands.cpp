// Command bills of the POS: the command table of the CHDU line, the hand-over to the
// fiscal printer, and the answer each code expects on the bill channel.
#include "config/Configuration.h"
#include "devices/ChduHandler.h"
#include "devices/Fiscal7300.h"
#include "ekasa/Bill.h"
#include "ekasa/BillId.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RequestBody.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "model/bills/BillPreCheck.h"
#include "model/bills/CommandBills.h"
#include "model/OrvikModel.h"
#include "model/bills/ReceiptCopy.h"

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kTestModeReceipt = -504;
constexpr int16_t kNoPrinter = -1007;
constexpr int16_t kUnknownFailure = -999;

void logLine(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

std::string rateList(const std::array<uint16_t, 7>& rates) {
    std::string out;
    for (uint16_t r : rates) out += (out.empty() ? "" : ",") + std::to_string(r);
    return out;
}

std::string rateList(const std::array<uint16_t, 3>& rates) {
    std::string out;
    for (uint16_t r : rates) out += (out.empty() ? "" : ",") + std::to_string(r);
    return out;
}

// A failed save is logged and not thrown: the command has been carried out by then and still
// answers ACK.
void saveSettings(const char* what, const std::vector<IniKey>& keys) {
    if (!ConfigLocator::saveKeys(keys)) logLine(kUnknownFailure, std::string("The settings could not be saved after ") + what);
}

// The answer step: the query's own answer (when asked for), the status files, and
// the bytes the POS receives.
std::string answerPos(OrvikModel& model, const be::EscSequences& code, std::string answer, bool query) {
    // An empty result from specialCommand leaves the answer the command itself produced. What is
    // returned is the answer before answerBytes frames it, so the caller can compare it with a
    // plain NAK.
    if (query) {
        std::string result = model.specialCommand(code, answer);
        if (!result.empty()) answer = std::move(result);
    }
    model.answerStatusRequest(code, answer);
    if (dal::IBillListener* channel = model.billListener()) channel->reply(answerBytes(code.codes(), answer));
    return answer;
}

}  // namespace

// NULs are replaced in the bill itself before the split, so both paths see the same text. Printer
// type 1 goes to the CHDU command table, any other type to the fiscal driver.
void OrvikModel::processOtherBill() {
    replaceNuls(bill->text);
    if (printerType() == 1) {
        processCommand6300();
    } else {
        processCommand7300();
    }
}

// Finds the command by its escape code, runs it and collects its answer. A code without a branch
// comes to the end with an empty answer, which specialCommand may fill in answerPos. An exception
// leaves before answerPos, so a branch that must answer the POS on failure has to do so itself.
void OrvikModel::processCommand6300() {
    using be::matchesEscCode;
    namespace esc = be::esc;
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized");
    const std::string code = bill->escSequences.codes();
    CHDU::IHandler& chdu = printer->getChdu();
    const std::string ack(1, kAck), nak(1, kNak);
    std::string answer;
    if (matchesEscCode(code, esc::n)) {
        if (settings()->printer.test)
            throw FmException(kTestModeReceipt, utf8ToCp1250("Tento typ bločku nie je možne tlačit v TEST móde"));
        // The text goes to CP852 first and its commands are converted after that.
        CHDU::printOrFail(chdu, parser.convertCommands(ansiToCp852(bill->text)), utf8ToCp1250("nefiškálny doklad"));
    } else if (matchesEscCode(code, esc::S)) {
        // An FmException here ends as a log line and a NAK, not as a failed bill; other exceptions
        // go on to the caller.
        try {
            sendOfflineReceipts(0);
            answer = ack;
        } catch (const FmException& e) {
            logLine(e.code(), e.what());
            answer = nak;
        }
    } else if (matchesEscCode(code, esc::F)) {
        // Sent as it came, without the code page and command conversion of the esc::n branch.
        CHDU::printOrFail(chdu, bill->text, utf8ToCp1250("tlačové údaje"));
    } else if (matchesEscCode(code, esc::o)) {
        printer->openConfiguredDrawer();
    } else if (matchesEscCode(code, esc::d)) {
        printDailyReport();
        // Set only after the report has returned; if it throws, no ACK is sent. The other reports
        // below work the same way.
        answer = ack;
    } else if (matchesEscCode(code, esc::x)) {
        printIntermediateReport();
        answer = ack;
    } else if (matchesEscCode(code, esc::m)) {
        printMonthlyReport();
        answer = ack;
    } else if (matchesEscCode(code, esc::XS)) {
        printReport(readNumberInterval(bill->text));
        answer = ack;
    } else if (matchesEscCode(code, esc::XD)) {
        printReport(readDateInterval(bill->text));
        answer = ack;
    } else if (matchesEscCode(code, esc::plus)) {
        answer = runSettingsCommand();
    } else if (matchesEscCode(code, esc::bang)) {
        answer = specialCommandParameter(bill->text);
        // With 'r' as the third code character the parameter must be a receipt number. The NAK is
        // sent here because the throw skips answerPos; the size test comes first so that `code[2]`
        // exists.
        if (code.size() > 2 && code[2] == 'r' && !isReceiptNumber(answer)) {
            if (listener) listener->reply(nak);
            throw FmException(kBadCommandParameter, "Invalid bill number format inserted");
        }
    }
    // Without the flag the command has run, but neither the status files nor a reply follow.
    if (!bill->escSequences.firstFlag()) return;
    // Neither code has a branch above, so a NAK for a copy can only come from specialCommand,
    // called in answerPos.
    const bool copy = matchesEscCode(code, esc::c) || matchesEscCode(code, esc::C);
    const std::string sent = answerPos(*this, bill->escSequences, std::move(answer), true);
    // A copy that did not print: the POS has its NAK, and the cashier is told as of any
    // failed bill.
    if (copy && sent == nak) throw copyNotPrinted();
}

void OrvikModel::processCommand7300() {
    // No printer and a printer without a fiscal driver end in the same error.
    dal::IFiscal* fiscal = printer ? printer->getFiscal() : nullptr;
    if (!fiscal) throw FmException(kNoPrinter, "Printer not initialized");
    std::string answer = fiscal->printReceipt(*bill);
    if (!bill->escSequences.firstFlag()) return;
    // The driver's answer is final here: with `query` false, specialCommand is not asked.
    answerPos(*this, bill->escSequences, std::move(answer), false);
}

std::string OrvikModel::runSettingsCommand() {
    const std::string ack(1, kAck), nak(1, kNak);
    // Taken before anything changes, as the log lines below show the old values next to the new
    // ones.
    const auto before = settings();
    const PlusCommand command = readPlusCommand(bill->text);
    switch (command) {
    case PlusCommand::TestModeOn:
    case PlusCommand::TestModeOff: {
        const bool on = command == PlusCommand::TestModeOn;
        setTestMode(on);
        logLine(0, std::string("POS command: TEST mode ") + (before->printer.test ? "on" : "off") + " -> " +
                       (on ? "on" : "off"));
        saveSettings("the TEST mode command", configkeys::printerTestMode());
        return ack;
    }
    case PlusCommand::VatRates:
        // Reading, applying and saving all lie inside the try, so bad rates end as a NAK and a log
        // line. Exceptions of the TEST mode command above go on to the caller instead.
        try {
            const auto rates = readVatRates(bill->text, before->vatRates);
            // Once the VAT change is reached, the three new rates must follow the command too.
            // They are positions 0, 1 and 3 of the rates read: 1,2,3,4,5,6,7 would give 1,2,4.
            if (EKasa::vatChangeReached(EKasa::taxSettings(*before), clock()))
                ConfigLocator::update([&](AppConfig& c) { c.vatRatesNew = {rates[0], rates[1], rates[3]}; });
            applyVatRates(rates);
            const auto after = settings();
            std::string change = "POS command: VAT rates " + rateList(before->vatRates) + " -> " + rateList(rates);
            if (after->vatRatesNew != before->vatRatesNew)
                change += ", new VAT rates " + rateList(before->vatRatesNew) + " -> " + rateList(after->vatRatesNew);
            logLine(0, change);
            saveSettings("the VAT rate command", configkeys::vatRates());
            return ack;
        } catch (const std::exception& e) {
            logLine(kBadCommandParameter, std::string("POS command: VAT rates refused: ") + e.what());
            return nak;
        }
    case PlusCommand::Unknown: break;
    }
    return nak;
}

// For printer type 2 the mode is switched in the device through its driver, under the printer
// guard; for other types it is the configuration flag that the esc::n branch tests. `use` lives to
// the end of the method, so the whole switch falls within it.
void OrvikModel::setTestMode(bool on) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) {
        UiLocator::get()->notify(utf8ToCp1250("Nemáte vybratý typ komunikácie s tlačiarňou.\r\n"
                                              "            (OFF / ON)   voľba pripojenia neaktívna"));
        return;
    }
    if (printerType() == 2) {
        // The cast gives null for no driver or one of another class, and then nothing is switched.
        if (auto* fiscal = dynamic_cast<dal::Fiscal7300*>(printer->getFiscal())) {
            dal::PrinterGuard guard(printer.get());
            fiscal->setTestMode(on);
        }
        return;
    }
    ConfigLocator::update([on](AppConfig& c) { c.printer.test = on; });
}

// Type 1 prints from the stored receipt, looked up by the id made from its number; for other types
// the printer gets the number between two escape commands and makes the copy itself.
void OrvikModel::printCopy(const std::string& receiptNumber) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized on paragon copy call");
    usePrinterOrTellUnreachable(kCopyNotPrinted, [&] {
        if (printerType() == 1)
            printStoredCopy(*printer, EKasa::BillId::fromReceiptNumber(receiptNumber));
        else
            printer->write("\x1B" "C" + receiptNumber + "\r\x1B" "e");
    });
}

}  // namespace orvik::zk7300::bll
