#pragma once
// Included by every benchmark program: the heap keeps the memory it was given. A
// benchmark loop frees everything it built at the end of each iteration, and glibc
// then hands the top of the heap back to the system, only to fault it in again in
// the next iteration; with 500 items or a 64 KiB answer that round trip cost more
// than the work the benchmark names. The running program holds a live heap and does
// not pay it on every receipt, so neither does its measurement.
#include <malloc.h>

namespace benchheap {

inline const bool kept = [] {
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the largest glibc takes
    return true;
}();

}  // namespace benchheap
