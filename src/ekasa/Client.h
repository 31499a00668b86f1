#pragma once
// The eKasa client: turns a receipt or a location into a signed SOAP request,
// re-stamps stored requests for resending, posts requests to the eKasa service and
// reads its answers, and probes whether the service answers.
// The probe and the registrations share one connection to the service, kept from one
// request to the next (HttpClient); the bill worker, the offline sending and the
// settings checks reach the client from their own threads, so its transport is used
// under a lock, one exchange at a time, and settings set meanwhile apply from the next
// exchange on without waiting for the one in flight.
#include "ekasa/Envelope.h"
#include "ekasa/Identity.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/Signature.h"
#include "foundation/HttpClient.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class Pkcs12Identity;
class AppConfig;

namespace EKasa {

class Client {
public:
    Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Read and connect time-out: the larger of the value and 2000 ms.
    void setTimeout(int milliseconds);
    void setIdentity(std::unique_ptr<Identity> identity);
    // The header attribute "Exception".
    void setOption(bool exception);
    bool isReady() const { return identity_ != nullptr; }
    // The identity set last; null before the first.
    const Identity* identity() const { return identity_.get(); }
    // A PEM file of further CA certificates trusted for the service (beside the
    // system store); empty for none.
    void setCaBundle(const std::string& path);

    // Signed RegisterReceiptRequest (std::runtime_error "corpBody is not set"
    // without an identity; the refusals of the body, identity, SwId, date and key).
    std::unique_ptr<Envelope> registerReceipt(const ReceiptData& receipt, const Pkcs12Identity& certificate);
    // Signed RegisterLocationRequest.
    std::unique_ptr<Envelope> registerLocation(const Location& location, const Pkcs12Identity& certificate);

    // Posts the request and reads the answer. A transport failure comes back as a
    // fault carrying its code; an answer that is not XML throws
    // UnknownResponseException (-1018); XmlStorageException when the XML folder
    // cannot be made.
    std::unique_ptr<Envelope> send(const Envelope& request, const std::string& address);

    // True when the service answers OPTIONS with 200, and the answer's date.
    std::pair<bool, std::tm> isOnline(const std::string& address);

    // The signer of the last request built or re-stamped (null before the first).
    const Signer* signer() const { return signer_.get(); }

    friend void writeRequestHeader(Client& client, Envelope& request, const Pkcs12Identity& certificate);

private:
    // The same settings and clock as the request's attributes, so the signed total is
    // the Amount of the request even when the settings change meanwhile.
    std::string pkpInput(const ReceiptData& receipt, const TaxSettings& settings, const Clock& clock) const;
    void writeValidationCode(Envelope& envelope, const ReceiptData& receipt, const TaxSettings& settings,
                             const Clock& clock);
    void requireIdentity() const;
    // Runs one exchange on the transport with the settings set last.
    template <typename Exchange>
    auto exchange(Exchange&& use);

    std::unique_ptr<Identity> identity_;
    // Lock order: transportMutex_ before settingsMutex_.
    std::mutex transportMutex_;  // guards transport_: one exchange at a time
    HttpClient transport_;
    std::mutex settingsMutex_;  // guards the three below
    int timeoutMs_ = 2000;
    std::string caBundle_;
    bool settingsChanged_ = true;  // not yet given to the transport
    std::unique_ptr<Signer> signer_;
    bool exception_ = false;
};

// Before a stored request is sent again: SendingCount + 1, a new Uuid and
// RequestDate where they exist, the token set and the envelope signed again; PKP
// and OKP stay. XmlNodeException (-1122) without SendingCount.
void writeRequestHeader(Client& client, Envelope& request, const Pkcs12Identity& certificate);

// The service's answer as `Client::send` reads it from the transport's result: the
// body of status 0 or 400 as it came, any other status as a fault carrying the status
// and text, loaded as an envelope of the kind with its header and body read.
// UnknownResponseException (-1018) when the text is no XML.
std::unique_ptr<Envelope> readAnswer(Envelope::Kind kind, const HttpResult& posted);

// The service address the settings select: serverTestPath when the EET test flag
// is set in config.ini, else serverPath.
std::string serviceAddress(const AppConfig& config);

}  // namespace EKasa
