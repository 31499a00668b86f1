/*
 * Reduces a service answer to a code, a message, identifiers and a process date. The constructor
 * works in a fixed order: signing certificate, kind of body, date, fault, then identifiers, and it
 * returns at the first step that settles the outcome. A wrong certificate raises an error, so no
 * object results, while other failures are stored in code for the predicates to interpret.
 */
#include "ekasa/RegistrationResult.h"

#include "config/Configuration.h"
#include "ekasa/Envelope.h"
#include "ekasa/detail/Text.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Utils.h"

#include <charconv>
#include <chrono>
#include <cstring>

namespace EKasa {

namespace {

constexpr const char* kNotVerified = "Odpoveď sa nepodarilo overiť";

[[noreturn]] void wrongCertificate(const std::string& cn, const std::string& c, const std::string& o) {
    detail::fail(-1241, "Nesprávny podpisový certifikát odpovede servera FS\r\nSubject: CN = " + cn + ", C = " + c +
                            ", O = " + o);
}

// Gives 0 for empty, non-numeric or out-of-range text, and reads only the leading digits
// otherwise, so "12x" is 12. The caller must treat 0 as "no usable code".
int readInt(const char* text) {
    int value = 0;
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, value);
    return r.ec == std::errc() ? value : 0;
}

}  // namespace

bool RegistrationResult::isTransportCode(int c) { return c == 200 || c == -1 || (c >= 500 && c <= 599); }

RegistrationResult::RegistrationResult(const Envelope& answer)
    : RegistrationResult(answer, !ConfigLocator::get()->eet.test) {}

RegistrationResult::RegistrationResult(const Envelope& answer, bool strict) {
    const XmlHead* head = answer.head();
    const std::string certificate = head ? head->certificate : std::string();
    // Runs before the body is looked at, so a fault answer signed with a foreign certificate is
    // rejected as well.
    verifyCertificate(certificate, strict);

    const auto* body = dynamic_cast<const XmlResponse*>(answer.body());
    // Anything but an answer envelope (or a document without a SOAP body) is no
    // registration.
    if (!body || (!body->faultNode && !body->bodyNode)) {
        code = -10001;
        message = kNotVerified;
        return;
    }

    // An absent attribute reads as an empty string in pugixml, which leads to the envelope's own
    // date next.
    std::string date = body->headerNode ? body->headerNode.attribute("ProcessDate").value() : "";
    if (date.empty()) date = answer.responseDate();
    processDate = parseIsoDateTime(date, std::chrono::system_clock::to_time_t(ClockLocator::get().now()));

    if (body->faultNode) {
        code = readInt(body->faultNode.attribute("ek:EkasaErrorCode").value());
        message = findNode("Text", body->faultNode).text().get();
        // Code 0 means registered, so a fault whose code is absent or unreadable must not keep it.
        if (code == 0) code = -10003;
        return;
    }
    uuid = body->headerNode.attribute("Uuid").value();
    requestUuid = body->headerNode.attribute("RequestUuid").value();
    if (body->dataNode) id = body->dataNode.attribute("Id").value();
    // Only receipt answers need an Id; other kinds may leave it empty and still end with code 0.
    if (id.empty() && answer.responseKind() == Envelope::ReceiptResponse) {
        code = -10002;
        message = "Element ID nebol nájdený";
        return;
    }
    // A registration must come signed by the service; without its certificate the
    // strict check cannot accept it.
    if (strict && !parseCertificate(certificate).valid) wrongCertificate("", "", "");
}

RegistrationResult RegistrationResult::notVerified() {
    RegistrationResult r;
    r.code = -10001;
    r.message = kNotVerified;
    return r;
}

bool RegistrationResult::isValid() const { return code == 0 || isTransportCode(code); }

// Not the opposite of isValid: for code 0 both are true.
bool RegistrationResult::hasEkasaError() const { return !isTransportCode(code); }

bool RegistrationResult::isOfflineAcceptable() const {
    if (isValid()) return true;
    switch (code) {
        case -2: case -103: case -104: case -105: case -106: case -107: case -108: case -109: case -110: case -132:
            return true;
        default:
            return false;
    }
}

std::string RegistrationResult::idText() const { return isValid() ? id : std::to_string(code); }

void RegistrationResult::verifyCertificate(const std::string& certificate, bool strict) {
    const CertificateName subject = parseCertificate(certificate);
    // Lets text without a certificate pass; the strict constructor rejects that case itself, but
    // only for a registered answer.
    if (!subject.valid) return;
    if (!subject.hasName) detail::fail(-1241, "Response from EKasa server - Subject in Certificate not exist");
    const std::string cn = utf16ToUtf8(subject.commonName);
    const std::string c = utf16ToUtf8(subject.country);
    const std::string o = utf16ToUtf8(subject.organization);
    const bool ok = cn == "e-Kasa" && c == "SK" && (!strict || o == "Financne riaditelstvo SR");
    if (!ok) wrongCertificate(cn, c, o);
}

}  // namespace EKasa
