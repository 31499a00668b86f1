#pragma once
// The clock and random source of the eKasa rules. Date rules (the VAT change day,
// the start of the regime) and message identifiers read them through these
// interfaces so that tests can pin an instant and the random draws.
// Minimal on purpose: to be replaced by the shared foundation clock once it lands.
#include <chrono>

namespace EKasa {

class Clock {
public:
    virtual ~Clock();
    virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override;
};

// A process-wide system clock (stateless, safe from any thread).
const Clock& systemClock();

// A clock that shows a fixed instant until it is set again.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
    std::chrono::system_clock::time_point now() const override { return t_; }
    void set(std::chrono::system_clock::time_point t) { t_ = t; }

private:
    std::chrono::system_clock::time_point t_;
};

class RandomSource {
public:
    virtual ~RandomSource();
    // An integer drawn uniformly from low to high, both included (low <= high).
    virtual int uniformInt(int low, int high) = 0;
};

// Draws from a per-thread generator seeded from std::random_device.
class SystemRandomSource final : public RandomSource {
public:
    int uniformInt(int low, int high) override;
};

RandomSource& systemRandom();

}  // namespace EKasa
