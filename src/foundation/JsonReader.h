#pragma once
// Flattens one JSON text into key/value texts in document order and answers
// lookups by bare property name. Nesting is not kept: a value's key is the name of
// the property read most recently before it, so the fields of the rows of an array
// repeat and are read one after another with a lookup that continues from the pair
// after its previous hit.
#include "foundation/FmException.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Malformed JSON text.
class JsonError : public FmException {
public:
    static constexpr int16_t Code = -1190;
    explicit JsonError(const std::string& message) : FmException(Code, message) {}
};

class JsonReader {
public:
    explicit JsonReader(std::u16string text);
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // Builds the pair list and returns the number of pairs. Scalars become text:
    // strings with escapes resolved, whole numbers that fit 64 bits in decimal,
    // other numbers with three decimals ("12.500"), true/false as words, null as
    // the empty text; objects and arrays give no pair of their own. An empty or
    // blank text gives no pairs. Throws JsonError on malformed text (the pairs read
    // before the fault stay; the count keeps its earlier value).
    int parse();

    int count() const noexcept { return count_; }

    // The value of the next pair with this key (exact, case-sensitive), searching
    // from the first pair when fromStart is set, otherwise on from the pair after
    // the previous lookup's stop; the empty text when none is found (the search
    // then stands at the end until a lookup from the start).
    std::u16string get(const std::u16string& key, bool fromStart);

    const std::vector<std::pair<std::u16string, std::u16string>>& pairs() const noexcept { return pairs_; }

private:
    std::u16string text_;
    int count_ = 0;
    std::vector<std::pair<std::u16string, std::u16string>> pairs_;
    size_t cursor_ = 0;
    std::u16string currentKey_;
};
