#pragma once
// What one bill cost on the bill worker: its whole time and the parts of it spent
// waiting on the printer link, on the eKasa service and in fixed pauses, so the
// program's own share of a bill's latency can be told apart. A measuring run names a
// file in the environment variable EKASA_BILL_TIMES and gets one line per bill there;
// otherwise nothing is written. The wait on the service leaves out the program's own
// work in its exchanges (TLS, encryption, reading the answer), recorded apart. Made and read on the bill worker (the sums are per thread).
#include <chrono>
#include <string>

class BillTimes {
public:
    // The clock and this thread's wait sums as the bill starts.
    static BillTimes begin();
    // "bill N us, device N us, eKasa N us, pauses N us, eKasa client work N us" and LF,
    // up to now.
    std::string record() const;
    // Appends the record to the file EKASA_BILL_TIMES names, if any; never throws.
    void report() const;

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds device_{0}, service_{0}, pauses_{0}, clientWork_{0};
};
