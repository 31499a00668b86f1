#include "qr/QrJson.h"

#include "foundation/CodePage.h"
#include "qr/QrHelpers.h"

#include <charconv>

namespace qr {
namespace {

enum class Tok { BeginObject, EndObject, BeginArray, EndArray, Name, String, Integer, Fraction, True, False, Null };

// One pass over a JSON text that checks its grammar and hands each token to a sink:
// sink(Tok, raw token bytes, decoded string, integer value, start offset).
class Tokenizer {
public:
    explicit Tokenizer(std::string_view s) : s_(s) {}

    template <class Sink>
    void run(Sink&& sink) {
        if (!isValidUtf8(s_)) throw JsonError("JSON text is not valid UTF-8");
        enum class Expect { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd, Done };
        std::vector<char> stack;
        Expect e = Expect::Value;
        auto afterValue = [&] { e = stack.empty() ? Expect::Done : Expect::CommaOrEnd; };
        skipWhite();
        if (i_ == s_.size()) return;
        for (;;) {
            skipWhite();
            if (i_ == s_.size()) {
                if (e == Expect::Done) return;
                fail("unexpected end of text");
            }
            if (e == Expect::Done) fail("unexpected text after the end of the document");
            const char c = s_[i_];
            const size_t start = i_;
            switch (e) {
            case Expect::KeyOrEnd:
                if (c == '}') {
                    ++i_;
                    stack.pop_back();
                    sink(Tok::EndObject, s_.substr(start, 1), std::string(), 0LL, start);
                    afterValue();
                    break;
                }
                [[fallthrough]];
            case Expect::Key: {
                if (c != '"') fail("member name expected");
                std::string name = readString();
                sink(Tok::Name, s_.substr(start, i_ - start), name, 0LL, start);
                e = Expect::Colon;
                break;
            }
            case Expect::Colon:
                if (c != ':') fail("':' expected");
                ++i_;
                e = Expect::Value;
                break;
            case Expect::CommaOrEnd: {
                const char top = stack.back();
                if (c == ',') {
                    ++i_;
                    e = top == 'o' ? Expect::Key : Expect::Value;
                } else if (c == (top == 'o' ? '}' : ']')) {
                    ++i_;
                    stack.pop_back();
                    sink(top == 'o' ? Tok::EndObject : Tok::EndArray, s_.substr(start, 1), std::string(), 0LL,
                         start);
                    afterValue();
                } else {
                    fail(top == 'o' ? "',' or '}' expected" : "',' or ']' expected");
                }
                break;
            }
            case Expect::ValueOrEnd:
                if (c == ']') {
                    ++i_;
                    stack.pop_back();
                    sink(Tok::EndArray, s_.substr(start, 1), std::string(), 0LL, start);
                    afterValue();
                    break;
                }
                [[fallthrough]];
            case Expect::Value:
                if (c == '{') {
                    ++i_;
                    stack.push_back('o');
                    sink(Tok::BeginObject, s_.substr(start, 1), std::string(), 0LL, start);
                    e = Expect::KeyOrEnd;
                } else if (c == '[') {
                    ++i_;
                    stack.push_back('a');
                    sink(Tok::BeginArray, s_.substr(start, 1), std::string(), 0LL, start);
                    e = Expect::ValueOrEnd;
                } else if (c == '"') {
                    std::string v = readString();
                    sink(Tok::String, s_.substr(start, i_ - start), v, 0LL, start);
                    afterValue();
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    long long value = 0;
                    bool integer = readNumber(value);
                    sink(integer ? Tok::Integer : Tok::Fraction, s_.substr(start, i_ - start), std::string(), value,
                         start);
                    afterValue();
                } else if (literal("true")) {
                    sink(Tok::True, s_.substr(start, 4), std::string(), 0LL, start);
                    afterValue();
                } else if (literal("false")) {
                    sink(Tok::False, s_.substr(start, 5), std::string(), 0LL, start);
                    afterValue();
                } else if (literal("null")) {
                    sink(Tok::Null, s_.substr(start, 4), std::string(), 0LL, start);
                    afterValue();
                } else {
                    fail("value expected");
                }
                break;
            case Expect::Done:
                break;
            }
        }
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw JsonError(std::string("JSON: ") + what + " at offset " + std::to_string(i_));
    }
    void skipWhite() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    uint32_t hex4() {
        if (s_.size() - i_ < 4) fail("short \\u escape");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return v;
    }
    // At the opening quote; returns the decoded UTF-8 content.
    std::string readString() {
        ++i_;
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("unterminated string");
            const char c = s_[i_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) fail("unterminated escape");
            const char x = s_[i_++];
            switch (x) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (s_.substr(i_, 2) != "\\u") fail("lone surrogate");
                    i_ += 2;
                    const uint32_t lo = hex4();
                    if (lo < 0xDC00 || lo > 0xDFFF) fail("lone surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("lone surrogate");
                }
                appendUtf8(out, cp);
                break;
            }
            default: fail("bad escape");
            }
        }
    }
    // True for an integer that fits 64 bits (its value in v); false for a number
    // with a fraction or an exponent, or one beyond 64 bits.
    bool readNumber(long long& v) {
        const size_t start = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("digit expected");
        if (s_[i_] == '0') ++i_;
        else while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        bool integer = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            integer = false;
            ++i_;
            if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("digit expected after '.'");
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integer = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("digit expected in exponent");
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        if (!integer) return false;
        auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + i_, v);
        return ec == std::errc() && p == s_.data() + i_;
    }

    std::string_view s_;
    size_t i_ = 0;
};

std::string toAnsi(std::string_view utf8) { return utf8ToCp1250(utf8); }

}  // namespace

int QrJson::parseJson(std::string_view utf8) {
    items_.clear();
    cursor_ = 0;
    Tokenizer t(utf8);
    t.run([this](Tok tok, std::string_view raw, const std::string& decoded, long long value, size_t) {
        switch (tok) {
        case Tok::Name:
            working_.name = toAnsi(decoded);
            working_.number = 0;
            working_.integer = 0;
            working_.flag = false;
            break;
        case Tok::String:
            working_.text = toAnsi(decoded);
            working_.number = parseFloat(utf8ToUtf16(decoded), u'.');
            items_.push_back(working_);
            break;
        case Tok::Integer:
            working_.text = std::string(raw);
            working_.integer = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
            items_.push_back(working_);
            break;
        case Tok::True:
        case Tok::False:
            working_.text = tok == Tok::True ? "true" : "false";
            working_.flag = tok == Tok::True;
            items_.push_back(working_);
            break;
        case Tok::Null:
            working_.text.clear();
            items_.push_back(working_);
            break;
        default:
            break;  // structure and numbers with a fraction give no item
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
        Tokenizer t(utf8);
        t.run([&](Tok tok, std::string_view raw, const std::string&, long long, size_t start) {
            const bool opens = tok == Tok::BeginObject || tok == Tok::BeginArray;
            const bool closes = tok == Tok::EndObject || tok == Tok::EndArray;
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
            if (tok == Tok::Name) {
                std::string n(raw.substr(1, raw.size() - 2));
                if (depth == 1 && topIsObject) pendingName = n;
                if (inArray && depth == 3 && elementIsObject && element == index && n == key) wantValue = true;
                return;
            }
            const bool isValue = tok != Tok::Name && !closes;
            if (isValue && wantValue) {
                wantValue = false;
                done = true;
                if (opens) {
                    valueStart = start;
                    valueDepth = depth;
                    ++depth;
                } else if (tok == Tok::String) {
                    result = std::string(raw.substr(1, raw.size() - 2));
                } else {
                    result = std::string(raw);
                }
                return;
            }
            if (depth == 0 && opens) topIsObject = tok == Tok::BeginObject;
            if (depth == 1 && topIsObject && isValue && !seenArray && pendingName == arrayName) {
                seenArray = true;  // the first member of that name counts
                inArray = tok == Tok::BeginArray;
            }
            if (inArray && depth == 2 && isValue) {
                ++element;
                elementIsObject = tok == Tok::BeginObject;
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
