/*
 * Builds signed requests from receipts and locations, renews stored ones, and carries them to the
 * service and back. registerReceipt and registerLocation fill an Envelope made by
 * Envelope::create, put the certificate in as token and sign last; writeRequestHeader repeats the
 * token and signature steps on an envelope that was loaded. send turns an envelope into text,
 * posts it through exchange and hands the result to readAnswer. An identity must be set before a
 * request is built or renewed.
 */
#include "ekasa/Client.h"
#include "ekasa/XmlStorage.h"

#include "config/Configuration.h"
#include "ekasa/Identifiers.h"
#include "ekasa/Location.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RequestBody.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/PeerWaits.h"
#include "foundation/Random.h"
#include "foundation/Utils.h"

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace EKasa {

namespace {

// pugixml copies both strings into the document, so temporaries may be passed. The attribute is
// appended without a look for one of the same name; writing a name twice would give XML that is
// not well formed.
void appendAttribute(pugi::xml_node e, const std::string& name, const std::string& value) {
    e.append_attribute(name.c_str()).set_value(value.c_str());
}

// Reads leading decimal digits only: "12" and "12x" give 12. Empty text, a leading blank or sign,
// and a number above 4294967295 give 0.
uint32_t readUnsigned(const char* text) {
    uint32_t v = 0;
    auto r = std::from_chars(text, text + std::strlen(text), v);
    return r.ec == std::errc() ? v : 0;
}

// An element loaded without text has a null tokenText, and set_value on a null handle does
// nothing, so the text node is made first. Each caller runs this before signEnvelope.
void setToken(Envelope& envelope, const Pkcs12Identity& certificate) {
    XmlHead* head = envelope.head();
    if (!head->tokenText && head->tokenNode) head->tokenText = head->tokenNode.append_child(pugi::node_pcdata);
    head->tokenText.set_value(certificateToPem(certificate).c_str());
}

}  // namespace

Client::Client() : transport_(true) {}

void Client::setTimeout(int milliseconds) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    const int timeout = milliseconds > 2000 ? milliseconds : 2000;
    // The flag is or-ed so that a repeated value cannot clear a change still waiting for the next
    // exchange. With 2000 in force, a call with 500 yields 2000 again and marks nothing.
    settingsChanged_ = settingsChanged_ || timeout != timeoutMs_;
    timeoutMs_ = timeout;
}

void Client::setCaBundle(const std::string& path) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settingsChanged_ = settingsChanged_ || path != caBundle_;
    caBundle_ = path;
}

// `use` runs with transportMutex_ held, so it must take everything it needs from the transport
// before it returns, and it must not call exchange again: the mutex is not recursive. The result
// is returned by value.
template <typename Exchange>
auto Client::exchange(Exchange&& use) {
    std::lock_guard<std::mutex> lock(transportMutex_);
    {
        std::lock_guard<std::mutex> settings(settingsMutex_);
        if (settingsChanged_) {
            // Either change closes the kept connection: the next request opens one with
            // the new settings.
            transport_.setTimeout(timeoutMs_);
            transport_.setCaBundle(caBundle_);
            // Cleared only after both values were handed over; if one of the calls throws, the
            // change stays pending for the next exchange.
            settingsChanged_ = false;
        }
    }
    return use(transport_);
}

// Destroys the identity held before, so a pointer obtained earlier from identity() must not be
// used after this call.
void Client::setIdentity(std::unique_ptr<Identity> identity) { identity_ = std::move(identity); }

void Client::setOption(bool exception) { exception_ = exception; }

void Client::requireIdentity() const {
    if (!identity_) throw std::runtime_error("corpBody is not set");
}

// Joins identity, cash register, type, number, date and total with "|" in this fixed order, which
// is part of what gets signed. identity_ is dereferenced unchecked; registerReceipt calls
// requireIdentity first.
std::string Client::pkpInput(const ReceiptData& receipt, const TaxSettings& settings, const Clock& clock) const {
    std::string input = identity_->dic();
    input += '|';
    input += identity_->organizationUnit().cashRegisterCode();
    input += '|';
    input += receiptTypeCode(receipt.receiptType());
    input += '|';
    input += std::to_string(receipt.receiptNumber());
    input += '|';
    input += receipt.createDate();
    input += '|';
    input += formatDecimal(receipt.amount(true, settings, clock), 2);
    // A total that rounds to minus zero is signed as 0.00.
    const auto minusZero = input.find("|-0.00");
    // Replaces the three characters "|-0" by "|0", so "|-0.00" ends as "|0.00". A real negative
    // total such as "|-0.05" does not match and keeps its sign.
    if (minusZero != std::string::npos) input.replace(minusZero, 3, "|0");
    return input;
}

// Needs signer_ to be set already. Does nothing for a body that is not a receipt request.
void Client::writeValidationCode(Envelope& envelope, const ReceiptData& receipt, const TaxSettings& settings,
                                 const Clock& clock) {
    auto* body = dynamic_cast<XmlReceiptRequest*>(envelope.body());
    if (!body) return;
    signer_->signPkp(pkpInput(receipt, settings, clock));
    // Relies on XmlReceiptRequest::write creating PKP as the first child and OKP as the last; an
    // element added outside that pair would receive the code instead.
    body->validationCodeNode.first_child().append_child(pugi::node_pcdata).set_value(signer_->pkpText().c_str());
    body->validationCodeNode.last_child().append_child(pugi::node_pcdata).set_value(signer_->okpText().c_str());
}

std::unique_ptr<Envelope> Client::registerReceipt(const ReceiptData& receipt, const Pkcs12Identity& certificate) {
    requireIdentity();
    const auto config = ConfigLocator::get();
    const Clock& clock = ClockLocator::get();
    const TaxSettings settings = taxSettings(*config);

    std::unique_ptr<Envelope> envelope = Envelope::create(Envelope::ReceiptRequest);
    XmlBody* body = envelope->body();
    body->write();
    const bool payer = identity_->hasIcDph();
    for (const auto& [name, value] : receiptDataAttributes(receipt, payer, settings, clock))
        appendAttribute(body->dataNode, name, value);
    // Only these three types carry an item list, and an empty list is left out altogether rather
    // than written as an empty ekasa:Items element.
    const int32_t type = receipt.receiptType();
    if (!receipt.items().empty() && (type == PD || type == PPD || type == ND))
        writeItems(receipt, body->dataNode.append_child("ekasa:Items"), payer, settings);

    // Must precede writeValidationCode, which signs through signer_. The previous signer dies
    // here, and with it any pointer that signer() gave out.
    signer_ = std::make_unique<Signer>(certificate);
    writeValidationCode(*envelope, receipt, settings, clock);
    for (const auto& [name, value] : identity_->requestAttributes()) appendAttribute(body->dataNode, name, value);
    for (const auto& [name, value] : headerAttributes(identity_->dic(), identity_->ico(), config->chduId,
                                                      config->chduInfo, clock, RandomLocator::get()))
        appendAttribute(body->headerNode, name, value);
    appendAttribute(body->headerNode, "Exception", exception_ ? "true" : "false");
    appendAttribute(body->headerNode, "SendingCount", std::to_string(receipt.sendingCount()));
    setToken(*envelope, certificate);
    // Signing comes last because the signature refers to the whole SOAP body; an attribute added
    // afterwards would no longer match the digest.
    signEnvelope(*signer_, *envelope);
    return envelope;
}

// Follows the course of registerReceipt, but writes neither a validation code nor the "Exception"
// attribute, so the signer is needed only for the envelope.
std::unique_ptr<Envelope> Client::registerLocation(const Location& location, const Pkcs12Identity& certificate) {
    requireIdentity();
    const auto config = ConfigLocator::get();
    const Clock& clock = ClockLocator::get();

    std::unique_ptr<Envelope> envelope = Envelope::create(Envelope::LocationRequest);
    XmlBody* body = envelope->body();
    body->write();
    for (const auto& [name, value] : headerAttributes(identity_->dic(), identity_->ico(), config->chduId,
                                                      config->chduInfo, clock, RandomLocator::get()))
        appendAttribute(body->headerNode, name, value);
    appendAttribute(body->headerNode, "SendingCount", std::to_string(location.sendingCount()));
    appendAttribute(body->dataNode, "Dic", identity_->dic());
    appendAttribute(body->dataNode, "CashRegisterCode", identity_->organizationUnit().cashRegisterCode());
    appendAttribute(body->dataNode, "CreateDate", formatEkasaDate(clock));
    // The location names its own child element, and its fields become attributes of that element,
    // not of ekasa:Location.
    pugi::xml_node place = body->dataNode.append_child("ekasa:Location").append_child(location.elementName().c_str());
    for (const auto& [name, value] : location.fields()) appendAttribute(place, name, value);
    if (const auto* other = dynamic_cast<const Other*>(&location))
        place.append_child(pugi::node_pcdata).set_value(other->text().c_str());

    setToken(*envelope, certificate);
    signer_ = std::make_unique<Signer>(certificate);
    signEnvelope(*signer_, *envelope);
    return envelope;
}

void writeRequestHeader(Client& client, Envelope& request, const Pkcs12Identity& certificate) {
    XmlBody* body = request.body();
    // A null body leads to the same XmlNodeException as a missing attribute.
    pugi::xml_attribute count = body ? body->headerNode.attribute("SendingCount") : pugi::xml_attribute();
    if (!count) throw XmlNodeException("SendingCount");
    client.requireIdentity();
    if (!request.head()) throw XmlNodeException("Header");
    request.head()->requireSignatureNodes();
    const Clock& clock = ClockLocator::get();
    // Both new values are made before anything changes, so a refusal leaves the
    // stored request as it was.
    const std::string uuid = makeUuid(client.identity_->dic(), client.identity_->ico(), clock, RandomLocator::get());
    const std::string date = formatEkasaDate(clock);
    // The sum is made in 64 bits, so 4294967295 becomes 4294967296 instead of wrapping to 0. A
    // count that is no number is read as 0 and becomes 1.
    count.set_value(std::to_string(static_cast<uint64_t>(readUnsigned(count.value())) + 1).c_str());
    if (pugi::xml_attribute a = body->headerNode.attribute("Uuid")) a.set_value(uuid.c_str());
    if (pugi::xml_attribute a = body->headerNode.attribute("RequestDate")) a.set_value(date.c_str());
    setToken(request, certificate);
    client.signer_ = std::make_unique<Signer>(certificate);
    // SendingCount, Uuid and RequestDate lie inside the signed SOAP body, so the old signature no
    // longer fits once they change.
    signEnvelope(*client.signer_, request);
}

std::unique_ptr<Envelope> Client::send(const Envelope& request, const std::string& address) {
    // Done before posting, so a folder that cannot be made stops the call while nothing has been
    // sent.
    makeXmlFolder(applicationDirectory() + "/XML");

    const std::string text = request.toString();
    const auto [posted, date] = exchange([&](HttpClient& transport) {
        peerwaits::ExchangeTimer waiting(peerwaits::Peer::service);
        HttpResult result = transport.post(address, text);
        // The date is fetched within the same exchange as the post; once the lock is released,
        // another thread's request could replace it.
        return std::make_pair(std::move(result), transport.responseDate());
    });
    std::unique_ptr<Envelope> answer = readAnswer(request.responseKind(), posted);
    answer->setResponseDate(date);
    return answer;
}

std::unique_ptr<Envelope> readAnswer(Envelope::Kind kind, const HttpResult& posted) {
    const std::string answerText =
        posted.first == 0 || posted.first == 400 ? posted.second : faultText(posted.first, posted.second);
    std::unique_ptr<Envelope> answer = Envelope::create(kind);
    // load_buffer works on its own copy, so answerText may go out of scope while the envelope
    // lives on. Empty text fails here too, as it has no document element.
    if (!answer->document.load_buffer(answerText.data(), answerText.size()))
        throw UnknownResponseException(answerText);
    // The node handles can be looked up only after the document is loaded; a freshly created
    // answer envelope holds an empty one.
    answer->head()->read();
    answer->body()->read();
    return answer;
}

std::pair<bool, std::tm> Client::isOnline(const std::string& address) {
    const HttpProbeResult probe = exchange([&](HttpClient& transport) {
        peerwaits::ExchangeTimer waiting(peerwaits::Peer::service);
        return transport.options(address);
    });
    // The date is passed on whatever the status: a 503 gives false together with the probe's date.
    return {probe.code == 200, probe.date};
}

std::string serviceAddress(const AppConfig& config) {
    return config.eet.test ? config.eet.serverTestPath : config.eet.serverPath;
}

}  // namespace EKasa
