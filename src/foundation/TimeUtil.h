#pragma once
#include <ctime>

class Clock;

// Local broken-down time of a Unix time; thread-safe (localtime_r), fields zeroed first.
std::tm localTime(time_t t);
// The clock's now as a Unix time and as local broken-down time: every time text the
// program writes starts from the injected clock, never from the C library's time().
time_t unixNow(const Clock& clock);
std::tm localNow(const Clock& clock);
// `time` moved by whole minutes, as fields (no daylight-saving shift: for names made
// of the digits alone, such as the CHDU's record names).
std::tm minutesLater(std::tm time, int minutes);
