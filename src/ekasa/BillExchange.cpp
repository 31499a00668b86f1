#include "ekasa/Bill.h"

namespace orvik::zk7300::be {

std::string Bill::pkp() const { return request ? EKasa::validationCodeText(*request, "PKP") : "err"; }

std::string Bill::okp() const { return request ? EKasa::validationCodeText(*request, "OKP") : "err"; }

}  // namespace orvik::zk7300::be
