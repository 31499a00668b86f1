#include "model/registration/UnansweredSendings.h"

#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace orvik::zk7300::bll {

namespace {

constexpr std::string_view kOldMagic = "EKASA-SENDINGS 1";
constexpr std::string_view kHead = "EKASA-SENDINGS 2 ";
constexpr std::size_t kCheckDigits = 16;
constexpr std::string_view kLostLines = "(lines were lost here)\n";

[[noreturn]] void damaged() { throw FmException(kDamagedSendingsFile, "Offline sendings file is damaged"); }

void logLine(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

// The file's bytes; false (errno set, `why` the reason) when it cannot be opened or
// read, or is not the program's own (a link, another account's file).
bool readWhole(const std::filesystem::path& path, std::string& bytes, std::string& why) {
    const int fd = openOwnFile(path.string(), O_RDONLY, 0, &why);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            why = path.string() + ": " + std::strerror(saved);
            ::close(fd);
            errno = saved;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// FNV-1a over the line before its check, in 16 hexadecimal digits.
std::string checkOf(std::string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[kCheckDigits + 1];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::string withCheck(const std::string& text) { return text + ' ' + checkOf(text) + '\n'; }

// The text before a line's check when the check is right; nothing otherwise.
std::optional<std::string_view> checked(std::string_view line) {
    if (line.size() < kCheckDigits + 1 || line[line.size() - kCheckDigits - 1] != ' ') return std::nullopt;
    const std::string_view text = line.substr(0, line.size() - kCheckDigits - 1);
    if (line.substr(text.size() + 1) != checkOf(text)) return std::nullopt;
    return text;
}

bool parseNumber(std::string_view text, int32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// "<count> <name>": a positive count and a name the file can hold.
bool parseCountLine(std::string_view line, int32_t& count, std::string& name) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !parseNumber(line.substr(0, space), count) || count <= 0) return false;
    name = std::string(line.substr(space + 1));
    return isKeepableRecordName(name);
}

// The lines of the bytes, each without its LF; a last piece without one (cut short)
// is a line too.
std::vector<std::string_view> linesOf(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t eol = bytes.find('\n');
        lines.push_back(bytes.substr(0, eol));
        if (eol == std::string_view::npos) break;
        bytes.remove_prefix(eol + 1);
    }
    return lines;
}

void addDamaged(SendingsFile& file, std::string_view line, std::size_t number) {
    file.damaged.emplace_back(line);
    file.damagedAt.push_back(number);
}

int32_t highestCount(const SendingCounts& counts) {
    int32_t highest = 0;
    for (const auto& [name, count] : counts) highest = std::max(highest, count);
    return highest;
}

// The earlier form: its whole lines before the first damage, less those whose names
// the damaged rest holds; the mark known only when nothing is damaged.
SendingsFile decodeOldForm(const std::vector<std::string_view>& lines, bool cutAtEnd) {
    SendingsFile out;
    std::size_t first = 1;
    std::vector<std::pair<std::string, std::string_view>> good;  // name, line
    for (; first < lines.size(); ++first) {
        int32_t count = 0;
        std::string name;
        const bool cut = cutAtEnd && first + 1 == lines.size();
        if (cut || !parseCountLine(lines[first], count, name) || out.counts.count(name)) break;
        out.counts.emplace(name, count);
        good.emplace_back(name, lines[first]);
    }
    if (first == lines.size()) {
        out.mark = highestCount(out.counts);
        return out;
    }
    std::string rest;
    for (std::size_t i = first; i < lines.size(); ++i) rest.append(lines[i]).push_back('\n');
    for (std::size_t i = 0; i < good.size(); ++i) {
        if (rest.find(good[i].first) == std::string::npos) continue;
        out.counts.erase(good[i].first);
        addDamaged(out, good[i].second, i + 2);
    }
    for (std::size_t i = first; i < lines.size(); ++i) addDamaged(out, lines[i], i + 1);
    return out;
}

}  // namespace

const char* const UnansweredSendings::kFileName = "offlineSendings.dat";

bool isKeepableRecordName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c >= 0x7F) return false;
    return true;
}

SendingsFile decodeSendingsFile(std::string_view bytes) {
    const std::vector<std::string_view> lines = linesOf(bytes);
    const bool cutAtEnd = !bytes.empty() && bytes.back() != '\n';
    SendingsFile out;
    if (lines.empty()) {
        // Nothing at all: not even the mark is known.
        addDamaged(out, std::string_view(), 1);
        return out;
    }
    if (lines[0] == kOldMagic && !(cutAtEnd && lines.size() == 1)) return decodeOldForm(lines, cutAtEnd);
    // The first line: the mark and the count of lines after it, with its check; or
    // the mark alone as a person set it.
    const std::string_view head = lines[0];
    const std::optional<std::string_view> text = checked(head);
    int32_t mark = 0, total = 0;
    std::optional<int32_t> lineCount;
    bool headRead = false;
    if (text && text->substr(0, kHead.size()) == kHead) {
        const std::string_view fields = text->substr(kHead.size());
        const std::size_t space = fields.find(' ');
        if (space != std::string_view::npos && parseNumber(fields.substr(space + 1), total)) {
            const std::string_view markText = fields.substr(0, space);
            if (markText == "-" || parseNumber(markText, mark)) {
                headRead = true;
                lineCount = total;
                if (markText != "-") out.mark = mark;
            }
        }
    } else if (head.substr(0, kHead.size()) == kHead && parseNumber(head.substr(kHead.size()), mark)) {
        // A person's mark counts no lines: any record without a good line may have lost
        // its line, so it counts on past the mark.
        headRead = true;
        out.mark = mark;
        out.linesLost = true;
    }
    if (!headRead) addDamaged(out, head, 1);
    if (lineCount && static_cast<std::size_t>(*lineCount) != lines.size() - 1) out.linesLost = true;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::optional<std::string_view> body = checked(lines[i]);
        int32_t count = 0;
        std::string name;
        if (!body || !parseCountLine(*body, count, name)) {
            addDamaged(out, lines[i], i + 1);
            continue;
        }
        auto [at, fresh] = out.counts.emplace(name, count);
        if (!fresh) at->second = std::max(at->second, count);
    }
    if (out.mark) out.mark = std::max(*out.mark, highestCount(out.counts));
    return out;
}

std::string encodeSendingsFile(const SendingsFile& file) {
    const std::optional<int32_t> mark =
        file.mark ? std::optional<int32_t>(std::max(*file.mark, highestCount(file.counts))) : std::nullopt;
    const std::size_t lines = file.counts.size() + file.damaged.size() + (file.linesLost && file.damaged.empty());
    std::string out =
        withCheck(std::string(kHead) + (mark ? std::to_string(*mark) : std::string("-")) + ' ' + std::to_string(lines));
    for (const auto& [name, count] : file.counts) out += withCheck(std::to_string(count) + ' ' + name);
    for (const auto& line : file.damaged) out.append(line).push_back('\n');
    // Lines lost without a trace: a line that stands for them keeps the file from
    // vouching for records it no longer holds.
    if (file.linesLost && file.damaged.empty()) out += kLostLines;
    return out;
}

std::string encodeSendingCounts(const SendingCounts& counts) {
    SendingsFile file;
    file.counts = counts;
    file.mark = highestCount(counts);
    return encodeSendingsFile(file);
}

SendingCounts decodeSendingCounts(std::string_view bytes) {
    SendingsFile file = decodeSendingsFile(bytes);
    if (!file.whole()) damaged();
    return std::move(file.counts);
}

std::optional<SendingsFile> UnansweredSendings::read() const {
    std::string bytes, why;
    if (!readWhole(file_, bytes, why)) {
        if (errno == ENOENT) {
            SendingsFile none;
            none.mark = 0;
            return none;
        }
        logLine(kDamagedSendingsFile, "Offline sendings file cannot be read: " + why);
        return std::nullopt;
    }
    return decodeSendingsFile(bytes);
}

std::string UnansweredSendings::damageText(const SendingsFile& contents, const std::string& asked) const {
    // Every waiting record without a good line is named, not only the one asked about.
    std::vector<std::string> names;
    if (waiting_) {
        try {
            for (const auto& name : waiting_())
                if (!contents.counts.count(name) && std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
        } catch (const std::exception& e) {
            logLine(kDamagedSendingsFile, std::string("The offline records waiting could not be listed: ") + e.what());
        }
    }
    if (std::find(names.begin(), names.end(), asked) == names.end()) names.insert(names.begin(), asked);
    std::string where;
    for (std::size_t i = 0; i < contents.damagedAt.size(); ++i)
        where += (i == 0 ? "" : ", ") + std::to_string(contents.damagedAt[i]);
    std::string records;
    for (std::size_t i = 0; i < names.size(); ++i) records += (i == 0 ? "" : ", ") + names[i];
    std::string what;
    if (!where.empty()) what = " is damaged on line" + std::string(contents.damagedAt.size() > 1 ? "s " : " ") + where;
    if (contents.linesLost) what += std::string(what.empty() ? "" : " and") + " has lost lines";
    if (what.empty()) what = " does not know its highest count";
    std::string text = "The offline sendings file " + file_.string() + what +
                       "; it cannot vouch for offline record" + (names.size() > 1 ? "s " : " ") + records;
    if (contents.mark)
        return text + ": each counts on past the highest count the file kept (" + std::to_string(*contents.mark) +
               "), so that no count goes to the service twice. The damaged lines stay as they are";
    return text + ", which may have a SendingCount there and " + (names.size() > 1 ? "are" : "is") +
           " not sent, so that no count goes to the service twice. Set the file's first line to "
           "\"EKASA-SENDINGS 2 <n>\", n at least the highest SendingCount any of them may have been sent with "
           "(when not known, a number well past it, such as 100); never remove the file";
}

int32_t UnansweredSendings::count(const std::string& name) const {
    const std::optional<SendingsFile> contents = read();
    if (!contents)
        throw std::runtime_error("The offline sendings file " + file_.string() +
                                 " cannot be read; offline record " + name +
                                 " is not sent, so that no SendingCount goes to the service twice");
    // A good line vouches for its record; a whole file for the records it does not hold.
    if (const auto it = contents->counts.find(name); it != contents->counts.end()) return it->second;
    if (contents->whole()) return 0;
    const std::string text = damageText(*contents, name);
    logLine(kDamagedSendingsFile, text);
    if (contents->mark) return *contents->mark;
    throw std::runtime_error(text);
}

bool UnansweredSendings::keep(const std::string& name, int32_t count) const {
    if (!isKeepableRecordName(name)) {
        logLine(kDamagedSendingsFile, "The sending count of offline record " + name + " cannot be kept in a file");
        return false;
    }
    std::optional<SendingsFile> read = this->read();
    if (!read) return false;  // not written over: it may hold other records' counts
    SendingCounts& counts = read->counts;
    const auto it = counts.find(name);
    if (count > 0) {
        if (it != counts.end() && it->second == count) return true;
        counts[name] = count;
    } else {
        if (it == counts.end()) return true;
        counts.erase(it);
    }
    // The damaged lines are kept as they were (they may hold counts of other records),
    // and the mark never falls: it stays above every count the file held.
    if (writeFileAtomic(file_.string(), encodeSendingsFile(*read))) return true;
    logLine(kDamagedSendingsFile, "The sending count of offline record " + name + " could not be kept in " +
                                      file_.string() + ": " + std::strerror(errno));
    return false;
}

}  // namespace orvik::zk7300::bll
