#pragma once
// The device tests' read time-out on a real link to the simulator.

namespace chdutest {

// How long a link waits for each byte of the simulator's answer. An answer that comes
// arrives at once; the wait runs out only when the device is meant to stay silent, so
// a generous value costs those tests a little time and spares every other test a
// failure when a loaded machine keeps the simulator's thread from running.
inline constexpr int kLinkReadMs = 2000;

}  // namespace chdutest
