/*
 * Changes and reads the simulator's state by name, either through the small functions or through
 * answer(), which splits a control line into words and picks the operation by the first word and,
 * for many commands, the word count. A known command with the wrong number of words can therefore
 * fall through to the unknown-command error. State is touched inside Simulator::with(), under the
 * device's lock; the resend request is queued through push() instead.
 */
#include "devsim/SimControl.h"

#include "LineControl.h"

#include <fstream>
#include <iterator>

namespace devsim {

namespace {
// The printer's request to send the offline receipts, as the device sends it.
const std::string kResendRequest("\x1B" "IB\0\r\n", 6);
}  // namespace

// Sets the count for the command anew instead of adding to it: nak AB 3 stores a count of 3 and
// the code EN under AB.
void nakCommand(Simulator& sim, const std::string& command, int count, const std::string& code) {
    sim.with([&](SimState& s) { s.faults.commandNaks[command.substr(0, 2)] = {count, code.substr(0, 2)}; });
}

void setFreeCapacity(Simulator& sim, uint64_t bytes) {
    sim.with([&](SimState& s) {
        s.chdu.freeCapacity = bytes;
        // A card never has more free than it holds.
        if (s.chdu.capacity < bytes) s.chdu.capacity = bytes;
    });
}

void setProcessDate(Simulator& sim, const std::string& yyyymmdd) {
    sim.with([&](SimState& s) { s.chdu.lastProcessDate = yyyymmdd; });
}

void presetErrorReceipt(Simulator& sim, const std::string& id, const std::string& data) {
    sim.with([&](SimState& s) {
        // The field is 22 bytes, filled up with zero bytes, while the data is filed under the
        // first 18 characters: an 18-character id ends in four zero bytes here.
        std::string field = id.substr(0, 22);
        field.resize(22, '\0');
        s.chdu.lastErrorReceipt = field;
        if (!data.empty()) s.chdu.records["XE:" + id.substr(0, 18)] = data;
    });
}

// The length 6 given with kResendRequest keeps the zero byte inside it, where a plain C string
// would end.
void requestResend(Simulator& sim) { sim.push(kResendRequest); }

std::vector<Slip> slips(Simulator& sim) {
    std::vector<Slip> out;
    sim.with([&](SimState& s) { out = s.chdu.slips; });
    return out;
}

std::string answer(Simulator& sim, const std::string& line) {
    using peercontrol::toHex;
    const auto w = peercontrol::words(line);
    if (w.empty()) return "ERR empty command";
    const std::string& c = w[0];
    if (c == "nak" && w.size() >= 3) {
        nakCommand(sim, w[1], std::stoi(w[2]), w.size() > 3 ? w[3] : "EN");
        return "OK";
    }
    if (c == "hold" && (w.size() == 4 || w.size() == 5)) {
        sim.with([&](SimState& s) {
            s.faults.commandHolds[w[1].substr(0, 2)] = {std::stoi(w[2]), std::stoi(w[3])};
            // Written even when the fifth word is absent, so an earlier value does not carry over
            // to the new hold.
            s.faults.holdsAfter[w[1].substr(0, 2)] = w.size() == 5 ? std::stoi(w[4]) : 0;
        });
        return "OK";
    }
    if (c == "capacity" && w.size() == 2) {
        setFreeCapacity(sim, std::stoull(w[1]));
        return "OK";
    }
    if (c == "processdate" && w.size() == 2) {
        setProcessDate(sim, w[1]);
        return "OK";
    }
    if (c == "errorreceipt" && w.size() >= 2) {
        std::string data;
        if (w.size() > 2) {
            // Read before the device is touched: an unreadable file changes nothing.
            std::ifstream in(w[2], std::ios::binary);
            if (!in) return "ERR cannot read " + w[2];
            data.assign(std::istreambuf_iterator<char>(in), {});
        }
        presetErrorReceipt(sim, w[1], data);
        return "OK";
    }
    if (c == "resend" && w.size() == 1) {
        requestResend(sim);
        return "OK";
    }
    if (c == "resend" && w.size() == 3) {
        sim.with([&](SimState& s) { s.faults.requestsBefore[w[1].substr(0, 2)] = std::stoi(w[2]); });
        return "OK";
    }
    if (c == "slips") {
        std::string out = "OK";
        for (const auto& s : slips(sim)) out += "\n" + s.command + " " + s.id + " " + toHex(s.data);
        return out;
    }
    if (c == "records") {
        std::string out = "OK";
        sim.with([&](SimState& s) {
            for (const auto& [key, data] : s.chdu.records) out += "\n" + key + " " + toHex(data);
        });
        return out;
    }
    if (c == "frames") {
        int n = 0;
        sim.with([&](SimState& s) { n = s.frames; });
        return "OK " + std::to_string(n);
    }
    if (c == "freeze" && w.size() == 1) {
        sim.with([](SimState& s) { s.faults.frozen = true; });
        return "OK";
    }
    if (c == "clearfaults") {
        // Resets the faults, freeze included; records, slips, capacity and queued bytes stay.
        sim.with([](SimState& s) { s.faults = Faults{}; });
        return "OK";
    }
    return "ERR unknown command: " + line;
}

}  // namespace devsim
