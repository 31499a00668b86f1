/*
 * Turns device status and customer data into signed JSON envelopes and posts them over HTTP. The
 * struct becomes a JSON object, makeEnvelope signs its text and adds the serial number, and the
 * two post functions return a closure that later sends the finished envelope through postEnvelope.
 * Signing therefore happens in the call itself, while the network is touched only when that
 * closure runs or isReachable is asked. Requests share one process-wide time-out, read at the
 * moment a client is configured.
 */
#include "model/RdmClient.h"

#include "foundation/Base64.h"
#include "foundation/HttpClient.h"

#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <map>

namespace orvik::zk7300::bll {

namespace {

// Atomic because a report may be posted on another thread than the one that changes the value. A
// change reaches requests configured after it, not one already under way.
std::atomic<int32_t> requestTimeoutMs{RdmClient::kTimeoutMs};

bool is2xx(const HttpAnswer& a) { return a.answered && a.status >= 200 && a.status < 300; }

void configure(HttpClient& http, const std::string& caBundle) {
    http.setTimeout(RdmClient::timeoutMs());
    http.setCaBundle(caBundle);
}

// The value of an os-release line, quotes and simple escapes removed.
std::string osReleaseValue(std::string value) {
    // Quotes go only as a matching pair; the size check keeps a lone quote character from counting
    // as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // The backslash is skipped and the character after it kept, so \$ gives $. A backslash at
        // the very end escapes nothing and stays.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::map<std::string, std::string> readOsRelease() {
    std::map<std::string, std::string> out;
    // The second path is a fallback: the first file that opens ends the search, even when it holds
    // no usable line.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        int lines = 0;
        // The count is raised before the test, so at most 199 lines are taken from a file.
        while (std::getline(in, line) && ++lines < 200) {
            auto eq = line.find('=');
            if (eq == std::string::npos || line.empty() || line[0] == '#') continue;
            out[line.substr(0, eq)] = osReleaseValue(line.substr(eq + 1));
        }
        break;
    }
    return out;
}

}  // namespace

Json::Object deviceStatusObject(const DeviceStatus& s) {
    Json::Object o;
    o.add("certExpiration", s.certExpiration);
    o.add("freeCapacity", s.freeCapacity);
    o.add("lastErrorReceiptId", s.lastErrorReceiptId);
    o.add("lastReceiptDate", s.lastReceiptDate);
    o.add("lastReceiptId", s.lastReceiptId);
    o.add("offlineReceiptsAmount", s.offlineReceiptsAmount);
    return o;
}

Json::Object deviceCustomerObject(const DeviceCustomer& c) {
    Json::Object o;
    o.add("city", c.city);
    o.add("country", c.country);
    o.add("crc", c.crc);
    o.add("ico", c.ico);
    o.add("name", c.name);
    o.add("os", c.os);
    o.add("street", c.street);
    return o;
}

std::string operatingSystemText() {
    auto release = readOsRelease();
    // Looking up a missing key yields an empty string, which is why absent fields need no check of
    // their own.
    std::string distribution = release["PRETTY_NAME"];
    if (distribution.empty()) {
        distribution = release["NAME"];
        if (!release["VERSION"].empty()) distribution += (distribution.empty() ? "" : " ") + release["VERSION"];
    }
    std::string kernel;
    struct utsname u {};
    if (::uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release;
    if (distribution.empty()) return kernel;
    if (kernel.empty()) return distribution;
    return distribution + " (" + kernel + ")";
}

RdmClient::RdmClient(std::string baseUrl, std::string serialNumber, Signer signer, std::string caBundle)
    : baseUrl_(std::move(baseUrl)),
      serialNumber_(std::move(serialNumber)),
      signer_(std::move(signer)),
      caBundle_(std::move(caBundle)) {}

bool RdmClient::isReachable() const {
    HttpClient http(false);
    configure(http, caBundle_);
    return is2xx(http.send(baseUrl_ + "/v1", nullptr));
}

Json::Object RdmClient::makeEnvelope(const Json::Object& data) const {
    // The signature covers this text, but the envelope carries the object, which postEnvelope
    // serialises again. Both passes must write the data identically or the signature no longer
    // fits.
    const std::string text = Json::toString(data);
    const std::string signature = signer_(text);  // an empty signer raises bad_function_call
    if (signature.empty()) throw RdmError("the secure store did not sign the report");
    Json::Object envelope;
    envelope.add("data", data);
    envelope.add("serialNumber", serialNumber_);
    envelope.add("signature", base64Encode(signature.data(), signature.size()));
    return envelope;
}

// A missing signature raises from this call, a failed delivery from the returned closure, so a
// caller has to expect RdmError in both places.
std::function<void()> RdmClient::postDeviceStatus(const DeviceStatus& status) const {
    Json::Object envelope = makeEnvelope(deviceStatusObject(status));
    std::string url = baseUrl_ + "/v1/device-status";
    std::string ca = caBundle_;
    return [envelope, url, ca] { postEnvelope(envelope, url, ca); };
}

std::function<void()> RdmClient::postDeviceCustomer(const DeviceCustomer& customer) const {
    Json::Object envelope = makeEnvelope(deviceCustomerObject(customer));
    std::string url = baseUrl_ + "/v1/device-customer";
    std::string ca = caBundle_;
    return [envelope, url, ca] { postEnvelope(envelope, url, ca); };
}

void RdmClient::postEnvelope(const Json::Object& envelope, const std::string& url, const std::string& caBundle) {
    HttpClient http(false);
    configure(http, caBundle);
    const std::string body = Json::toString(envelope);
    HttpAnswer answer = http.send(url, &body);
    if (is2xx(answer)) return;
    if (!answer.answered) throw RdmError("device report not delivered: " + answer.error);
    throw RdmError("device report refused with HTTP status " + std::to_string(answer.status) + ": " +
                   answer.body.substr(0, 200));
}

int32_t RdmClient::timeoutMs() { return requestTimeoutMs.load(); }

void RdmClient::setTimeoutMs(int32_t ms) { requestTimeoutMs.store(ms); }

}  // namespace orvik::zk7300::bll
