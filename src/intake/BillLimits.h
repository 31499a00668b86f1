#pragma once
// The size cap of one bill, the same for every channel: a POS never sends a bill
// near it, and nothing larger is read into memory.
#include <cstddef>

namespace orvik::zk7300::dal {

inline constexpr size_t kMaxBillBytes = size_t{1} << 20;  // 1 MiB

}  // namespace orvik::zk7300::dal
