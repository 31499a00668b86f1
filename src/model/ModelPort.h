#pragma once
// Every model operation a window calls, on one interface: the windows are built and
// tested on a scripted model, and the model is tested without windows. OrvikModel
// implements it; later windows add the operations they call here.
#include "config/BusinessEntities.h"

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
};

}  // namespace orvik::zk7300::bll
