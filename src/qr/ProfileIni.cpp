/*
 * Splits an INI text into lines described by byte offsets and views into text_, answers reads from
 * that split and carries out writes by editing text_ at those offsets. Both read() and write() go
 * through lines(), which splits on first use and keeps the result until a write clears split_.
 * Since the views point into text_, a write must copy what it needs from them before it changes
 * the text. Even a const read may fill the cache, so threads sharing one object need a lock of
 * their own.
 */
#include "qr/ProfileIni.h"

#include <vector>

namespace qr {

namespace {

// The blanks the profile functions trim (CR and LF never stay inside a line).
bool isProfileBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A'; }

// Bytes above 0x7F are left alone whatever the locale, so accented CP1250 letters match only in
// the same case.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isProfileBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isProfileBlank(s.back())) s.remove_suffix(1);
    return s;
}

using Line = ProfileIni::Line;
using LineKind = ProfileIni::LineKind;

// A terminator at the very end of the text starts no further line: "a=1" with CR LF is one line.
// Each pass moves pos past at least one byte, so the loop ends.
void splitLines(std::string_view text, std::vector<Line>& lines) {
    lines.clear();
    size_t pos = 0;
    // Starting behind the mark keeps it out of the first line, so rewriting that line does not
    // remove it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        line.end = end;
        size_t next = end;
        if (next < text.size()) next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        line.next = next;
        std::string_view content = trimmed(text.substr(pos, end - pos));
        line.blank = content.empty();
        // Without a closing bracket the line is no header, and "[a=1" becomes a key line named
        // "[a".
        if (!content.empty() && content.front() == '[' && content.find(']') != std::string_view::npos) {
            line.kind = LineKind::Section;
            // The last bracket closes the name, so "[a]b] x" gives "a]b" and the rest is ignored.
            size_t close = content.rfind(']');
            line.name = content.substr(1, close - 1);
        } else if (size_t eq = content.find('='); eq != std::string_view::npos) {
            // The first "=" divides the line: "a=b=c" has the name "a" and the value "b=c".
            line.kind = LineKind::Key;
            line.name = trimmed(content.substr(0, eq));
            line.value = trimmed(content.substr(eq + 1));
        }
        lines.push_back(line);
        pos = next;
    }
}

// The value as the profile functions hand it out.
std::string profileValue(std::string_view raw) {
    if (size_t nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    // Needing two bytes stops a lone quote from counting as both ends. One pair at most is
    // removed, and this comes before the length limit so that the quotes do not count towards it.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    if (raw.size() > kProfileValueMax) raw = raw.substr(0, kProfileValueMax);
    return std::string(raw);
}

// Index of the section's header line, or -1.
long findSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == LineKind::Section && sameName(lines[i].name, section)) return static_cast<long>(i);
    return -1;
}

// Index of the key line inside the section starting after `header`, or -1.
long findKey(const std::vector<Line>& lines, size_t header, std::string_view key) {
    // Stops at the next header, so a later section of the same name is not searched.
    for (size_t i = header + 1; i < lines.size() && lines[i].kind != LineKind::Section; ++i)
        if (lines[i].kind == LineKind::Key && sameName(lines[i].name, key)) return static_cast<long>(i);
    return -1;
}

// The form of the value that reads back as the value itself.
std::string storedForm(std::string_view value) {
    // Cut before quoting: a value of 2047 bytes may take 2049 in the file and still reads back
    // whole.
    std::string v(value.substr(0, kProfileValueMax));
    // This must precede the quote test: "a" followed by LF becomes "a" and a blank, which then
    // needs quotes to survive trimming.
    for (char& c : v)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    bool quote = !v.empty() && (isProfileBlank(v.front()) || isProfileBlank(v.back()) ||
                                (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()));
    return quote ? "\"" + v + "\"" : v;
}

}  // namespace

const std::vector<Line>& ProfileIni::lines() const {
    if (!split_) {
        splitLines(text_, lines_);
        split_ = true;
    }
    return lines_;
}

std::optional<std::string> ProfileIni::read(std::string_view section, std::string_view key) const {
    const std::vector<Line>& lines = this->lines();
    long header = findSection(lines, section);
    if (header < 0) return std::nullopt;
    long k = findKey(lines, static_cast<size_t>(header), key);
    if (k < 0) return std::nullopt;
    return profileValue(lines[static_cast<size_t>(k)].value);
}

void ProfileIni::write(std::string_view section, std::string_view key, std::string_view value) {
    const std::string stored = storedForm(value);
    const std::vector<Line>& lines = this->lines();
    std::string eol = "\r\n";
    // New lines take the terminator of the first line; CR LF serves for an empty text or a single
    // unterminated line.
    if (!lines.empty() && lines.front().end < text_.size())
        eol = text_.substr(lines.front().end, lines.front().next - lines.front().end);

    long header = findSection(lines, section);
    if (header < 0) {
        // Without this, the new header would be glued to an unterminated last line.
        if (!text_.empty() && text_.back() != '\n' && text_.back() != '\r') text_ += eol;
        text_ += "[" + std::string(section) + "]" + eol + std::string(key) + "=" + stored + eol;
        split_ = false;
        return;
    }
    long k = findKey(lines, static_cast<size_t>(header), key);
    if (k >= 0) {
        const Line& line = lines[static_cast<size_t>(k)];
        // Compares what a reader would get, so a line holding "5" in quotes is left alone when 5
        // is written.
        if (profileValue(line.value) == profileValue(stored)) return;
        // Copied before text_ changes, because line.name points into it. Indentation and blanks
        // around "=" are lost: "  Key = 1" becomes "Key=2".
        std::string replacement = std::string(line.name) + "=" + stored;
        split_ = false;
        text_.replace(line.begin, line.end - line.begin, replacement);
        return;
    }
    // After the section's last non-blank line (its header at least).
    size_t last = static_cast<size_t>(header);
    // Blank lines that separate this section from the next stay behind the new key.
    for (size_t i = last + 1; i < lines.size() && lines[i].kind != LineKind::Section; ++i)
        if (!lines[i].blank) last = i;
    const Line& after = lines[last];
    std::string insert = std::string(key) + "=" + stored + eol;
    // The two offsets are equal only at the end of the text, where the new key must first end the
    // line before it.
    if (after.next == after.end) insert = eol + insert;  // the last line had no terminator
    size_t at = after.next;
    split_ = false;
    text_.insert(at, insert);
}

}  // namespace qr
