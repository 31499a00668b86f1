/*
 * Turns one control line into a call on the running service double and a text reply. The line is
 * split into words, the first picks the command, and the branches either queue an answer mode,
 * flip a switch or read a counter. Nothing is kept here: the state lives in the EkasaDouble passed
 * in.
 */
#include "DoubleControl.h"

#include "LineControl.h"

namespace ekasadouble {

namespace {
// Keeps a column filled when its value is empty, so a request line splits into the same number of
// words each time.
std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }
}  // namespace

std::string answer(EkasaDouble& service, const std::string& line) {
    const auto w = peercontrol::words(line);
    if (w.empty()) return "ERR empty command";
    const std::string& c = w[0];
    if (c == "refuse" && w.size() >= 2) {
        std::string text;
        // Joins the words after the code with single spaces: refuse -10 Bad receipt gives the text
        // "Bad receipt". Without a text the default below is used.
        for (std::size_t i = 2; i < w.size(); ++i) text += (i > 2 ? " " : "") + w[i];
        service.queue(Answer{Mode::Fault, std::stoi(w[1]), text.empty() ? "Chyba pri spracovaní" : text});
        return "OK";
    }
    if (c == "status5xx" && w.size() == 2) {
        const int status = std::stoi(w[1]);
        if (status < 500 || status > 599) return "ERR status must be 5xx";
        service.queue(Answer{Mode::ServerErrorHtml, 0, "", status});
        return "OK";
    }
    if (c == "notxml") {
        service.queue(Mode::NotXml);
        return "OK";
    }
    if (c == "slow" && w.size() == 2) {
        Answer a{Mode::Delay};
        a.delayMs = std::stoi(w[1]);
        service.queue(a);
        return "OK";
    }
    // Each of these modes ends the connection instead of answering; the table ties the control
    // word to the mode.
    if (c == "cut" && w.size() == 2) {
        static const std::pair<const char*, Mode> kCuts[] = {{"close", Mode::CloseAfterRequest},
                                                             {"reset", Mode::ResetAfterRequest},
                                                             {"status", Mode::CutStatusLine},
                                                             {"idle", Mode::ClosedIdle}};
        for (const auto& [name, mode] : kCuts)
            if (w[1] == name) {
                service.queue(mode);
                return "OK";
            }
        return "ERR cut close|reset|status|idle";
    }
    if (c == "release") {
        service.release();
        return "OK";
    }
    if (c == "down" || c == "up") {
        service.setDown(c == "down");
        return "OK";
    }
    if (c == "seencounts" && w.size() == 2) {
        if (w[1] != "refuse" && w[1] != "accept") return "ERR seencounts refuse|accept";
        service.setRefuseSeenCounts(w[1] == "refuse");
        return "OK";
    }
    if (c == "refusedcounts" && w.size() == 2) {
        if (w[1] != "forget" && w[1] != "keep") return "ERR refusedcounts forget|keep";
        service.setForgetRefusedCounts(w[1] == "forget");
        return "OK";
    }
    if (c == "clear") {
        service.clearQueue();
        return "OK";
    }
    if (c == "probes") return "OK " + std::to_string(service.probes());
    if (c == "connections") return "OK " + std::to_string(service.connections());
    if (c == "busy") return "OK " + std::to_string(service.busyMicros());
    if (c == "hangup") {
        service.hangUp();
        return "OK";
    }
    if (c == "requests") {
        std::string out = "OK";
        // requests() hands out a copy, so the listing is not disturbed by requests arriving
        // meanwhile.
        for (const auto& r : service.requests()) {
            // Looks the attribute up without adding it; a missing one and an empty one both print
            // as a dash.
            auto field = [&](const char* name) {
                auto it = r.data.find(name);
                return orDash(it == r.data.end() ? std::string() : it->second);
            };
            auto count = r.header.find("SendingCount");
            out += "\n" + orDash(r.kind) + " " + (r.errors.empty() ? "verified" : "refused") + " " +
                   orDash(r.answerId) + " " + field("ReceiptNumber") + " " +
                   orDash(count == r.header.end() ? std::string() : count->second) + " " + field("CreateDate");
        }
        return out;
    }
    // Also reached by a known command with the wrong number of words, such as slow without its
    // milliseconds.
    return "ERR unknown command: " + line;
}

}  // namespace ekasadouble
