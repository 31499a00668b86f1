/*
 * Answers from the stored envelopes: the codes come from the request, the registration result from
 * the response, passed on even when null.
 */
#include "ekasa/Bill.h"

#include "ekasa/RegistrationResult.h"

namespace orvik::zk7300::be {

std::string Bill::pkp() const { return request ? EKasa::validationCodeText(*request, "PKP") : "err"; }

std::string Bill::okp() const { return request ? EKasa::validationCodeText(*request, "OKP") : "err"; }

EKasa::RegistrationResult Bill::registrationResult() const { return EKasa::registrationResultOf(response.get()); }

}  // namespace orvik::zk7300::be
