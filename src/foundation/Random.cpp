/*
 * Draws integers from a range, either from a generator or from a script that falls back to one.
 * Each source holds its mutex for the whole draw, because drawing changes the generator's state.
 * RandomLocator hands out the installed source, which must outlive its use, or else a default
 * built on first need.
 */
#include "foundation/Random.h"

#include <stdexcept>
#include <string>

namespace {

int32_t draw(std::mt19937& gen, int32_t low, int32_t high) {
    // The distribution's behaviour is undefined for a reversed range, so this test has to come
    // first.
    if (low > high)
        throw std::invalid_argument("random range " + std::to_string(low) + ".." + std::to_string(high) + " is empty");
    return std::uniform_int_distribution<int32_t>(low, high)(gen);
}

}  // namespace

MersenneRandomSource::MersenneRandomSource() : gen_(std::random_device{}()) {}

MersenneRandomSource::MersenneRandomSource(uint32_t seed) : gen_(seed) {}

int32_t MersenneRandomSource::uniformInt(int32_t low, int32_t high) {
    std::lock_guard<std::mutex> lock(m_);
    return draw(gen_, low, high);
}

ScriptedRandomSource::ScriptedRandomSource(std::vector<int32_t> values, uint32_t seed)
    : script_(values.begin(), values.end()), gen_(seed) {}

int32_t ScriptedRandomSource::uniformInt(int32_t low, int32_t high) {
    std::lock_guard<std::mutex> lock(m_);
    ++calls_;
    if (script_.empty()) return draw(gen_, low, high);
    // Tested before the pop, so an empty range leaves the script untouched.
    if (low > high) return draw(gen_, low, high);  // throws
    int32_t v = script_.front();
    script_.pop_front();
    // The value is already off the script: a 7 for the range 1..6 throws, and the next call takes
    // the value after it.
    if (v < low || v > high)
        throw std::logic_error("scripted random value " + std::to_string(v) + " outside " + std::to_string(low) +
                               ".." + std::to_string(high));
    return v;
}

void ScriptedRandomSource::push(int32_t value) {
    std::lock_guard<std::mutex> lock(m_);
    script_.push_back(value);
}

size_t ScriptedRandomSource::calls() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
}

namespace {
// Created on first use: seeding reads the system's random device.
RandomSource& defaultSource() {
    static MersenneRandomSource source;
    return source;
}
}  // namespace

std::atomic<RandomSource*> RandomLocator::slot_{nullptr};

// Release pairs with the acquire in get(), so a thread that sees the pointer also sees the source
// fully constructed.
void RandomLocator::set(RandomSource* source) noexcept { slot_.store(source, std::memory_order_release); }

RandomSource& RandomLocator::get() noexcept {
    RandomSource* s = slot_.load(std::memory_order_acquire);
    return s ? *s : defaultSource();
}
