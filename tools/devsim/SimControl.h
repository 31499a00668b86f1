#pragma once
// The simulator's scripted faults and records as named operations, for tests that run
// it in-process and, through answer(), for its control port when it runs as a process.
#include "devsim/DevSim.h"

#include <string>

namespace devsim {

// The next `count` frames of the command (two letters) are refused with the code.
void nakCommand(Simulator& sim, const std::string& command, int count, const std::string& code = "EN");
// Free capacity of the CHDU in bytes.
void setFreeCapacity(Simulator& sim, uint64_t bytes);
// The CHDU's last processing date (YYYYMMDD), e.g. a day ahead of the host.
void setProcessDate(Simulator& sim, const std::string& yyyymmdd);
// An error receipt (id YYYYMMDDhhmmNNNNNN) in the information record with the data the
// CHDU keeps for it (read with XE); empty data: the CHDU answers that it has none.
void presetErrorReceipt(Simulator& sim, const std::string& id, const std::string& data);
// The printer asks the host to send its offline receipts (sent unasked).
void requestResend(Simulator& sim);
// Everything the CHDU printed so far.
std::vector<Slip> slips(Simulator& sim);

// One control line, answered "OK ..." or "ERR ...":
//   nak CMD COUNT [CODE]         capacity BYTES            processdate YYYYMMDD
//   errorreceipt ID [FILE]       resend                    slips (one line each:
//   resend CMD COUNT (the request before the answers of the next COUNT frames of CMD)
//   records (one line each: KEY HEXDATA)                   CMD ID HEXDATA)
//   frames                       clearfaults
//   freeze (the device takes every byte and answers nothing, as a hung printer)
std::string answer(Simulator& sim, const std::string& line);

}  // namespace devsim
