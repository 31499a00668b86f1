#pragma once
// Every model operation a window calls, on one interface: the windows are built and
// tested on a scripted model, and the model is tested without windows. OrvikModel
// implements it; later windows add the operations they call here.
#include "config/BusinessEntities.h"
#include "devices/ChduInfo.h"

#include <cstdint>

#include <functional>
#include <memory>
#include <string>

class Pkcs12Identity;

namespace EKasa {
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

    // --- readiness --------------------------------------------------------------
    virtual void setReady(bool ready) = 0;
    virtual bool isReady() const = 0;
    virtual bool isProcessing() const = 0;

    // --- device information and failures -----------------------------------------
    virtual be::FullInfo getPrinterInfo(bool readDevice, bool writeFiles, const std::string& text) = 0;
    virtual void writeErrorFile(const std::exception& error) = 0;
    virtual void createSummaryService() = 0;

    // Called with a location the POS asked to register (set before the model is ready).
    virtual void setLocationCallback(std::function<void(const EKasa::Location&)> callback) = 0;
    // The printer in use (null without one): the stop shortens its read time-out.
    virtual dal::IPrinter* currentPrinter() = 0;

    // --- the tray's commands (main thread unless said) -------------------------------
    // The printer's status code (13 ready, 6 busy, others: not ready); the CHDU
    // prepared when it is ready.
    virtual int prepareChdu() = 0;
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
    virtual CHDU::Info readChduInfo() = 0;
    // The CHDU's state read; with `correct` its unfinished error receipt completed
    // (any thread: the repair worker calls it).
    virtual void checkChdu(bool correct) = 0;
    // The printer's real-time status document (JSON).
    virtual std::string getRealTimeStatus() = 0;
    // The windows' commands of the message channel, asked first on the main thread
    // with the command code of each message; true when the command was taken. It
    // stays set when the message is registered again; empty removes it.
    virtual void setWindowCommandHandler(std::function<bool(uint32_t command)> handler) = 0;
};

}  // namespace orvik::zk7300::bll
