#pragma once
// Every model operation a window calls, on one interface: the windows are built and
// tested on a scripted model, and the model is tested without windows. OrvikModel
// implements it; the windows reach the model through nothing else, and their tests
// script it (tests/gui/GuiFakes.h).
#include "config/BusinessEntities.h"
#include "devices/ChduInfo.h"

#include <array>
#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Pkcs12Identity;
class PrinterConfig;
struct Interval;

namespace EKasa {
class Auth;
class BillFilter;
class Location;
}

namespace orvik::zk7300::dal {
class IPrinter;
}

namespace orvik::zk7300::bll {

class ModelPort {
public:
    // Where the model hands every device information record it reads.
    using InfoCallback = std::function<void(const be::FullInfo&)>;

    virtual ~ModelPort() = default;

    // --- start-up -----------------------------------------------------------------
    // Printer made and, when it answers ready, the device information read and handed
    // to the information callback.
    virtual void loadPrinterInfo() = 0;
    // 0 without printer, 1 the CHDU line, 2 the fiscal printer.
    virtual int printerType() = 0;
    virtual std::shared_ptr<const Pkcs12Identity> getSigningIdentity() = 0;
    // The notice of a certificate that ends within 31 days ("!!! POZOR !!!", CP1250).
    virtual std::string certificateWarning(const Pkcs12Identity& certificate) = 0;
    virtual bool canSendOffline() = 0;
    virtual void sendOfflineReceipts(int limit) = 0;
    // The eKasa exchanges set aside after the CHDU refused them put back and tried
    // again (when the CHDU takes frames again); gives how many entries still hold
    // their receipt numbers (receipts are refused while any does).
    virtual std::size_t retrySetAsideExchanges() = 0;

    // --- readiness --------------------------------------------------------------
    virtual void setReady(bool ready) = 0;
    virtual bool isReady() const = 0;
    virtual bool isProcessing() const = 0;
    // The program stops: the bill channel takes no bill any more and tells a POS that
    // connects now that the program is not ready.
    virtual void beginStop() {}

    // --- device information and failures -----------------------------------------
    virtual be::FullInfo getPrinterInfo(bool readDevice, bool writeFiles, const std::string& text) = 0;
    virtual void writeErrorFile(const std::exception& error) = 0;
    virtual void createSummaryService() = 0;

    // --- the settings window's save -------------------------------------------------
    // Re-applies the saved settings (config.ini written, channel, printer and services
    // made anew as needed); leaves the model not ready and reports its own failures.
    // False when config.ini was not written.
    virtual bool reloadConfiguration() = 0;
    // The VAT page: the three new rates; the seven rates and the three new ones, each
    // limited to 80 (to a fiscal printer, else into the settings, not saved).
    virtual std::array<uint16_t, 3> getNewVatRates() = 0;
    virtual void applyVatRates(std::array<uint16_t, 7> rates) = 0;
    virtual void setNewVatRates(std::array<uint16_t, 3> rates) = 0;
    // The authentication data held in the CHDU; null without printer or data.
    virtual std::unique_ptr<EKasa::Auth> loadAuthFromChdu() = 0;
    // Called on the bill worker after the rates switched to the new ones on their
    // day; empty removes it.
    virtual void setVatSwitchCallback(std::function<void()> callback) = 0;

    // Called with a location the POS asked to register (set before the model is ready).
    virtual void setLocationCallback(std::function<void(const EKasa::Location&)> callback) = 0;

    // --- offline receipts and location (the unsent-receipts and location windows) ---
    // One line per offline receipt the filter selects, in the CHDU's order.
    virtual std::vector<std::string> listOfflineReceipts(const EKasa::BillFilter& filter) = 0;
    // Prints the offline receipts of the filter (type 2: the printer's own report).
    virtual void sendAllOffline(const EKasa::BillFilter& filter) = 0;
    // The location as a location bill; false when the model did not take it (a bill
    // runs or the model is not ready). The model reads the location during the call.
    virtual bool registerLocation(const EKasa::Location* location) = 0;
    // The printer in use (null without one): the stop shortens its read time-out.
    virtual dal::IPrinter* currentPrinter() = 0;

    // --- cashier dialogs (sales overview, cash operations, coin counter, information) --
    // Synchronous prints; failures arrive as exceptions, and so does a document that
    // did not print (a report or copy the device did not take, a report bill the
    // fiscal printer's line could not start), so the window can tell the cashier.
    virtual void printReport(const Interval& range) = 0;
    virtual void printCopy(const std::string& receiptNumber) = 0;
    // A document text into the bill path; false when it was not taken (a bill runs or
    // the model is not ready).
    virtual bool onBillText(const std::string& text) = 0;
    virtual std::array<std::string, 10> tenderNames() = 0;
    virtual std::string chduInfoText() = 0;
    virtual std::string printerInfoText() = 0;
    virtual std::array<uint16_t, 7> getVatRates() = 0;
    virtual CHDU::Info readChduInfo() = 0;
    virtual std::string getChduId() = 0;
    // --- the tray's commands (main thread unless said) -------------------------------
    // The printer's status code (13 ready, 6 busy, others: not ready); the CHDU
    // prepared when it is ready.
    virtual int prepareChdu() = 0;
    // Closes the printer link so another program may use the port (the firmware
    // update); a model without a printer link has nothing to close.
    virtual void disconnectPrinter() {}
    // A new printer that must answer ready: FmException -510 otherwise and while a
    // bill or another replacement holds the printer.
    virtual void reconnectPrinter() = 0;
    virtual void openDrawer() = 0;
    virtual void printChduCopy() = 0;
    // The refund-request slip of the last QR payment (-510 while a bill runs).
    virtual void printRefundSlip() = 0;
    virtual void printDailyReport() = 0;
    virtual void printIntermediateReport() = 0;
    virtual void printMonthlyReport() = 0;
    // A command text to the fiscal printer; its answer.
    virtual std::string fiscalRequest(const std::string& command) = 0;
    // The CHDU's state read; with `correct` its unfinished error receipt completed
    // (any thread: the repair worker calls it).
    virtual void checkChdu(bool correct) = 0;
    // The printer's real-time status document (JSON).
    virtual std::string getRealTimeStatus() = 0;
    // The windows' commands of the message channel, asked first on the main thread
    // with the command code of each message; true when the command was taken. It
    // stays set when the message is registered again; empty removes it.
    virtual void setWindowCommandHandler(std::function<bool(uint32_t command)> handler) = 0;

    // --- the settings window's device pages (main thread) -----------------------------
    // The status code of a printer made from these settings (13 ready, 14 no link, 16
    // none given); the running printer's own settings answer prepareChdu instead.
    virtual int testPrinterConnection(const PrinterConfig* settings) = 0;
    // The message socket bound under `name` and `title` kept; its number, 0 on failure.
    virtual uint32_t registerWindowMessage(const char* name, const char* title) = 0;
    // The four CHDU writes of the identity; true when all happened, false when the data
    // did not load (told). FmException -1007 without a printer, -1119/-1123 refusals.
    virtual bool importChduData(const EKasa::Auth& auth) = 0;
    // The test mode as the printer or the settings hold it.
    virtual bool refreshTestMode() = 0;
    virtual void setTestMode(bool on) = 0;
    // Opens the drawer of that kind (0..4) through the printer.
    virtual void testDrawer(int kind) = 0;
};

}  // namespace orvik::zk7300::bll
