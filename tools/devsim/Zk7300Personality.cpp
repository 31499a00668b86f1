/*
 * Plays the 7300 printer line towards the host. serve reads the byte stream, skips what stands
 * outside a command, answers the two short inquiries at once and gathers everything else into
 * bills. bill records each one and either looks up its reply or applies it to the shared state,
 * and answer sends the reply after taking the scripted faults. The state is touched here under its
 * mutex, which is free again before answer waits or writes.
 */
#include "devsim/Zk7300Personality.h"

#include <thread>

namespace devsim {

namespace {
constexpr char ESC = 0x1B;

// ACK, the length in two bytes with the high one first, then the data: 300 bytes of data follow 06
// 01 2C. The length field reaches 65535.
std::string ackFramed(const std::string& data) {
    return std::string("\x06", 1) + static_cast<char>(data.size() >> 8 & 0xFF) + static_cast<char>(data.size() & 0xFF) +
           data;
}
}  // namespace

void Zk7300Personality::answer(SimIo& io, const std::string& bytes) {
    bool silent, shortA;
    int delay = 0;
    std::string stray;
    {
        std::lock_guard<std::mutex> l(state_.m);
        auto& f = state_.faults;
        io.split = f.split;
        silent = takeFault(f.silence);
        // A silent frame leaves the short-answer and delay counters alone, so those faults wait
        // for a frame that is answered.
        shortA = !silent && takeFault(f.shortAnswer);
        if (!silent && f.delayCount > 0) {
            --f.delayCount;
            delay = f.delayMs;
        }
        stray.swap(f.stray);
    }
    if (silent) return;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // A short answer keeps the first half, rounded down: the 5-byte state answer leaves as 2
    // bytes.
    io.write(stray + (shortA ? bytes.substr(0, bytes.size() / 2) : bytes));
}

void Zk7300Personality::serve(SimIo& io, const std::atomic<bool>& stop) {
    while (!stop && !io.closed()) {
        flushPush(state_, io);
        uint8_t b;
        if (!io.readByte(b, 20)) continue;
        if (b != ESC) continue;  // bytes outside a bill
        uint8_t c;
        if (!io.readByte(c)) continue;
        if (c == 0x11) {
            uint8_t s2, s3;
            {
                std::lock_guard<std::mutex> l(state_.m);
                s2 = state_.zk.status2;
                s3 = state_.zk.status3;
            }
            answer(io, std::string{'F', 'S', static_cast<char>(s2), static_cast<char>(s3), static_cast<char>(0xAA)});
            continue;
        }
        if (c == 'i') {
            std::string id;
            {
                std::lock_guard<std::mutex> l(state_.m);
                id = state_.identification.empty() ? std::string("ZK730010") : state_.identification;
            }
            answer(io, id);
            continue;
        }
        // A bill runs up to and including the first ESC e.
        std::string text{ESC, static_cast<char>(c)};
        // ESC e alone is already a whole bill of two bytes.
        bool complete = c == 'e';
        while (!complete) {
            uint8_t x;
            // When no further byte comes, the unfinished bill is dropped and never reaches bill.
            if (!io.readByte(x)) break;
            text += static_cast<char>(x);
            complete = text.size() >= 2 && text[text.size() - 2] == ESC && text.back() == 'e';
        }
        if (complete) bill(io, text);
    }
}

void Zk7300Personality::bill(SimIo& io, const std::string& text) {
    std::string reply;
    bool send = false;
    {
        std::lock_guard<std::mutex> l(state_.m);
        auto& z = state_.zk;
        z.documents.push_back(text);
        // A stored answer wins over the branches below, so their effects, such as switching the
        // test mode, do not happen for that bill.
        auto stored = z.answers.find(text);
        if (stored != z.answers.end()) {
            reply = stored->second;
            send = true;
        } else if (text == "\x1B!d\x1B" "e") {
            for (auto& line : z.vatLines) reply += line + "\r\n";
            send = true;
        } else if (text.rfind("\x1B+d", 0) == 0) {
            z.vatCommand = text;
            z.vatLines.clear();
            // Cuts the 3 leading bytes and the closing ESC e. Rates of 23 CR 19 CR 5 CR become
            // three lines; a line counts only once its CR is seen.
            std::string rates = text.substr(3, text.size() - 5), cur;
            for (char ch : rates) {
                if (ch == '\r') {
                    z.vatLines.push_back(cur);
                    cur.clear();
                } else {
                    cur += ch;
                }
            }
        } else if (text == "\x1B+T1\x1B" "e" || text == "\x1B+T0\x1B" "e") {
            z.testMode = text[3] == '1';
            reply.assign(1, '\x06');
            send = true;
        } else if (text == "\x1B!T\x1B" "e") {
            reply = ackFramed(z.testMode ? "1" : "0");
            send = true;
        } else if (text == "\x1BI\x1B" "e") {
            reply = z.infoText;
            send = !reply.empty();
        } else if (text == "\x1B!I\x1B" "e") {
            reply = ackFramed(z.infoJson);
            send = true;
        } else if (text == "\x1Bo\x1B" "e") {
            ++z.drawer;
        } else if (text == "\x1B" "c\x1B" "e") {
            ++z.copies;
        }
    }
    // answer locks the same mutex, so it may run only after the block above has released it.
    if (send) answer(io, reply);
}

}  // namespace devsim
