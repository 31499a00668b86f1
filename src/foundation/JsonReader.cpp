#include "foundation/JsonReader.h"

#include <charconv>
#include <system_error>

namespace {

// A strict RFC 8259 tokenizer over UTF-16 text, iterative so that deep nesting
// cannot exhaust the stack. Raw control characters inside strings are tolerated:
// devices have been seen to send them, and nothing is ambiguous about them.
class Flattener {
public:
    Flattener(const std::u16string& text, std::u16string& currentKey,
              std::vector<std::pair<std::u16string, std::u16string>>& pairs)
        : s_(text), key_(currentKey), pairs_(pairs) {}

    void run() {
        enum class Expect { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd, Done };
        std::vector<char> stack;  // 'o' object, 'a' array
        Expect e = Expect::Value;
        auto afterValue = [&] { e = stack.empty() ? Expect::Done : Expect::CommaOrEnd; };

        skipWhite();
        if (i_ == s_.size()) return;  // empty or blank text: no pairs
        for (;;) {
            skipWhite();
            if (i_ == s_.size()) {
                if (e == Expect::Done) return;
                fail("unexpected end of text");
            }
            if (e == Expect::Done) fail("unexpected text after the end of the document");
            char16_t c = s_[i_];
            switch (e) {
            case Expect::KeyOrEnd:
                if (c == u'}') {
                    ++i_;
                    stack.pop_back();
                    afterValue();
                    break;
                }
                [[fallthrough]];
            case Expect::Key:
                if (c != u'"') fail("property name expected");
                key_ = readString();
                e = Expect::Colon;
                break;
            case Expect::Colon:
                if (c != u':') fail("':' expected");
                ++i_;
                e = Expect::Value;
                break;
            case Expect::CommaOrEnd: {
                char top = stack.back();
                if (c == u',') {
                    ++i_;
                    e = top == 'o' ? Expect::Key : Expect::Value;
                } else if (c == (top == 'o' ? u'}' : u']')) {
                    ++i_;
                    stack.pop_back();
                    afterValue();
                } else {
                    fail(top == 'o' ? "',' or '}' expected" : "',' or ']' expected");
                }
                break;
            }
            case Expect::ValueOrEnd:
                if (c == u']') {
                    ++i_;
                    stack.pop_back();
                    afterValue();
                    break;
                }
                [[fallthrough]];
            case Expect::Value:
                if (c == u'{') {
                    ++i_;
                    stack.push_back('o');
                    e = Expect::KeyOrEnd;
                } else if (c == u'[') {
                    ++i_;
                    stack.push_back('a');
                    e = Expect::ValueOrEnd;
                } else {
                    readScalar(c);
                    afterValue();
                }
                break;
            case Expect::Done:
                break;
            }
        }
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw JsonError("Invalid JSON at position " + std::to_string(i_) + ": " + what);
    }

    void skipWhite() {
        while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t' || s_[i_] == u'\n' || s_[i_] == u'\r')) ++i_;
    }

    bool literal(const char16_t* word, size_t len) {
        if (s_.compare(i_, len, word) != 0) return false;
        i_ += len;
        return true;
    }

    void readScalar(char16_t c) {
        if (c == u'"') {
            std::u16string v = readString();
            pairs_.emplace_back(key_, std::move(v));
        } else if (c == u't' && literal(u"true", 4)) {
            pairs_.emplace_back(key_, u"true");
        } else if (c == u'f' && literal(u"false", 5)) {
            pairs_.emplace_back(key_, u"false");
        } else if (c == u'n' && literal(u"null", 4)) {
            pairs_.emplace_back(key_, std::u16string());
        } else if (c == u'-' || (c >= u'0' && c <= u'9')) {
            std::u16string v = readNumber();
            pairs_.emplace_back(key_, std::move(v));
        } else {
            fail("value expected");
        }
    }

    static int hexDigit(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    std::u16string readString() {
        ++i_;  // opening quote
        std::u16string out;
        for (;;) {
            if (i_ >= s_.size()) fail("unterminated string");
            char16_t c = s_[i_++];
            if (c == u'"') return out;
            if (c != u'\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) fail("unterminated string");
            char16_t esc = s_[i_++];
            switch (esc) {
            case u'"': out.push_back(u'"'); break;
            case u'\\': out.push_back(u'\\'); break;
            case u'/': out.push_back(u'/'); break;
            case u'b': out.push_back(u'\b'); break;
            case u'f': out.push_back(u'\f'); break;
            case u'n': out.push_back(u'\n'); break;
            case u'r': out.push_back(u'\r'); break;
            case u't': out.push_back(u'\t'); break;
            case u'u': {
                unsigned v = 0;
                for (int k = 0; k < 4; ++k) {
                    int d = i_ < s_.size() ? hexDigit(s_[i_]) : -1;
                    if (d < 0) fail("four hex digits expected after \\u");
                    v = v * 16 + static_cast<unsigned>(d);
                    ++i_;
                }
                out.push_back(static_cast<char16_t>(v));
                break;
            }
            default:
                --i_;
                fail("invalid escape sequence");
            }
        }
    }

    std::u16string readNumber() {
        size_t start = i_;
        std::string ascii;
        auto digits = [&] {
            size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') ascii.push_back(static_cast<char>(s_[i_++]));
            return i_ - from;
        };
        bool whole = true;
        if (s_[i_] == u'-') {
            ascii.push_back('-');
            ++i_;
        }
        if (i_ < s_.size() && s_[i_] == u'0') {
            ascii.push_back('0');
            ++i_;
        } else if (digits() == 0) {
            fail("digit expected");
        }
        if (i_ < s_.size() && s_[i_] == u'.') {
            whole = false;
            ascii.push_back('.');
            ++i_;
            if (digits() == 0) fail("digit expected after the decimal point");
        }
        if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
            whole = false;
            ascii.push_back('e');
            ++i_;
            if (i_ < s_.size() && (s_[i_] == u'+' || s_[i_] == u'-')) ascii.push_back(static_cast<char>(s_[i_++]));
            if (digits() == 0) fail("digit expected in the exponent");
        }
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
        if (r.ec != std::errc() || r.ptr != e) {
            i_ = start;
            fail("number out of range");
        }
        auto w = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 3);
        return std::u16string(buf, w.ptr);
    }

    const std::u16string& s_;
    std::u16string& key_;
    std::vector<std::pair<std::u16string, std::u16string>>& pairs_;
    size_t i_ = 0;
};

}  // namespace

JsonReader::JsonReader(std::u16string text) : text_(std::move(text)) {}

int JsonReader::parse() {
    pairs_.clear();
    cursor_ = 0;
    currentKey_.clear();
    Flattener(text_, currentKey_, pairs_).run();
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
