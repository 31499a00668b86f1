#include "foundation/JsonReader.h"

#include "foundation/JsonTokenizer.h"

#include <charconv>
#include <system_error>

namespace {

// Raw control characters inside strings are tolerated (devices have been seen to
// send them), and every \u escape is the UTF-16 unit it names.
constexpr jsontext::Rules kRules{true, false};

JsonError describe(const char* what, std::size_t offset) {
    return JsonError("Invalid JSON at position " + std::to_string(offset) + ": " + what);
}

// A whole number that fits 64 bits in decimal; any other number with three decimals.
std::u16string numberText(std::u16string_view raw, std::size_t offset) {
    std::string ascii(raw.begin(), raw.end());
    const bool whole = ascii.find_first_of(".eE") == std::string::npos;
    const char* b = ascii.data();
    const char* e = b + ascii.size();
    char buf[400];
    if (whole) {
        int64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
            auto w = std::to_chars(buf, buf + sizeof buf, v);
            return std::u16string(buf, w.ptr);
        }
        // Beyond 64 bits: written as a floating number.
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() || r.ptr != e) throw describe("number out of range", offset);
    auto w = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 3);
    return std::u16string(buf, w.ptr);
}

}  // namespace

JsonReader::JsonReader(std::u16string text) : text_(std::move(text)) {}

int JsonReader::parse() {
    pairs_.clear();
    cursor_ = 0;
    currentKey_.clear();
    jsontext::Tokenizer<char16_t>(text_, kRules, describe)
        .run([this](jsontext::Token token, std::u16string_view raw, std::u16string&& decoded, std::size_t offset) {
            using jsontext::Token;
            switch (token) {
            case Token::Name: currentKey_ = std::move(decoded); break;
            case Token::String: pairs_.emplace_back(currentKey_, std::move(decoded)); break;
            case Token::Number: pairs_.emplace_back(currentKey_, numberText(raw, offset)); break;
            case Token::True: pairs_.emplace_back(currentKey_, u"true"); break;
            case Token::False: pairs_.emplace_back(currentKey_, u"false"); break;
            case Token::Null: pairs_.emplace_back(currentKey_, std::u16string()); break;
            default: break;  // objects and arrays give no pair of their own
            }
        });
    count_ = static_cast<int>(pairs_.size());
    cursor_ = 0;
    return count_;
}

std::u16string JsonReader::get(const std::u16string& key, bool fromStart) {
    if (pairs_.empty()) return {};
    if (fromStart || cursor_ > pairs_.size()) cursor_ = 0;
    std::u16string value;
    while (cursor_ < pairs_.size()) {
        if (pairs_[cursor_].first == key) {
            value = pairs_[cursor_].second;
            ++cursor_;
            return value;
        }
        ++cursor_;
    }
    return value;
}
