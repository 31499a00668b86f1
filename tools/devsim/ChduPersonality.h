#pragma once
// The printer line whose CHDU sits behind the secure store: identification, the CHDU
// frame state machine with its header checks and NAK codes, and the secure store.
#include "devsim/SecureStore.h"
#include "devsim/SimIo.h"
#include "devsim/SimState.h"

#include <atomic>
#include <string>

namespace devsim {

// A printer line as the simulator plays it. The 7300 line is a second personality.
class Personality {
public:
    virtual ~Personality() = default;
    // Serves one connection until it closes or stop is set.
    virtual void serve(SimIo& io, const std::atomic<bool>& stop) = 0;
};

class ChduPersonality final : public Personality {
public:
    ChduPersonality(SimState& state, SecureStore& store) : state_(state), store_(store) {}
    void serve(SimIo& io, const std::atomic<bool>& stop) override;

private:
    void frame(SimIo& io, const std::string& header);
    // Answer bytes with the scripted faults applied; false when the answer is withheld.
    bool answer(SimIo& io, const std::string& bytes);
    std::string recordKey(const std::string& header) const;
    // The information record; for a month ("YYMM") its last receipt is that month's.
    std::string infoRecord(const std::string& month = {});
    // The last receipt (YYMMDD and its digits) among the receipt records named in the
    // month; empty when none is.
    std::string monthLastReceipt(const std::string& month) const;
    // The data of a read, or the refusal code (two characters).
    bool readData(const std::string& header, std::string& data, std::string& code);
    std::string applyWrite(const std::string& header, const std::string& data);

    SimState& state_;
    SecureStore& store_;
};

// The simulator's own CRC-16/XMODEM (table driven).
uint16_t simCrc16(const std::string& bytes);

}  // namespace devsim
