#pragma once
// The CHDU's contents kept in a file (devsim --chdu-file), so a simulator stopped and
// started again is the same device with the same receipts: its records, offline list,
// last receipt and error receipt, processing date, state and free capacity. The file is
// the simulator's own; it is written whole through a temporary file and a rename.
#include "devsim/SimState.h"

#include <string>

namespace devsim {

bool saveChdu(const ChduModel& chdu, const std::string& path);
// Fills chdu from the file; false with the reason in error for a file that cannot be
// read or is not one this simulator wrote (chdu is then unchanged).
bool loadChdu(ChduModel& chdu, const std::string& path, std::string& error);

}  // namespace devsim
