#pragma once
// The client of the device-management service: signed JSON envelopes posted over
// HTTPS. Each document is the compact JSON text of its data object; the envelope
// carries that same object, the CHDU's serial number and the secure store's
// signature over exactly the data text, in Base64.
//
// A post counts as delivered only when the service answered with a 2xx status; a
// transport failure, a time-out or any other status raises. A report is never sent
// unsigned: an empty signature raises before anything is posted.
#include "foundation/Json.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

namespace orvik::zk7300::bll {

// The device status of one report.
struct DeviceStatus {
    std::tm certExpiration{};  // local time; all zero without a certificate (written null)
    uint64_t freeCapacity = 0;
    uint64_t offlineReceiptsAmount = 0;
    std::tm lastReceiptDate{};
    std::string lastErrorReceiptId;
    std::string lastReceiptId;
};

// The cash register's description (UTF-8 texts).
struct DeviceCustomer {
    std::string ico, crc, country, city, street, os, name;
};

// A refusal of a report (unsigned, not delivered).
class RdmError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Json::Object deviceStatusObject(const DeviceStatus& status);
Json::Object deviceCustomerObject(const DeviceCustomer& customer);

// The operating system as the system names it: the os-release PRETTY_NAME (else
// NAME and VERSION) followed by the kernel's name and release from uname, e.g.
// "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)".
std::string operatingSystemText();

class RdmClient {
public:
    using Signer = std::function<std::string(const std::string&)>;

    // Connect and read time-out of every request, in milliseconds: short, because a
    // report runs beside a receipt and must never hold it long.
    static constexpr int32_t kTimeoutMs = 2000;
    // The time-out in force (kTimeoutMs unless changed; tests on a loaded machine give
    // the requests they do not time out more room).
    static int32_t timeoutMs();
    static void setTimeoutMs(int32_t ms);

    RdmClient(std::string baseUrl, std::string serialNumber, Signer signer, std::string caBundle = {});

    // GET baseUrl + "/v1" answered with a 2xx status.
    bool isReachable() const;
    // The envelope of a data object: data, serialNumber, signature. RdmError when the
    // signer gives no signature.
    Json::Object makeEnvelope(const Json::Object& data) const;
    // The envelope is built (and signed) now, on the caller's thread; the request is
    // made when the returned post is called. It holds copies of what it needs.
    std::function<void()> postDeviceStatus(const DeviceStatus& status) const;
    std::function<void()> postDeviceCustomer(const DeviceCustomer& customer) const;
    // POSTs the envelope; RdmError unless a 2xx status was answered.
    static void postEnvelope(const Json::Object& envelope, const std::string& url, const std::string& caBundle);

private:
    std::string baseUrl_;
    std::string serialNumber_;
    Signer signer_;
    std::string caBundle_;
};

}  // namespace orvik::zk7300::bll
