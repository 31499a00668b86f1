#pragma once
// The log lines both programs write about their run: which bill channel takes bills,
// whether loading ended ready (the end-to-end tests and the operator wait for
// "Ready: bills are taken on TCP ..."), and the stop.
#include <string>

namespace orvik::zk7300::bll {
class OrvikModel;
}

namespace orvik::zk7300::app {

inline constexpr const char* kProgramName = "QK7300WS";

// How bills reach the model: "bills are taken on TCP ADDRESS:PORT" with the address
// really listened on (0.0.0.0, every address, is said to be open to the network), from
// the input file, when a client announces them, or "no bill channel is running".
std::string channelText(bll::OrvikModel& model);

// The line at the end of loading: "Ready: <channel>", "Not ready: <channel problem>",
// "Not ready: bills cannot be answered, ...: <the results folder's refusal>", or
// "Not ready (<notReadyHint>): <channel>".
std::string readinessText(bll::OrvikModel& model, bool ready, const std::string& notReadyHint);

// "QK7300WS stopped", with " (status N)" for a status other than 0.
std::string stoppedText(int status);

}  // namespace orvik::zk7300::app
