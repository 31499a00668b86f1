#pragma once
// The one JSON tokenizer of the system: a strict RFC 8259 grammar check over UTF-8
// (char) or UTF-16 (char16_t) text that hands every token to a sink in document
// order, with its raw text, its decoded content (names and strings) and its offset.
// It is iterative (an explicit stack), so deep nesting cannot exhaust the stack, and
// it gives numbers only as their raw text: what a token means is the reader's
// (JsonReader's flattened pairs, the QR module's items). The two points on which
// the readers' inputs differ are rules; a malformed text raises the reader's own
// JsonError.
#include "foundation/JsonReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace jsontext {

enum class Token { BeginObject, EndObject, BeginArray, EndArray, Name, String, Number, True, False, Null };

struct Rules {
    // Raw control characters inside strings are taken as they stand (devices have
    // been seen to send them, and nothing is ambiguous about them); else an error.
    bool rawControlCharacters = false;
    // A \u escape of a surrogate must be half of a pair, decoded as one character;
    // else every \u escape is one UTF-16 unit as written.
    bool pairedSurrogates = true;
};

// The error of a fault: what is wrong and the offset (in code units) where.
using Describe = JsonError (*)(const char* what, std::size_t offset);

template <class Char>
class Tokenizer {
public:
    using View = std::basic_string_view<Char>;
    using Text = std::basic_string<Char>;

    Tokenizer(View text, Rules rules, Describe describe) : s_(text), rules_(rules), describe_(describe) {}

    // sink(Token, View raw, Text&& decoded, std::size_t offset). An empty or blank text
    // gives no token. Throws the described JsonError at the first fault (the tokens
    // before it have gone to the sink).
    template <class Sink>
    void run(Sink&& sink) {
        enum class Expect { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd, Done };
        std::vector<char> stack;  // 'o' object, 'a' array
        Expect e = Expect::Value;
        auto afterValue = [&] { e = stack.empty() ? Expect::Done : Expect::CommaOrEnd; };
        auto close = [&](std::size_t start) {
            const char top = stack.back();
            ++i_;
            stack.pop_back();
            sink(top == 'o' ? Token::EndObject : Token::EndArray, s_.substr(start, 1), Text(), start);
            afterValue();
        };
        auto open = [&](std::size_t start, char kind) {
            ++i_;
            stack.push_back(kind);
            sink(kind == 'o' ? Token::BeginObject : Token::BeginArray, s_.substr(start, 1), Text(), start);
            e = kind == 'o' ? Expect::KeyOrEnd : Expect::ValueOrEnd;
        };

        skipWhite();
        if (i_ == s_.size()) return;
        for (;;) {
            skipWhite();
            if (i_ == s_.size()) {
                if (e == Expect::Done) return;
                fail("unexpected end of text");
            }
            if (e == Expect::Done) fail("unexpected text after the end of the document");
            const Char c = s_[i_];
            const std::size_t start = i_;
            switch (e) {
            case Expect::KeyOrEnd:
                if (c == Char('}')) {
                    close(start);
                    break;
                }
                [[fallthrough]];
            case Expect::Key: {
                if (c != Char('"')) fail("member name expected");
                Text name = readString();
                sink(Token::Name, s_.substr(start, i_ - start), std::move(name), start);
                e = Expect::Colon;
                break;
            }
            case Expect::Colon:
                if (c != Char(':')) fail("':' expected");
                ++i_;
                e = Expect::Value;
                break;
            case Expect::CommaOrEnd: {
                const char top = stack.back();
                if (c == Char(',')) {
                    ++i_;
                    e = top == 'o' ? Expect::Key : Expect::Value;
                } else if (c == Char(top == 'o' ? '}' : ']')) {
                    close(start);
                } else {
                    fail(top == 'o' ? "',' or '}' expected" : "',' or ']' expected");
                }
                break;
            }
            case Expect::ValueOrEnd:
                if (c == Char(']')) {
                    close(start);
                    break;
                }
                [[fallthrough]];
            case Expect::Value:
                if (c == Char('{')) {
                    open(start, 'o');
                } else if (c == Char('[')) {
                    open(start, 'a');
                } else {
                    scalar(c, start, sink);
                    afterValue();
                }
                break;
            case Expect::Done:
                break;
            }
        }
    }

private:
    [[noreturn]] void fail(const char* what) const { throw describe_(what, i_); }

    void skipWhite() {
        while (i_ < s_.size() && (s_[i_] == Char(' ') || s_[i_] == Char('\t') || s_[i_] == Char('\n') ||
                                  s_[i_] == Char('\r')))
            ++i_;
    }

    bool literal(std::string_view word) {
        if (s_.size() - i_ < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (s_[i_ + k] != Char(word[k])) return false;
        i_ += word.size();
        return true;
    }

    template <class Sink>
    void scalar(Char c, std::size_t start, Sink& sink) {
        if (c == Char('"')) {
            Text v = readString();
            sink(Token::String, s_.substr(start, i_ - start), std::move(v), start);
        } else if (c == Char('-') || (c >= Char('0') && c <= Char('9'))) {
            readNumber();
            sink(Token::Number, s_.substr(start, i_ - start), Text(), start);
        } else if (literal("true")) {
            sink(Token::True, s_.substr(start, 4), Text(), start);
        } else if (literal("false")) {
            sink(Token::False, s_.substr(start, 5), Text(), start);
        } else if (literal("null")) {
            sink(Token::Null, s_.substr(start, 4), Text(), start);
        } else {
            fail("value expected");
        }
    }

    bool digitAt(std::size_t k) const { return k < s_.size() && s_[k] >= Char('0') && s_[k] <= Char('9'); }

    // The number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    void readNumber() {
        if (s_[i_] == Char('-')) ++i_;
        if (!digitAt(i_)) fail("digit expected");
        if (s_[i_] == Char('0'))
            ++i_;
        else
            while (digitAt(i_)) ++i_;
        if (i_ < s_.size() && s_[i_] == Char('.')) {
            ++i_;
            if (!digitAt(i_)) fail("digit expected after the decimal point");
            while (digitAt(i_)) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == Char('e') || s_[i_] == Char('E'))) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == Char('+') || s_[i_] == Char('-'))) ++i_;
            if (!digitAt(i_)) fail("digit expected in the exponent");
            while (digitAt(i_)) ++i_;
        }
    }

    uint32_t hex4() {
        if (s_.size() - i_ < 4) fail("four hex digits expected after \\u");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const Char h = s_[i_++];
            v <<= 4;
            if (h >= Char('0') && h <= Char('9'))
                v |= static_cast<uint32_t>(h - Char('0'));
            else if (h >= Char('a') && h <= Char('f'))
                v |= static_cast<uint32_t>(h - Char('a') + 10);
            else if (h >= Char('A') && h <= Char('F'))
                v |= static_cast<uint32_t>(h - Char('A') + 10);
            else
                fail("four hex digits expected after \\u");
        }
        return v;
    }

    static void append(Text& out, uint32_t cp) {
        if constexpr (std::is_same_v<Char, char16_t>) {
            if (cp < 0x10000) {
                out.push_back(static_cast<char16_t>(cp));
            } else {
                out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            }
        } else if (cp < 0x80) {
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

    // At the opening quote; the decoded content.
    Text readString() {
        ++i_;
        Text out;
        for (;;) {
            if (i_ >= s_.size()) fail("unterminated string");
            const Char c = s_[i_++];
            if (c == Char('"')) return out;
            if (!rules_.rawControlCharacters && static_cast<std::make_unsigned_t<Char>>(c) < 0x20)
                fail("control character in string");
            if (c != Char('\\')) {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) fail("unterminated string");
            const Char x = s_[i_++];
            switch (x) {
            case Char('"'): out.push_back(Char('"')); break;
            case Char('\\'): out.push_back(Char('\\')); break;
            case Char('/'): out.push_back(Char('/')); break;
            case Char('b'): out.push_back(Char('\b')); break;
            case Char('f'): out.push_back(Char('\f')); break;
            case Char('n'): out.push_back(Char('\n')); break;
            case Char('r'): out.push_back(Char('\r')); break;
            case Char('t'): out.push_back(Char('\t')); break;
            case Char('u'): {
                uint32_t cp = hex4();
                if (rules_.pairedSurrogates) {
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (s_.size() - i_ < 2 || s_[i_] != Char('\\') || s_[i_ + 1] != Char('u')) fail("lone surrogate");
                        i_ += 2;
                        const uint32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("lone surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        fail("lone surrogate");
                    }
                }
                append(out, cp);
                break;
            }
            default:
                --i_;
                fail("invalid escape sequence");
            }
        }
    }

    View s_;
    Rules rules_;
    Describe describe_;
    std::size_t i_ = 0;
};

}  // namespace jsontext
