#pragma once
// The 7300 printer line: ESC DC1 and ESC i answered at once, every other bill read up
// to its ESC e and answered by its leading code (VAT table, test mode, information
// text and JSON, stored answers), receipts and slips recorded as printed.
#include "devsim/ChduPersonality.h"
#include "devsim/SimIo.h"
#include "devsim/SimState.h"

#include <atomic>
#include <string>

namespace devsim {

class Zk7300Personality final : public Personality {
public:
    explicit Zk7300Personality(SimState& state) : state_(state) {}
    void serve(SimIo& io, const std::atomic<bool>& stop) override;

private:
    void bill(SimIo& io, const std::string& text);
    void answer(SimIo& io, const std::string& bytes);

    SimState& state_;
};

}  // namespace devsim
