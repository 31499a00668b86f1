#pragma once
// What the application model is built from. Each service the model holds comes
// through one seam here, so the same model runs on the real devices and peers, on
// the device simulator, or on fakes in tests. A member left empty takes the
// program's real service; the do-nothing forms (NullEmail, NullQrPayments) stand in
// where a test wants no such service, NullDeviceReporter where no reports are wanted.
#include "config/BusinessEntities.h"
#include "delivery/Email.h"
#include "devices/Printer.h"
#include "intake/BillListener.h"
#include "model/answers/DeviceReport.h"
#include "qr/QrPayments.h"
#include "summaries/SummaryService.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

class Clock;
class MainThread;
struct EmailSettings;

namespace orvik::zk7300::bll {

// A run-time library the program needs at start: the name the start-up check reports
// and the shared object (soname) it looks for; an empty soname has no counterpart on
// this system and counts as present.
struct RequiredLibrary {
    std::string name;
    std::string soname;
};

// The libraries of the start-up check, in the order they are tried.
const std::vector<RequiredLibrary>& requiredLibraries();

struct ModelServices {
    // The printer of the settings (default: IPrinter::create on the model's clock).
    std::function<std::unique_ptr<dal::IPrinter>(const PrinterConfig*, Clock&)> createPrinter;
    // The bill channel of the settings (default: createBillListener).
    std::function<std::unique_ptr<dal::IBillListener>(const ListenerConfig*, dal::ListenerServices)> createListener;
    // The e-mail sender of the EMAIL settings (default: SmtpEmail, which also runs the
    // external client when the settings name it).
    std::function<std::unique_ptr<dal::IEmail>(const EmailSettings&)> createEmail;
    // The summary service (default: SummaryService over Sales/sales.db in the program folder).
    std::function<std::unique_ptr<ISummaryService>()> createSummaryService;
    std::shared_ptr<qr::IQrPayments> qrPayments;          // default: QrPaymentsModule of the program folder
    std::shared_ptr<DeviceReporter> deviceReporter;       // default: RdmReporter
    Clock* clock = nullptr;                               // default: ClockLocator
    MainThread* mainThread = nullptr;                     // default: MainThreadLocator
    // The start-up check's list (default: requiredLibraries()).
    std::vector<RequiredLibrary> libraries = requiredLibraries();
    // Whether a shared object loads (default: dlopen, never closed).
    std::function<bool(const std::string& soname)> libraryLoads;
    // The bytes free for this process on the disk of a folder; nothing when that
    // cannot be told (default: statvfs).
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeDiskSpace;
    // The program runs loadPrinterInfo after the construction (the start-up): until it
    // has, a bill a client announces is not taken (answered "no bill", its file kept).
    bool startUpRead = false;
};

}  // namespace orvik::zk7300::bll
