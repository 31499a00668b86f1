#include "qr/QrJson.h"

#include "foundation/CodePage.h"
#include "foundation/JsonTokenizer.h"
#include "qr/QrHelpers.h"

#include <charconv>

namespace qr {
namespace {

using jsontext::Token;

JsonError describe(const char* what, std::size_t offset) {
    return JsonError(std::string("JSON: ") + what + " at offset " + std::to_string(offset));
}

// The tokens of a UTF-8 text to the sink (see foundation/JsonTokenizer.h), strictly:
// no raw control characters in strings, surrogate escapes only in pairs.
template <class Sink>
void tokenize(std::string_view utf8, Sink&& sink) {
    if (!isValidUtf8(utf8)) throw JsonError("JSON text is not valid UTF-8");
    jsontext::Tokenizer<char>(utf8, jsontext::Rules{false, true}, describe).run(std::forward<Sink>(sink));
}

// An integer that fits 64 bits; nothing for a number with a fraction or an exponent,
// or one beyond 64 bits.
std::optional<long long> integerOf(std::string_view raw) {
    if (raw.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
    long long v = 0;
    auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    if (ec != std::errc() || p != raw.data() + raw.size()) return std::nullopt;
    return v;
}

std::string toAnsi(std::string_view utf8) { return utf8ToCp1250(utf8); }

}  // namespace

int QrJson::parseJson(std::string_view utf8) {
    items_.clear();
    cursor_ = 0;
    tokenize(utf8, [this](Token tok, std::string_view raw, std::string&& decoded, std::size_t) {
        switch (tok) {
        case Token::Name:
            working_.name = toAnsi(decoded);
            working_.number = 0;
            working_.integer = 0;
            working_.flag = false;
            break;
        case Token::String:
            working_.text = toAnsi(decoded);
            working_.number = parseFloat(utf8ToUtf16(decoded), u'.');
            items_.push_back(working_);
            break;
        case Token::Number: {
            const std::optional<long long> value = integerOf(raw);
            if (!value) break;  // a number with a fraction gives no item
            working_.text = std::string(raw);
            working_.integer = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(*value)));
            items_.push_back(working_);
            break;
        }
        case Token::True:
        case Token::False:
            working_.text = tok == Token::True ? "true" : "false";
            working_.flag = tok == Token::True;
            items_.push_back(working_);
            break;
        case Token::Null:
            working_.text.clear();
            items_.push_back(working_);
            break;
        default:
            break;  // structure gives no item
        }
    });
    return static_cast<int>(items_.size());
}

std::optional<JsonItem> QrJson::getJsonValue(std::string_view utf8, std::string_view key, bool parseFirst) {
    if (parseFirst) parseJson(utf8);
    if (items_.empty()) return std::nullopt;
    std::optional<JsonItem> found;
    while (cursor_ < items_.size()) {
        if (items_[cursor_].name == key) {
            found = items_[cursor_];
            break;
        }
        ++cursor_;
    }
    if (cursor_ < items_.size()) ++cursor_;
    return found;
}

std::string getJsonArrayValue(std::string_view utf8, std::string_view arrayName, std::string_view key,
                              int index) noexcept {
    if (index < 0) return {};
    try {
        // One pass: depth 1 is the top-level object; the array sits at depth 2 and its
        // elements' members at depth 3.
        int depth = 0;
        bool topIsObject = false;
        bool seenArray = false;
        bool inArray = false;       // inside the chosen array (depth 2 is the array)
        int element = -1;           // index of the current element of the array
        bool elementIsObject = false;
        bool wantValue = false;     // the next value at depth 3 is the answer
        bool done = false;
        std::string pendingName;    // raw name of the member whose value comes next
        std::string result;
        size_t valueStart = 0;
        int valueDepth = -1;        // depth at which a composite answer started
        tokenize(utf8, [&](Token tok, std::string_view raw, std::string&&, std::size_t start) {
            const bool opens = tok == Token::BeginObject || tok == Token::BeginArray;
            const bool closes = tok == Token::EndObject || tok == Token::EndArray;
            if (done) {
                if (valueDepth >= 0) {
                    if (opens) ++depth;
                    if (closes) {
                        --depth;
                        if (depth == valueDepth) {
                            result = std::string(utf8.substr(valueStart, start + 1 - valueStart));
                            valueDepth = -1;
                        }
                    }
                }
                return;
            }
            if (tok == Token::Name) {
                std::string n(raw.substr(1, raw.size() - 2));
                if (depth == 1 && topIsObject) pendingName = n;
                if (inArray && depth == 3 && elementIsObject && element == index && n == key) wantValue = true;
                return;
            }
            const bool isValue = tok != Token::Name && !closes;
            if (isValue && wantValue) {
                wantValue = false;
                done = true;
                if (opens) {
                    valueStart = start;
                    valueDepth = depth;
                    ++depth;
                } else if (tok == Token::String) {
                    result = std::string(raw.substr(1, raw.size() - 2));
                } else {
                    result = std::string(raw);
                }
                return;
            }
            if (depth == 0 && opens) topIsObject = tok == Token::BeginObject;
            if (depth == 1 && topIsObject && isValue && !seenArray && pendingName == arrayName) {
                seenArray = true;  // the first member of that name counts
                inArray = tok == Token::BeginArray;
            }
            if (inArray && depth == 2 && isValue) {
                ++element;
                elementIsObject = tok == Token::BeginObject;
            }
            if (opens) ++depth;
            if (closes) {
                --depth;
                if (depth == 1) inArray = false;
            }
        });
        return toAnsi(result);
    } catch (...) {
        return {};
    }
}

}  // namespace qr
