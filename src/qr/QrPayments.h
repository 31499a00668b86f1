#pragma once
// The QR payment module as the model holds it: the bill check that tells a QR
// payment request from a receipt, and the identifier of the last request that the
// bill result reports. NullQrPayments is the module with QR payments off.
#include <string>

namespace orvik::zk7300::qr {

class IQrPayments {
public:
    virtual ~IQrPayments() = default;
    // Whether the bill text is a QR payment request for the module; jsonReceipt is
    // set when it is a POS JSON receipt request instead.
    virtual bool checkQrRequest(const std::string& billText, bool& jsonReceipt) = 0;
    // The identifier of the last QR payment request (empty before the first).
    virtual std::string lastRequestId() const = 0;
    // Whether QR payments are taken at all: switched on (QR_CODE QR_ENABLE) and the
    // payment service's client certificate loaded. A request found by checkQrRequest
    // is processed as a payment only then.
    virtual bool acceptsPayments() const { return true; }
};

class NullQrPayments final : public IQrPayments {
public:
    bool checkQrRequest(const std::string&, bool& jsonReceipt) override {
        jsonReceipt = false;
        return false;
    }
    std::string lastRequestId() const override { return {}; }
    bool acceptsPayments() const override { return false; }
};

}  // namespace orvik::zk7300::qr
