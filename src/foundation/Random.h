#pragma once
// Random values behind an interface, so that tests can script them. Keys, IVs and
// nonces never come from here (they come from the crypto library's generator).
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Uniform in [low, high], both included. Throws std::invalid_argument when low > high.
    virtual int32_t uniformInt(int32_t low, int32_t high) = 0;
};

// A 32-bit Mersenne Twister seeded from std::random_device; safe to share between threads.
class MersenneRandomSource final : public RandomSource {
public:
    MersenneRandomSource();
    explicit MersenneRandomSource(uint32_t seed);
    int32_t uniformInt(int32_t low, int32_t high) override;

private:
    std::mutex m_;
    std::mt19937 gen_;
};

// Hands out the given values in order, then a fixed-seed sequence; deterministic.
// A scripted value outside the range asked for is a fault of the test and throws
// std::logic_error.
class ScriptedRandomSource final : public RandomSource {
public:
    explicit ScriptedRandomSource(std::vector<int32_t> values = {}, uint32_t seed = 1);
    int32_t uniformInt(int32_t low, int32_t high) override;
    void push(int32_t value);
    // Calls answered so far.
    size_t calls() const;

private:
    mutable std::mutex m_;
    std::deque<int32_t> script_;
    std::mt19937 gen_;
    size_t calls_ = 0;
};

// The program-wide random source. Does not take ownership; nullptr installs the
// default Mersenne source.
class RandomLocator {
public:
    static void set(RandomSource* source) noexcept;
    static RandomSource& get() noexcept;

private:
    static std::atomic<RandomSource*> slot_;
};
