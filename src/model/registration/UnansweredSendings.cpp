#include "model/registration/UnansweredSendings.h"

#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace orvik::zk7300::bll {

namespace {

constexpr std::string_view kMagic = "EKASA-SENDINGS 1\n";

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

}  // namespace

const char* const UnansweredSendings::kFileName = "offlineSendings.dat";

bool isKeepableRecordName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c >= 0x7F) return false;
    return true;
}

std::string encodeSendingCounts(const SendingCounts& counts) {
    std::string out(kMagic);
    for (const auto& [name, count] : counts) out += std::to_string(count) + ' ' + name + '\n';
    return out;
}

SendingCounts decodeSendingCounts(std::string_view bytes, SendingCounts* complete, std::size_t* damageAt) {
    SendingCounts out;
    const std::size_t size = bytes.size();
    // The start of the line being read: where the damaged rest begins if it is.
    std::size_t lineStart = 0;
    try {
        if (bytes.substr(0, kMagic.size()) != kMagic) damaged();
        bytes.remove_prefix(kMagic.size());
        lineStart = kMagic.size();
        while (!bytes.empty()) {
            const std::size_t eol = bytes.find('\n');
            if (eol == std::string_view::npos) damaged();
            const std::string_view line = bytes.substr(0, eol);
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos || space == 0) damaged();
            int32_t count = 0;
            const auto [end, error] = std::from_chars(line.data(), line.data() + space, count);
            if (error != std::errc() || end != line.data() + space || count <= 0) damaged();
            const std::string_view name = line.substr(space + 1);
            if (!isKeepableRecordName(name) || out.count(std::string(name))) damaged();
            out.emplace(std::string(name), count);
            bytes.remove_prefix(eol + 1);
            lineStart += eol + 1;
        }
    } catch (const FmException&) {
        if (complete) *complete = out;
        if (damageAt) *damageAt = lineStart;
        throw;
    }
    if (complete) *complete = out;
    if (damageAt) *damageAt = size;
    return out;
}

std::optional<UnansweredSendings::Contents> UnansweredSendings::read() const {
    std::string bytes, why;
    if (!readWhole(file_, bytes, why)) {
        if (errno == ENOENT) return Contents{};
        logLine(kDamagedSendingsFile, "Offline sendings file cannot be read: " + why);
        return std::nullopt;
    }
    Contents contents;
    std::size_t damageAt = bytes.size();
    try {
        decodeSendingCounts(bytes, &contents.counts, &damageAt);
    } catch (const FmException&) {
        contents.damaged = true;
        contents.rest = bytes.substr(damageAt);
        contents.damagedLine = 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + damageAt, '\n'));
    }
    return contents;
}

int32_t UnansweredSendings::count(const std::string& name) const {
    const std::optional<Contents> contents = read();
    if (!contents)
        throw std::runtime_error("The offline sendings file " + file_.string() +
                                 " cannot be read; offline record " + name +
                                 " is not sent, so that no SendingCount goes to the service twice");
    const auto it = contents->counts.find(name);
    // A whole line before the damage, its name nowhere in the damaged rest: vouched for.
    if (contents->damaged && (it == contents->counts.end() || contents->rest.find(name) != std::string::npos)) {
        const std::string text = "The offline sendings file " + file_.string() + " is damaged from line " +
                                 std::to_string(contents->damagedLine) + "; offline record " + name +
                                 " may have its SendingCount there and is not sent, so that no count goes to the "
                                 "service twice. Mend that line (a count may only be raised) or remove it once "
                                 "the record's sendings are known";
        logLine(kDamagedSendingsFile, text);
        throw std::runtime_error(text);
    }
    return it == contents->counts.end() ? 0 : it->second;
}

bool UnansweredSendings::keep(const std::string& name, int32_t count) const {
    if (!isKeepableRecordName(name)) {
        logLine(kDamagedSendingsFile, "The sending count of offline record " + name + " cannot be kept in a file");
        return false;
    }
    std::optional<Contents> read = this->read();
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
    // A damaged rest is kept as it was: it may hold counts of other records. A file
    // damaged with nothing after the damage (empty, say) stays damaged by an empty line.
    const std::string rest = read->damaged && read->rest.empty() ? std::string("\n") : read->rest;
    if (writeFileAtomic(file_.string(), encodeSendingCounts(counts) + rest)) return true;
    logLine(kDamagedSendingsFile, "The sending count of offline record " + name + " could not be kept in " +
                                      file_.string() + ": " + std::strerror(errno));
    return false;
}

}  // namespace orvik::zk7300::bll
