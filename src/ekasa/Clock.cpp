/*
 * Supplies the system clock and random source behind the two interfaces, each as one
 * function-local static made on first use.
 */
#include "ekasa/Clock.h"

#include <random>

namespace EKasa {

Clock::~Clock() = default;
RandomSource::~RandomSource() = default;

std::chrono::system_clock::time_point SystemClock::now() const {
    return std::chrono::system_clock::now();
}

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

int SystemRandomSource::uniformInt(int low, int high) {
    thread_local std::mt19937 gen{std::random_device{}()};
    // uniform_int_distribution requires low <= high, so reversed bounds such as 5 and 3 simply
    // return 5.
    if (high < low) return low;
    return std::uniform_int_distribution<int>(low, high)(gen);
}

RandomSource& systemRandom() {
    static SystemRandomSource source;
    return source;
}

}  // namespace EKasa
