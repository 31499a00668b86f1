#pragma once
// The printer's real-time status as the POS reads it: a JSON-like text written by
// concatenation in a fixed member order, with the member names (typos and spaces
// included) that the POS programs match byte for byte. A pure builder over the
// model's short status text, so every flag is tested from example status bytes.
#include "foundation/Clock.h"

#include <chrono>
#include <string>

namespace orvik::zk7300::bll {

// The real-time status of the short status text `statusFlags` (byte 0 '0' when the
// printer is not busy, bytes 1 to 5 the printer's real-time status bytes, then the
// fields "T:", "F:" and "D:" each closed by ';'). A missing status byte reads as 0,
// a byte that did not arrive; a memory field that is absent, or not a whole decimal
// number, reads as 0, so no device text can break the document.
std::string realTimeStatusJson(const std::string& statusFlags, bool dayOpen, const std::string& dateTime);

// The moment as local time with its offset from UTC, to the second:
// "2026-12-13T05:30:00+01:00", or "...Z" when the offset is zero.
std::string statusDateTime(Clock::SystemTime now, std::chrono::seconds utcOffset);

// The value that follows the last `marker` in `text` up to the next ';' (or to the
// end); "0" when the marker does not occur.
std::string statusField(const std::string& text, const std::string& marker);

}  // namespace orvik::zk7300::bll
