#pragma once
#include <ctime>

// Local broken-down time of a Unix time; thread-safe (localtime_r), fields zeroed first.
std::tm localTime(time_t t);
