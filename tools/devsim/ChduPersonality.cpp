#include "devsim/ChduPersonality.h"
#include "devsim/ChduFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

namespace devsim {

uint16_t simCrc16(const std::string& bytes) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (unsigned char b : bytes) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

namespace {

constexpr char ESC = 0x1B;
constexpr uint32_t kBufferLimit = 28000 + 2;

int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
bool isBcd(uint8_t b) { return (b >> 4) < 10 && (b & 15) < 10; }

uint32_t be32(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

std::string be(uint64_t v, int bytes) {
    std::string s(static_cast<std::size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    return s;
}

std::string fixed(const std::string& s, std::size_t n) {
    std::string out = s.substr(0, n);
    out.resize(n, '\0');
    return out;
}

std::string nak(const std::string& code) { return std::string("\x15", 1) + code; }

bool knownCommand(char c1, char c2, bool& firstOk) {
    static const std::string I = "AFNRUVn", U = "ACDFIT", X = "EHNORWDLSw", B = "NOPT";
    const std::string* set = c1 == 'I' ? &I : c1 == 'U' ? &U : c1 == 'X' ? &X : c1 == 'B' ? &B : nullptr;
    firstOk = set != nullptr;
    return set && set->find(c2) != std::string::npos;
}

std::string idText(const std::string& h) {
    // YYYYMMDDhhmm and the receipt number in six digits.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d%06u", bcd(h[5]), bcd(h[6]), bcd(h[7]), bcd(h[8]),
                  bcd(h[9]), bcd(h[10]), be32(h, 12) % 1000000u);
    return buf;
}

// The key a printed document is read back under: the print's command ("BO" for a
// document printed online, "BN" for one printed offline), its day and its number. A
// copy is asked for by the receipt's day and number alone, so the time is left out.
std::string documentKey(const std::string& readCommand, const std::string& h) {
    std::string id = idText(h);
    id.replace(8, 4, "0000");
    return readCommand + ":" + id;
}

// The document as the CHDU gives it back: the two part lengths (none: one part) and
// the print data.
std::string storedDocument(const std::string& printData) { return std::string(4, '\0') + printData; }

}  // namespace

void ChduPersonality::serve(SimIo& io, const std::atomic<bool>& stop) {
    while (!stop && !io.closed()) {
        flushPush(state_, io);
        uint8_t b;
        if (!io.readByte(b, 20)) continue;
        if (b != ESC) continue;  // stray bytes and NAK bytes from the host
        {
            std::lock_guard<std::mutex> l(state_.m);
            io.split = state_.faults.split;
            if (state_.faults.frozen) continue;  // nothing is answered, the secure store's queries neither
        }
        uint8_t b2;
        if (!io.readByte(b2)) continue;
        if (b2 == 'i') {
            std::string id;
            {
                std::lock_guard<std::mutex> l(state_.m);
                id = state_.identification.empty() ? std::string("CHDU7300") : state_.identification;
            }
            answer(io, id);
            continue;
        }
        if (b2 != '#') {
            answer(io, nak("E1"));
            continue;
        }
        uint8_t b3;
        if (!io.readByte(b3)) continue;
        if (b3 == 'V') {
            uint8_t op;
            if (io.readByte(op)) store_.handle(op, io);
            continue;
        }
        std::string rest;
        if (!io.readExact(19, rest)) continue;
        frame(io, std::string{ESC, '#', static_cast<char>(b3)} + rest);
    }
}

bool ChduPersonality::answer(SimIo& io, const std::string& bytes) {
    bool silent, shortA;
    int delay = 0;
    std::string stray;
    {
        std::lock_guard<std::mutex> l(state_.m);
        auto& f = state_.faults;
        silent = takeFault(f.silence);
        shortA = !silent && takeFault(f.shortAnswer);
        if (!silent && f.delayCount > 0) {
            --f.delayCount;
            delay = f.delayMs;
        }
        stray.swap(f.stray);
    }
    if (silent) return false;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    io.write(stray + (shortA ? bytes.substr(0, 1) : bytes));
    return !shortA;
}

std::string ChduPersonality::recordKey(const std::string& h) const {
    std::string cmd = h.substr(3, 2);
    if (h[3] == 'U' || h[3] == 'I') return cmd;
    if (h[3] == 'B') return documentKey(cmd, h);
    return cmd + ":" + idText(h);
}

std::string ChduPersonality::monthLastReceipt(const std::string& month) const {
    const auto& c = state_.chdu;
    // The information's own last receipt when it is of that month: it is the last one
    // stored. Otherwise the latest record of a receipt named in the month (by its
    // minute, then its number), as a receipt stored becomes the last receipt.
    if (c.lastReceipt.size() >= 4 && c.lastReceipt.compare(0, 4, month) == 0) return c.lastReceipt;
    std::string latest;  // YYYYMMDDhhmm and the number in six digits
    for (const auto& entry : c.records) {
        const std::string& key = entry.first;
        if (key.size() != 21 || key[2] != ':') continue;
        const std::string kind = key.substr(0, 2);
        if (kind != "XO" && kind != "XN" && kind != "XE") continue;
        const std::string id = key.substr(3);
        if (id.compare(2, 4, month) != 0 || std::stoul(id.substr(12)) >= 131071u) continue;
        if (id > latest) latest = id;
    }
    if (latest.empty()) return {};
    return latest.substr(2, 6) + latest.substr(18 - c.receiptDigits, c.receiptDigits);
}

std::string ChduPersonality::infoRecord(const std::string& month) {
    auto& c = state_.chdu;
    std::string r;
    r += c.state;
    r += fixed(c.serial, 16);
    r += be(c.capacity, 8);
    r += be(c.freeCapacity, 8);
    r += fixed(c.version, 6);
    r += fixed(c.model, 12);
    r += fixed(month.empty() ? c.lastReceipt : monthLastReceipt(month), 12);
    r += fixed(c.lastProcessDate, 8);
    r += fixed(c.lastErrorReceipt, 22);
    r += be(c.offline.size(), 4);
    r += fixed(c.processorVersion, 16);
    return fixed(r, c.infoSize);
}

bool ChduPersonality::readData(const std::string& h, std::string& data, std::string& code) {
    std::lock_guard<std::mutex> l(state_.m);
    auto& c = state_.chdu;
    std::string cmd = h.substr(3, 2);
    code = "EN";
    if (cmd == "IA") {
        // Dated day 0: the information of that month, whose last receipt is the
        // month's own (none when the CHDU holds no receipt of it).
        char month[8];
        std::snprintf(month, sizeof month, "%02d%02d", bcd(h[6]), bcd(h[7]));
        data = bcd(h[8]) == 0 ? infoRecord(month) : infoRecord();
    }
    else if (cmd == "IF") data = std::to_string(c.freeCapacity);
    else if (cmd == "IN") data = c.chduId;
    else if (cmd == "IR") data = std::string(1, c.state);
    else if (cmd == "IV") data = fixed(c.version, 16);
    else if (cmd == "In") data = c.model;
    else if (cmd == "XH") {
        if (c.offline.empty()) return false;
        data.clear();
        for (auto& id : c.offline) data += id + "\n";
    } else {
        auto it = c.records.find(recordKey(h));
        if (it == c.records.end()) return false;
        data = it->second;
    }
    return true;
}

std::string ChduPersonality::applyWrite(const std::string& h, const std::string& data) {
    std::lock_guard<std::mutex> l(state_.m);
    auto& c = state_.chdu;
    std::string cmd = h.substr(3, 2);
    std::string key = recordKey(h);
    // A write of a full frame (28000 bytes) followed by one with the same command and
    // time continues the same record.
    bool continued = c.lastWriteSize == 28000 && c.lastWriteHeader == h.substr(2, 10);
    c.lastWriteHeader = h.substr(2, 10);
    c.lastWriteSize = data.size();
    const bool print = h[3] == 'B';
    // A print with a receipt number is a document the CHDU keeps, so that a copy of it
    // can be read back: under "BO" when printed online, under "BN" when offline.
    const std::string document =
        print && be32(h, 12) != 0 ? documentKey(cmd == "BT" || cmd == "BP" ? "BO" : "BN", h) : std::string();
    if (continued) {
        if (print && !c.slips.empty()) {
            c.slips.back().data += data;
            if (cmd == "BT" && !c.printed.empty()) c.printed.back() += data;
            if (!document.empty()) c.records[document] += data;
        } else {
            c.records[key] += data;
            if (!c.writes.empty()) c.writes.back().second += data;
        }
        return {};
    }
    if (print) {
        c.slips.push_back({cmd, idText(h), data});
        if (cmd == "BT") c.printed.push_back(data);
        if (!document.empty()) c.records[document] = storedDocument(data);
        return {};
    }
    if (cmd == "Xw" && c.lastErrorReceipt.compare(0, 18, idText(h)) == 0) {
        // The error receipt is resolved by its record.
        c.lastErrorReceipt = std::string(22, '\0');
    }
    if (cmd == "XN") {
        if (c.records.count(key)) return "Ee";
        c.offline.push_back(idText(h));
    }
    if ((cmd == "XO" || cmd == "XN" || cmd == "XE") && be32(h, 12) < 131071u) {
        // A receipt stored becomes the last receipt (YYMMDD and its number), as the
        // next receipt's number follows it.
        const std::string id = idText(h);
        c.lastReceipt = id.substr(2, 6) + id.substr(18 - c.receiptDigits, c.receiptDigits);
    }
    if (cmd == "XR" || cmd == "XW") {
        auto it = std::find(c.offline.begin(), c.offline.end(), idText(h));
        if (it != c.offline.end()) c.offline.erase(it);
    }
    // The documents of an eKasa exchange (the request, then the answer, and those of
    // later sendings) accumulate under their id, so a read gives them as the run of
    // documents the CHDU keeps; other records are replaced.
    if (h[3] == 'X') c.records[key] += data;
    else c.records[key] = data;
    c.writes.emplace_back(key, data);
    return {};
}

void ChduPersonality::frame(SimIo& io, const std::string& h) {
    bool secure;
    std::string forced;
    int holdMs = 0;
    bool requestFirst = false;
    {
        std::lock_guard<std::mutex> l(state_.m);
        ++state_.frames;
        auto before = state_.faults.requestsBefore.find(h.substr(3, 2));
        if (before != state_.faults.requestsBefore.end() && before->second > 0) {
            --before->second;
            requestFirst = true;
        }
        auto hold = state_.faults.commandHolds.find(h.substr(3, 2));
        auto after = state_.faults.holdsAfter.find(h.substr(3, 2));
        if (after != state_.faults.holdsAfter.end() && after->second > 0) {
            --after->second;
        } else if (hold != state_.faults.commandHolds.end() && hold->second.first > 0) {
            --hold->second.first;
            holdMs = hold->second.second;
        }
        secure = state_.secureData && (h[3] == 'X' || h[3] == 'B' || h[3] == 'U');
        if (!state_.faults.naks.empty()) {
            forced = state_.faults.naks.front();
            state_.faults.naks.pop_front();
        }
        auto byCommand = state_.faults.commandNaks.find(h.substr(3, 2));
        if (forced.empty() && byCommand != state_.faults.commandNaks.end() && byCommand->second.first > 0) {
            --byCommand->second.first;
            forced = byCommand->second.second;
        }
    }
    if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    if (requestFirst) io.write(std::string("\x1B" "IB\0\r\n", 6));
    // Header checks, in the order the device makes them.
    std::string code;
    bool firstOk = false;
    uint32_t length = be32(h, 16);
    if (h[2] != 'R' && h[2] != 'W') code = "EW";
    else if (simCrc16(h.substr(0, 20)) != (static_cast<uint8_t>(h[20]) << 8 | static_cast<uint8_t>(h[21]))) code = "ER";
    else if (!knownCommand(h[3], h[4], firstOk)) code = firstOk ? "E3" : "E2";
    else if (length > kBufferLimit || length == 1 || (h[2] == 'W' && length == 0)) code = "E4";
    else {
        for (int i = 5; i < 12; ++i)
            if (!isBcd(static_cast<uint8_t>(h[i]))) code = "ES";
        int year = bcd(h[5]) * 100 + bcd(h[6]);
        if (!code.empty()) {
        } else if (year < 2019 || year > 2107) code = "EY";
        else if (bcd(h[7]) < 1 || bcd(h[7]) > 12) code = "EM";
        else if ((bcd(h[8]) < 1 && h.compare(3, 2, "IA") != 0) || bcd(h[8]) > 31) code = "ED";  // IA: day 0 a month
        else if (bcd(h[9]) > 23) code = "Eh";
        else if (bcd(h[10]) > 59) code = "Em";
        else if (bcd(h[11]) > 59) code = "Es";
    }
    if (code.empty() && !forced.empty()) code = forced;
    if (!code.empty()) {
        answer(io, nak(code));
        return;
    }
    if (h[2] == 'R') {
        std::string data;
        if (!readData(h, data, code)) {
            answer(io, nak(code));
            return;
        }
        uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(data.size() + 2, 0xFFFF));
        if (!answer(io, std::string("\x06", 1) + be(n, 2))) return;
        std::string go;
        if (!io.readExact(3, go) || go != std::string("\x06\x00\x00", 3)) return;
        if (secure) {
            store_.sendText(io, data);
            return;
        }
        bool badCrc, shortData;
        {
            std::lock_guard<std::mutex> l(state_.m);
            badCrc = takeFault(state_.faults.badCrc);
            shortData = takeFault(state_.faults.shortData);
        }
        uint16_t crc = simCrc16(data);
        if (badCrc) crc ^= 0x0101;
        std::string out = (data + be(crc, 2)).substr(0, n);
        if (shortData) out.resize(out.size() / 2);
        io.write(out);
        return;
    }
    if (!answer(io, std::string("\x06\x00\x00", 3))) return;
    std::string data;
    if (secure) {
        if (!store_.receiveText(io, data)) return;  // the host gives up and checks the session
    } else if (h[3] == 'X' || h[3] == 'B' || h[3] == 'U') {
        // Data of these commands never carry a CRC-16, also on a line without the store.
        if (!io.readExact(length - 2, data)) return;
    } else {
        std::string body;
        if (!io.readExact(length, body)) return;
        data = body.substr(0, length - 2);
        uint16_t crc = static_cast<uint16_t>(static_cast<uint8_t>(body[length - 2]) << 8 | static_cast<uint8_t>(body[length - 1]));
        if (simCrc16(data) != crc) {
            answer(io, nak("ER"));
            return;
        }
    }
    if (secure && data.size() + 2 != length) {
        answer(io, nak("E4"));
        return;
    }
    code = applyWrite(h, data);
    if (code.empty()) {
        std::lock_guard<std::mutex> l(state_.m);
        if (!state_.chdu.file.empty() && !saveChdu(state_.chdu, state_.chdu.file))
            std::fprintf(stderr, "devsim: cannot write %s\n", state_.chdu.file.c_str());
    }
    answer(io, code.empty() ? std::string("\x06\x00\x00", 3) : nak(code));
}

}  // namespace devsim
