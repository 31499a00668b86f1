#pragma once
// An INI text read and changed the way the Windows profile functions do, which
// pavrix.ini files written by earlier versions rely on. Reading: section and key
// names compare without regard to ASCII case; the first section of a name and the
// first "key=value" line of a key in it count; blanks around names and values go; a
// value enclosed in a matching pair of single or double quotes loses them; a value
// ends at its first NUL and keeps at most 2047 bytes. Lines end at CR LF, LF or CR; a
// leading UTF-8 byte-order mark is skipped. Writing changes one key line in place,
// or adds it at the end of its section, or adds the section at the end of the text;
// every other byte stays as it was.
//
// Values are bytes (CP1250 for pavrix.ini); nothing is converted. Any bytes are an
// INI text, so nothing here fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qr {

inline constexpr size_t kProfileValueMax = 2047;

class ProfileIni {
public:
    explicit ProfileIni(std::string text = {}) : text_(std::move(text)) {}
    // The split lines point into the text, so a copy splits its own.
    ProfileIni(const ProfileIni& other) : text_(other.text_) {}
    ProfileIni& operator=(const ProfileIni& other) {
        text_ = other.text_;
        lines_.clear();
        split_ = false;
        return *this;
    }

    // The value of the key, or nullopt when the section or the key line is absent (a
    // line without "=" is no key line). A key present with nothing behind "=" gives "".
    std::optional<std::string> read(std::string_view section, std::string_view key) const;

    // Makes read(section, key) give the value: the key line is rewritten as
    // "<key as spelled in the file>=<value>" unless it already reads so (then it stays
    // byte for byte); a missing key is added after the last non-blank line of its
    // section; a missing section is added at the end. A value that reading would
    // change (blanks at either end, enclosing quotes) is written in double quotes.
    // CR, LF and NUL cannot be stored in a line and are written as blanks, and a value
    // is cut at kProfileValueMax bytes, so for those values read() gives the stored form.
    void write(std::string_view section, std::string_view key, std::string_view value);

    const std::string& text() const noexcept { return text_; }

    // One line of the text as the reading rules see it.
    enum class LineKind { Other, Section, Key };
    struct Line {
        size_t begin = 0;        // first byte of the line
        size_t end = 0;          // one past its last byte, terminator excluded
        size_t next = 0;         // start of the following line
        LineKind kind = LineKind::Other;
        std::string_view name;   // section or key name
        std::string_view value;  // raw value of a key line, blanks trimmed
        bool blank = false;
    };

private:
    const std::vector<Line>& lines() const;

    std::string text_;
    mutable std::vector<Line> lines_;  // the text split, until it changes
    mutable bool split_ = false;
};

}  // namespace qr
