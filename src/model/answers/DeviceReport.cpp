/*
 * Prepares a device-management report in the background and sends it only when asked.
 * RdmReporter::startReport creates a ThreadedReport, whose thread runs prepareDeviceReport and
 * leaves the resulting function in deferred_. post joins that thread before it touches deferred_,
 * so the join takes the place of a lock. An empty function means there is nothing to send.
 */
#include "model/answers/DeviceReport.h"

#include "foundation/Certificates.h"
#include "foundation/Log.h"

#include <thread>

namespace orvik::zk7300::bll {

namespace {

void logReport(const std::string& text) { LogLocator::get()->log(0, "Device report: " + text); }

std::tm localCalendar(time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

// Runs fn on a thread of its own and waits for it; no exception leaves the thread.
void runOnThread(const std::function<void()>& fn) {
    // Capturing fn by reference works because the join below ends the thread before this function
    // returns. An exception leaving the thread function would terminate the program.
    std::thread worker([&fn] {
        try {
            fn();
        } catch (const std::exception& e) {
            logReport(e.what());
        } catch (...) {
            logReport("unknown failure");
        }
    });
    worker.join();
}

class ThreadedReport final : public DeviceReport {
public:
    explicit ThreadedReport(DeviceReportSource source) {
        preparer_ = std::thread([this, source = std::move(source)] {
            try {
                deferred_ = prepareDeviceReport(source);
            } catch (...) {
                deferred_ = nullptr;
            }
        });
    }
    // Destroying a joinable std::thread terminates the program, so the destructor joins first; a
    // report that was never posted is dropped.
    ~ThreadedReport() override { waitPrepared(); }
    void waitPrepared() override {
        if (preparer_.joinable()) preparer_.join();
    }
    void post() override {
        waitPrepared();
        if (!deferred_) return;
        auto deferred = std::move(deferred_);
        // A moved-from std::function has an unspecified value; clearing it makes a second post do
        // nothing.
        deferred_ = nullptr;
        runOnThread(deferred);
    }

private:
    std::function<void()> deferred_;
    std::thread preparer_;
};

}  // namespace

std::function<void()> prepareDeviceReport(const DeviceReportSource& source) {
    try {
        RdmClient client(source.apiUrl, source.info.serialNumberText(), source.signer, source.caBundle);
        if (!client.isReachable()) {
            logReport("the service at " + source.apiUrl + " is not reachable");
            return {};
        }
        DeviceStatus status;
        // Without an identity certExpiration keeps its default and the status is still prepared.
        if (auto identity = source.signingIdentity ? source.signingIdentity() : nullptr)
            status.certExpiration = localCalendar(certificateNotAfter(*identity));
        status.freeCapacity = source.info.freeCapacity;
        // Passing through uint32_t prevents sign extension to 64 bits: a count of -1 would become
        // 4294967295, not 18446744073709551615.
        status.offlineReceiptsAmount = static_cast<uint64_t>(static_cast<uint32_t>(source.info.offlineCount));
        status.lastReceiptDate = source.info.lastProcessDate;
        status.lastReceiptDate.tm_hour = status.lastReceiptDate.tm_min = status.lastReceiptDate.tm_sec = 0;
        status.lastErrorReceiptId = source.info.lastErrorReceipt;
        status.lastReceiptId = source.info.lastReceipt;
        std::function<void()> statusPost = client.postDeviceStatus(status);
        if (source.customerReported) return statusPost;

        std::optional<DeviceCustomer> customer = source.customer ? source.customer() : std::nullopt;
        if (!customer) {
            // Without authentication data there is nothing to describe: the status goes alone.
            logReport("no authentication data in the CHDU; the customer description is not sent");
            return statusPost;
        }
        std::function<void()> customerPost = client.postDeviceCustomer(*customer);
        // Copied because source lives in the preparing thread's closure, which is gone by the time
        // post runs the returned function.
        auto mark = source.markCustomerReported;
        // A failed post raises and stops here: no customer post after a failed
        // status, and customerReported stays unset.
        return [statusPost, customerPost, mark] {
            statusPost();
            customerPost();
            if (mark) mark();
        };
    } catch (const std::exception& e) {
        logReport(std::string("not sent: ") + e.what());
    } catch (...) {
        logReport("not sent: unknown failure");
    }
    return {};
}

std::unique_ptr<DeviceReport> RdmReporter::startReport(DeviceReportSource source) {
    return std::make_unique<ThreadedReport>(std::move(source));
}

}  // namespace orvik::zk7300::bll
