#pragma once
// The SOAP envelope of an eKasa request or answer, as far as a bill needs to know it.
// The bill keeps the envelopes of its registration without looking inside; the two
// operations below are defined beside the envelope itself.
#include <string>

namespace EKasa {

class Envelope;
class RegistrationResult;

// The text of the child element `name` ("PKP" or "OKP", namespace prefix ignored) of
// the validation-code node of a receipt request; "" when there is no such element,
// "err" when the body is not a receipt request.
std::string validationCodeText(const Envelope& request, const char* name);

// The result of a registration evaluated from its answer envelope (its exceptions
// pass through); RegistrationResult::notVerified for a null answer.
RegistrationResult registrationResultOf(const Envelope* answer);

}  // namespace EKasa
