#include "app/ProgramNotes.h"

#include "config/Configuration.h"
#include "intake/TcpBillListener.h"
#include "model/OrvikModel.h"

namespace orvik::zk7300::app {

std::string channelText(bll::OrvikModel& model) {
    auto cfg = ConfigLocator::get();
    if (auto* tcp = dynamic_cast<dal::TcpBillListener*>(model.billListener())) {
        // The address really listened on: with peer filtering and an allowed peer the
        // port is open to the network, and the operator is told so.
        const std::string address = tcp->boundAddress();
        std::string text = "bills are taken on TCP " + (address.empty() ? std::string("?") : address) + ":" +
                           std::to_string(tcp->boundPort());
        if (address == "0.0.0.0") text += " (every address of this computer: open to the network, to the allowed peers only)";
        return text;
    }
    if (model.billListener() && cfg->messages.use && cfg->listenerType == 0)
        return "bills are taken when a client announces them (input file " + cfg->paths.inputPath + ")";
    if (model.billListener()) return "bills are taken from the input file " + cfg->paths.inputPath;
    return "no bill channel is running";
}

std::string readinessText(bll::OrvikModel& model, bool ready, const std::string& notReadyHint) {
    const std::string problem = model.channelProblem();
    if (!problem.empty()) return "Not ready: " + problem;
    if (ready) return "Ready: " + channelText(model);
    // No bill can be told its result: the folder is the cause, whatever else failed.
    if (const std::string refusal = model.resultFolderRefusal(); !refusal.empty())
        return "Not ready: bills cannot be answered, since no result can be written where the POS reads it: " +
               refusal;
    return "Not ready (" + notReadyHint + "): " + channelText(model);
}

std::string stoppedText(int status) {
    return std::string(kProgramName) + " stopped" + (status ? " (status " + std::to_string(status) + ")" : "");
}

}  // namespace orvik::zk7300::app
