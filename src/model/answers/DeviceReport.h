#pragma once
// Device-management reports of a receipt. When a receipt on the CHDU device is
// registered and a report is due, the model starts one (OrvikModel::startDeviceReport):
// it is prepared on a thread of its own (reachability, certificate expiry, the
// signed status and, until one was delivered, the signed customer description)
// while the receipt goes to the eKasa service; after the sale is recorded the
// receipt posts it (on a further thread, waited for), or drops it when the service
// refused the receipt.
//
// Contract with the receipt path: the report reads the CHDU (certificate,
// authentication data, the secure store's signature) without a PrinterGuard of its
// own, so the caller holds the printer's use lock (the bill's guard) and leaves the
// printer alone from startDeviceReport until waitPrepared has returned. A report
// reads the model while it is prepared, so it never outlives the model.
//
// Nothing of a report reaches the receipt: every failure is logged and the report
// dropped. A post counts only on a 2xx answer, and customerReported is set only then.
#include "devices/ChduInfo.h"
#include "model/RdmClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class Pkcs12Identity;

namespace orvik::zk7300::be {
struct FullInfo;
}

namespace orvik::zk7300::bll {

// What one report reads of the model, bound by the model when it starts a report.
struct DeviceReportSource {
    std::string apiUrl;
    std::string caBundle;         // further trusted CAs (RDM caBundle); empty for none
    bool customerReported = false;
    CHDU::Info info;              // the copy of the CHDU information the receipt took
    std::function<std::string(const std::string&)> signer;                  // raw signature; empty: refused
    std::function<std::shared_ptr<const Pkcs12Identity>()> signingIdentity;  // null without one
    std::function<std::optional<DeviceCustomer>()> customer;                 // nullopt: no authentication data
    std::function<void()> markCustomerReported;
};

// One report of one receipt.
class DeviceReport {
public:
    // Waits for the preparation to end; posts nothing that was not posted.
    virtual ~DeviceReport() = default;
    // Returns once the preparation has ended (the CHDU is free for the receipt again).
    virtual void waitPrepared() = 0;
    // Waits for the preparation, then runs the prepared posts on a thread of their
    // own and waits for them. Never throws.
    virtual void post() = 0;
};

// Makes the reports; the model's default is RdmReporter, tests inject doubles.
class DeviceReporter {
public:
    virtual ~DeviceReporter() = default;
    // The device information the model has just read (no report is made from it).
    virtual void deviceInfoRead(const be::FullInfo&) {}
    // Starts preparing a report; null for none.
    virtual std::unique_ptr<DeviceReport> startReport(DeviceReportSource source) = 0;
};

class NullDeviceReporter final : public DeviceReporter {
public:
    std::unique_ptr<DeviceReport> startReport(DeviceReportSource) override { return nullptr; }
};

// The real reporter: RdmClient over HTTPS, preparation on its own thread.
class RdmReporter final : public DeviceReporter {
public:
    std::unique_ptr<DeviceReport> startReport(DeviceReportSource source) override;
};

// The preparation of a report, run on the caller's thread: the deferred post, or an
// empty function when nothing is to be sent (unreachable service, a failure, an
// unsigned report; each failure logged). Exposed for tests.
std::function<void()> prepareDeviceReport(const DeviceReportSource& source);

}  // namespace orvik::zk7300::bll
