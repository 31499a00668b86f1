#pragma once
// The program's own INI reader and writer (config.ini, language files, style.ini).
// A whole file is held in memory as sections of keys with byte-string values; values
// keep the bytes of the file in whatever code page it uses, nothing is converted.
// Sections and keys are ordered byte-wise and looked up case-sensitively.
#include "foundation/FmException.h"

#include <concepts>
#include <istream>
#include <locale>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

// A section name, key or value with CR or LF: it would split its line in the file,
// dropping what follows to its default and letting text pose as further keys.
class IniLineBreak : public FmException {
public:
    static constexpr int16_t Code = -1192;
    explicit IniLineBreak(const std::string& message) : FmException(Code, message) {}
};

class MyIni {
public:
    using Section = std::map<std::string, std::string>;
    using Sections = std::map<std::string, Section>;

    MyIni() = default;
    // Reads the file when it is the program's own (foundation/OwnEntry.h: never through
    // a link nor from a pipe, a regular file of this user or root); a missing or
    // unreadable one leaves the object empty, with the reason in `why` (empty when
    // missing). save() writes back to this path.
    explicit MyIni(const std::string& path, std::string* why = nullptr);

    // Replaces the whole content by the INI text of the stream. Never fails on
    // content: lines it cannot use are skipped. CR, LF and CR LF all end a line, so
    // nothing read holds a line break. Each line is trimmed of blanks; blanks before
    // "=" end the key and then the value's leading blanks go too ("pass = x" is pass,
    // "x"), while "key= x" keeps " x" as written.
    void load(std::istream& in);
    void loadText(std::string_view text);

    // The stored value, or a copy of the default when the section or key is missing.
    std::string getValue(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
    bool hasValue(const std::string& section, const std::string& key) const;

    // Stores the value formatted as a stream would by default (integers in plain
    // decimal, bool as 1 or 0, text as it is), independent of the process locale.
    // IniLineBreak (nothing stored) when the section, key or value holds CR or LF.
    void setValue(const std::string& section, const std::string& key, const std::string& value);
    void setValue(const std::string& section, const std::string& key, const char* value) {
        setValue(section, key, std::string(value ? value : ""));
    }
    void setValue(const std::string& section, const std::string& key, std::string_view value) {
        setValue(section, key, std::string(value));
    }
    void setValue(const std::string& section, const std::string& key, bool value) {
        setValue(section, key, std::string(value ? "1" : "0"));
    }
    template <typename T>
        requires(std::is_arithmetic_v<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                 !std::same_as<T, signed char> && !std::same_as<T, unsigned char>)
    void setValue(const std::string& section, const std::string& key, T value) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << value;
        setValue(section, key, os.str());
    }

    const Sections& sections() const { return sections_; }
    // Removes a section with all its keys (a missing section is no error).
    void eraseSection(const std::string& section) { sections_.erase(section); }
    void clear() { sections_.clear(); }

    // The whole content as INI text: sections with a non-empty name in byte order,
    // "[name]" LF, then "key=value" LF for each key in byte order.
    std::string toText() const;
    void write(std::ostream& out) const;

    // Writes toText() to the path through a temporary file in the same folder that is
    // synced and renamed into place, so the old file stays whole until the new one is
    // complete. False for an empty path or any failure (the old file is then untouched).
    // An existing file keeps its permission bits.
    bool save() const;

    const std::string& path() const { return path_; }

private:
    Sections sections_;
    std::string path_;
};
