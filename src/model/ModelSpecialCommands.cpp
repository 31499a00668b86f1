// The answers of the POS's query codes and the status files of command bills.
#include "model/OrvikModel.h"

namespace orvik::zk7300::bll {

std::string OrvikModel::specialCommand(const be::EscSequences&, std::string answer) { return answer; }

void OrvikModel::answerStatusRequest(const be::EscSequences&, const std::string&) {}

}  // namespace orvik::zk7300::bll
