#include "model/registration/UnansweredSendings.h"

#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"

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

SendingCounts decodeSendingCounts(std::string_view bytes, SendingCounts* complete) {
    SendingCounts out;
    try {
        if (bytes.substr(0, kMagic.size()) != kMagic) damaged();
        bytes.remove_prefix(kMagic.size());
        while (!bytes.empty()) {
            const std::size_t eol = bytes.find('\n');
            if (eol == std::string_view::npos) damaged();
            const std::string_view line = bytes.substr(0, eol);
            bytes.remove_prefix(eol + 1);
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos || space == 0) damaged();
            int32_t count = 0;
            const auto [end, error] = std::from_chars(line.data(), line.data() + space, count);
            if (error != std::errc() || end != line.data() + space || count <= 0) damaged();
            const std::string_view name = line.substr(space + 1);
            if (!isKeepableRecordName(name) || out.count(std::string(name))) damaged();
            out.emplace(std::string(name), count);
        }
    } catch (const FmException&) {
        if (complete) *complete = out;
        throw;
    }
    if (complete) *complete = out;
    return out;
}

std::optional<SendingCounts> UnansweredSendings::read() const {
    std::string bytes, why;
    if (!readWhole(file_, bytes, why)) {
        if (errno == ENOENT) return SendingCounts{};
        logLine(kDamagedSendingsFile, "Offline sendings file cannot be read: " + why);
        return std::nullopt;
    }
    SendingCounts counts;
    try {
        decodeSendingCounts(bytes, &counts);
    } catch (const FmException& e) {
        logLine(e.code(), std::string(e.what()) + ": " + file_.string());
    }
    return counts;
}

int32_t UnansweredSendings::count(const std::string& name) const {
    const std::optional<SendingCounts> counts = read();
    if (!counts)
        throw std::runtime_error("The offline sendings file " + file_.string() +
                                 " cannot be read; offline record " + name +
                                 " is not sent, so that no SendingCount goes to the service twice");
    const auto it = counts->find(name);
    return it == counts->end() ? 0 : it->second;
}

bool UnansweredSendings::keep(const std::string& name, int32_t count) const {
    if (!isKeepableRecordName(name)) {
        logLine(kDamagedSendingsFile, "The sending count of offline record " + name + " cannot be kept in a file");
        return false;
    }
    std::optional<SendingCounts> read = this->read();
    if (!read) return false;  // not written over: it may hold other records' counts
    SendingCounts& counts = *read;
    const auto it = counts.find(name);
    if (count > 0) {
        if (it != counts.end() && it->second == count) return true;
        counts[name] = count;
    } else {
        if (it == counts.end()) return true;
        counts.erase(it);
    }
    if (writeFileAtomic(file_.string(), encodeSendingCounts(counts))) return true;
    logLine(kDamagedSendingsFile, "The sending count of offline record " + name + " could not be kept in " +
                                      file_.string() + ": " + std::strerror(errno));
    return false;
}

}  // namespace orvik::zk7300::bll
