#include "model/registration/ExchangeOutbox.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"

#include "foundation/FmException.h"
#include "foundation/FileReplace.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::zk7300::bll {

namespace {

constexpr std::string_view kMagic = "EKASA-EXCHANGE 1\n";
constexpr std::string_view kSuffix = ".exchange";
constexpr std::size_t kMaxPart = 64u << 20;  // far above any stored exchange
constexpr std::string_view kTries = ".tries";
constexpr std::string_view kSetAside = ".setaside";
constexpr std::string_view kDamaged = ".damaged";
// An entry's size on disk at least: a receipt's record and the join of its answer fit,
// so the join overwrites zeros instead of growing the file (a sync that grows a file
// also writes its size and blocks, several times the cost of one over data alone).
constexpr std::size_t kRoom = 32u << 10;
// A removed entry's file kept for the next entry (hidden, and no entry by its name).
// One larger than this is removed instead, so the spare stays small.
constexpr std::string_view kSpare = ".spare";
constexpr off_t kLargestSpare = 4 * kRoom;
// The spare is written and renamed by one thread at a time (the bill worker and the
// offline sending may keep and remove at once).
std::mutex spareLock;
// The folders whose spare is known to have its name on disk (the removal that made it
// was synced); under spareLock. Any other spare's folder is synced before it is reused.
std::set<std::string>& durableSpares() {
    static std::set<std::string> folders;
    return folders;
}

// A name another account left in the outbox is set aside under this suffix: never read,
// never counted, and holding no number.
constexpr std::string_view kForeign = ".foreign";

int readTries(const std::filesystem::path& entry) {
    const std::optional<std::string> text = readOwnFile(entry.string() + std::string(kTries), 32);
    int n = 0;
    if (!text) return 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (error != std::errc() || n < 0) return 0;
    return n;
}

[[noreturn]] void damaged(const std::string& why) {
    throw FmException(kDamagedOutboxEntry, "Damaged eKasa exchange in the outbox: " + why);
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    // "<key> <value>\n"
    std::string_view field(std::string_view key) {
        std::size_t eol = text_.find('\n', at_);
        if (eol == std::string_view::npos) damaged("no line for " + std::string(key));
        std::string_view line = text_.substr(at_, eol - at_);
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
            damaged("expected " + std::string(key));
        at_ = eol + 1;
        return line.substr(key.size() + 1);
    }
    uint64_t number(std::string_view key, uint64_t limit) {
        std::string_view v = field(key);
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || v.empty() || n > limit)
            damaged("bad " + std::string(key));
        return n;
    }
    std::string bytes(std::string_view key) {
        std::size_t n = number(key, kMaxPart);
        if (text_.size() - at_ < n + 1 || text_[at_ + n] != '\n') damaged("short " + std::string(key));
        std::string out(text_.substr(at_, n));
        at_ += n + 1;
        return out;
    }
    bool atEnd() const { return at_ == text_.size(); }
    std::string_view rest() const { return text_.substr(at_); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::string timeText(const std::tm& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

int digits(std::string_view text, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

std::tm parseTime(std::string_view text) {
    if (text.size() != 14 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        damaged("bad time");
    std::tm t{};
    t.tm_year = digits(text, 0, 4) - 1900;
    t.tm_mon = digits(text, 4, 2) - 1;
    t.tm_mday = digits(text, 6, 2);
    t.tm_hour = digits(text, 8, 2);
    t.tm_min = digits(text, 10, 2);
    t.tm_sec = digits(text, 12, 2);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 61)
        damaged("bad time");
    t.tm_isdst = -1;
    return t;
}

bool isCommand(std::string_view c) {
    return c == "XO" || c == "XL" || c == "Xw" || c == "XW" || c == "XN" || c == "XE";
}

}  // namespace

std::string encodeExchange(const ExchangeRecord& r) {
    std::string out(kMagic);
    out += "command " + r.command + "\n";
    out += "number " + std::to_string(r.number) + "\n";
    out += "time " + timeText(r.time) + "\n";
    out += std::string("answer ") + (r.withAnswer ? "1" : "0") + "\n";
    out += "request " + std::to_string(r.request.size()) + "\n" + r.request + "\n";
    out += "response " + std::to_string(r.answer.size()) + "\n" + r.answer + "\n";
    return out;
}

namespace {

// One record in the file form; `rest` gets what follows it.
ExchangeRecord decodeRecord(std::string_view text, std::string_view& rest) {
    if (text.substr(0, kMagic.size()) != kMagic) damaged("not an exchange file");
    Reader in(text.substr(kMagic.size()));
    ExchangeRecord r;
    r.command = std::string(in.field("command"));
    if (!isCommand(r.command)) damaged("bad command");
    r.number = static_cast<uint32_t>(in.number("number", UINT32_MAX));
    r.time = parseTime(in.field("time"));
    r.withAnswer = in.number("answer", 1) == 1;
    r.request = in.bytes("request");
    r.answer = in.bytes("response");
    if (r.request.empty()) damaged("no request");
    rest = in.rest();
    return r;
}

// FNV-1a: tells a joined record written whole from one a power loss cut off.
uint64_t checksum(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

constexpr std::string_view kJoined = "joined ";
// The receipt needs no copy (see encodeExchange).
constexpr std::string_view kPrintedMark = "printed\n";

// "joined <length> <checksum in 16 hex digits>\n", the record in the file form, LF.
std::string joinedBlock(const ExchangeRecord& record) {
    const std::string body = encodeExchange(record);
    char head[64];
    std::snprintf(head, sizeof head, "joined %zu %016llx\n", body.size(),
                  static_cast<unsigned long long>(checksum(body)));
    return head + body + "\n";
}

// The record of one whole joined block at the start of `text` and the bytes it
// takes; nothing for anything else (a block cut short, a wrong checksum).
std::optional<std::pair<ExchangeRecord, std::size_t>> readJoined(std::string_view text) {
    const std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos || text.substr(0, kJoined.size()) != kJoined) return std::nullopt;
    const std::string_view head = text.substr(kJoined.size(), eol - kJoined.size());
    const std::size_t space = head.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    uint64_t sum = 0;
    const std::string_view lengthText = head.substr(0, space), sumText = head.substr(space + 1);
    auto [lengthEnd, lengthError] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    auto [sumEnd, sumError] = std::from_chars(sumText.data(), sumText.data() + sumText.size(), sum, 16);
    if (lengthError != std::errc() || lengthEnd != lengthText.data() + lengthText.size() || lengthText.empty() ||
        sumError != std::errc() || sumEnd != sumText.data() + sumText.size() || sumText.size() != 16 ||
        length > kMaxPart)
        return std::nullopt;
    if (text.size() - eol - 1 < length + 1 || text[eol + 1 + length] != '\n') return std::nullopt;
    const std::string_view body = text.substr(eol + 1, length);
    if (checksum(body) != sum) return std::nullopt;
    try {
        std::string_view after;
        ExchangeRecord r = decodeRecord(body, after);
        if (!after.empty()) return std::nullopt;
        return std::make_pair(std::move(r), eol + 1 + length + 1);
    } catch (const FmException&) {
        return std::nullopt;
    }
}

}  // namespace

ExchangeRecord decodeExchange(std::string_view text, bool* whole, std::size_t* end, bool* printed) {
    std::string_view rest;
    ExchangeRecord r = decodeRecord(text, rest);
    if (printed) *printed = false;
    // The records joined later, each whole one replacing the one before, and the mark;
    // anything after them but the entry's zero room is a join a power loss cut off: the
    // last whole record holds.
    while (!rest.empty() && rest.front() != '\0') {
        if (rest.substr(0, kPrintedMark.size()) == kPrintedMark) {
            if (printed) *printed = true;
            rest.remove_prefix(kPrintedMark.size());
            continue;
        }
        auto joined = readJoined(rest);
        if (!joined) break;
        r = std::move(joined->first);
        rest.remove_prefix(joined->second);
    }
    if (end) *end = text.size() - rest.size();
    if (whole) *whole = rest.find_first_not_of('\0') == std::string_view::npos;
    return r;
}

ExchangeOutbox::ExchangeOutbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path ExchangeOutbox::keep(const ExchangeRecord& record, const Listing* listed) {
    static std::atomic<unsigned> sequence{0};
    std::error_code ec;
    std::filesystem::create_directories(folder_.parent_path(), ec);
    // Kept only in a folder of this user's own: a link or another account's folder
    // would hand the exchange to that account.
    std::string why;
    if (!makeOwnFolder(folder_.string(), &why))
        throw FmException(kDamagedOutboxEntry, "The eKasa exchange could not be kept: " + why);
    // Names sort in the order kept: the frames' time, a counter of this run, the number.
    char name[96];
    std::snprintf(name, sizeof name, "%s-%06u-%s-%010u", timeText(record.time).c_str(), sequence++ % 1000000,
                  record.command.c_str(), record.number);
    std::filesystem::path path = folder_ / (std::string(name) + std::string(kSuffix));
    for (int i = 1; std::filesystem::exists(path, ec); ++i)
        path = folder_ / (std::string(name) + "-" + std::to_string(i) + std::string(kSuffix));
    if (ec) throw FmException(kDamagedOutboxEntry, "The eKasa exchange could not be kept in " + path.string());
    std::string image = encodeExchange(record);
    if (image.size() < kRoom) image.resize(kRoom, '\0');
    if (keepInSpare(path, image, listed)) return path;
    if (!writeFileAtomic(path.string(), image, 0600)) {
        // Its name may have been given without reaching the disk (the folder sync
        // failed): nothing was sent, so no entry may stay to be stored later.
        std::filesystem::remove(path, ec);
        throw FmException(kDamagedOutboxEntry, "The eKasa exchange could not be kept in " + path.string());
    }
    return path;
}

bool ExchangeOutbox::keepInSpare(const std::filesystem::path& path, std::string& image, const Listing* listed) {
    std::lock_guard lock(spareLock);
    // Only into an empty outbox: after a power loss the spare's file may come back under
    // the name of the entry it was, which would sort it before entries kept since. A
    // folder that cannot be listed is not known to be empty.
    try {
        if (!(listed ? *listed : list()).entries.empty()) return false;
    } catch (const FmException&) {
        return false;
    }
    // Only the program's own spare takes an exchange: one another account left under
    // the name would receive it.
    const std::filesystem::path spare = folder_ / kSpare;
    const int fd = openOwnFile(spare.string(), O_WRONLY, 0);
    if (fd < 0) return false;
    // The rename that made the spare (an entry done with) is made durable before the
    // spare is written over: a power loss could otherwise bring that entry's name back
    // over this entry's bytes, or over its own with the answer cut off, and a receipt
    // the CHDU holds would then be stored again.
    if (!durableSpares().count(folder_.string()) && !syncFolder(folder_.string())) {
        ::close(fd);
        return false;
    }
    durableSpares().erase(folder_.string());
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // Written over whole: nothing of the entry the spare was shows through.
    if (ok && static_cast<off_t>(image.size()) < st.st_size) image.resize(static_cast<std::size_t>(st.st_size), '\0');
    ok = ok && writeAllAt(fd, image, 0) && ::fdatasync(fd) == 0;
    ::close(fd);
    // Named only once its bytes are on disk: a stop before leaves a spare, never a
    // half-written entry.
    if (!ok || ::rename(spare.c_str(), path.c_str()) != 0) return false;
    if (syncFolder(folder_.string())) return true;
    // Its name may not survive a power loss, and nothing was sent: no entry.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw FmException(kDamagedOutboxEntry, "The eKasa exchange could not be kept in " + path.string());
}

namespace {

// Nothing, with the reason in `why`, when the file cannot be read whole (an I/O
// error is no exception here) or is not the program's own file (a link, a pipe).
std::optional<std::string> readWhole(const std::filesystem::path& path, std::string* why = nullptr) {
    try {
        std::string failure;
        std::optional<std::string> text = readOwnFile(path.string(), 4 * kMaxPart, &failure);
        if (!text && why) *why = failure.empty() ? std::strerror(ENOENT) : failure;
        return text;
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
}

// The bytes written at `at` and synced (one data sync, and the size when the file
// grows: the file's name and folder stay as they are); false, with the file cut back
// to `at`, when that fails.
bool writeSyncedAt(const std::filesystem::path& path, std::string_view bytes, std::size_t at) {
    const int fd = openOwnFile(path.string(), O_WRONLY, 0);
    if (fd < 0) return false;
    bool ok = writeAllAt(fd, bytes, static_cast<off_t>(at)) && ::fdatasync(fd) == 0;
    if (!ok && ::ftruncate(fd, static_cast<off_t>(at)) == 0) ::fdatasync(fd);
    ::close(fd);
    return ok;
}

}  // namespace

void ExchangeOutbox::replace(const std::filesystem::path& entry, const ExchangeRecord& record) {
    // Written after the records of a whole entry, the record is read back in place of
    // the one kept; an entry that does not read whole is written anew.
    if (std::optional<std::string> text = readWhole(entry)) {
        bool whole = false;
        std::size_t end = 0;
        try {
            decodeExchange(*text, &whole, &end);
        } catch (const FmException&) {
            whole = false;
        }
        if (whole && writeSyncedAt(entry, joinedBlock(record), end)) return;
    }
    if (!writeFileAtomic(entry.string(), encodeExchange(record), 0600))
        throw FmException(kDamagedOutboxEntry, "The eKasa exchange could not be kept in " + entry.string());
}

bool ExchangeOutbox::markPrinted(const std::filesystem::path& entry, bool synced) {
    const std::optional<std::string> text = readWhole(entry);
    if (!text) return false;
    bool marked = false;
    std::size_t end = 0;
    try {
        decodeExchange(*text, nullptr, &end, &marked);
    } catch (const FmException&) {
        return false;
    }
    if (marked) return true;
    const int fd = openOwnFile(entry.string(), O_WRONLY, 0);
    if (fd < 0) return false;
    bool ok = writeAllAt(fd, kPrintedMark, static_cast<off_t>(end)) && (!synced || ::fdatasync(fd) == 0);
    // A mark half written reads as a cut-off join: zeros again, as far as they go.
    if (!ok) writeAllAt(fd, std::string(kPrintedMark.size(), '\0'), static_cast<off_t>(end));
    ::close(fd);
    return ok;
}

bool ExchangeOutbox::printed(const std::filesystem::path& entry) const {
    const std::optional<std::string> text = readWhole(entry);
    if (!text) return false;
    bool marked = false;
    try {
        decodeExchange(*text, nullptr, nullptr, &marked);
    } catch (const FmException&) {
        return false;
    }
    return marked;
}

bool ExchangeOutbox::remove(const std::filesystem::path& entry, bool synced) {
    std::error_code ec;
    const bool spare = becomeSpare(entry);
    if (!spare) {
        // Held open over the removal: its storage is freed in the background.
        const int held = openToHold(entry.string());
        std::filesystem::remove(entry, ec);
        closeInBackground(held);
        if (ec) {
            LogLocator::get()->log(kDamagedOutboxEntry, "A stored exchange stays in the outbox: " + entry.string());
            return false;
        }
    }
    std::filesystem::remove(entry.string() + std::string(kTries), ec);
    if (synced && syncFolder(folder_.string()) && spare) {
        std::lock_guard lock(spareLock);
        durableSpares().insert(folder_.string());
    }
    return true;
}

bool ExchangeOutbox::becomeSpare(const std::filesystem::path& entry) {
    std::lock_guard lock(spareLock);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestSpare) return false;
    // Never over a spare already there (freeing it would wait for the disk). Not yet
    // known to be on disk under its new name.
    durableSpares().erase(folder_.string());
    return ::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, (folder_ / kSpare).c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<ExchangeOutbox::HeldNumber> ExchangeOutbox::heldNumberOf(const std::string& name) {
    // "YYYYMMDDhhmmss-<sequence>-<command>-<number>[-n].exchange[.setaside|.damaged]"
    if (name.find(kSuffix) == std::string::npos || name.size() < 14 + 1 + 6 + 1 + 2 + 1 + 10) return std::nullopt;
    if (name.compare(name.size() - kTries.size(), kTries.size(), kTries) == 0) return std::nullopt;
    if (name.compare(name.size() - kForeign.size(), kForeign.size(), kForeign) == 0) return std::nullopt;
    if (!isReceiptKind(std::string_view(name).substr(22, 2))) return std::nullopt;
    uint32_t number = 0;
    const char* first = name.data() + 25;
    auto [last, error] = std::from_chars(first, first + 10, number);
    if (error != std::errc() || last != first + 10 || number == 0 || number >= registration::kLocationBase)
        return std::nullopt;
    return HeldNumber{name.substr(2, 4), number, {}};
}

bool ExchangeOutbox::setAsideForeign(const std::filesystem::path& path) const {
    const std::string name = path.filename().string();
    if (name.find(kSuffix) == std::string::npos ||
        (name.size() >= kForeign.size() && name.compare(name.size() - kForeign.size(), kForeign.size(), kForeign) == 0))
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Only what the program cannot have written: a link, a pipe, a folder, a file of
    // another account (root's is taken as the program's, as where it reads its own), a
    // second name of a file elsewhere (an entry the program writes has one name).
    std::string why;
    if (S_ISLNK(st.st_mode))
        why = "it is a link";
    else if (!S_ISREG(st.st_mode))
        why = "it is no regular file";
    else if (st.st_uid != ::geteuid() && st.st_uid != 0)
        why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if (st.st_nlink != 1)
        why = "it has " + std::to_string(st.st_nlink) + " links (another name for the same file)";
    else
        return false;
    const std::filesystem::path aside = path.string() + std::string(kForeign);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
        LogLocator::get()->log(kDamagedOutboxEntry, "The outbox " + folder_.string() + " holds " + name +
                                                        ", which this program did not write (" + why +
                                                        "): it is not read, holds no receipt number and is set "
                                                        "aside as " + aside.filename().string());
    else
        LogLocator::get()->log(kDamagedOutboxEntry, "The outbox " + folder_.string() + " holds " + name +
                                                        ", which this program did not write (" + why +
                                                        "): it is not read and holds no receipt number; it could "
                                                        "not be set aside (" + std::strerror(errno) + ")");
    return true;
}

ExchangeOutbox::Listing ExchangeOutbox::list() const {
    Listing out;
    auto unlisted = [this](const std::error_code& ec) {
        const std::string text = "The outbox " + folder_.string() + " cannot be listed (" + ec.message() +
                                 "): an entry there may hold a receipt number, so receipts are refused until it "
                                 "can be read";
        LogLocator::get()->log(kOutboxUnlisted, text);
        throw FmException(kOutboxUnlisted, text);
    };
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec), end;
    if (ec) {
        // Not made yet (the first keep makes it): nothing is kept there.
        if (ec == std::errc::no_such_file_or_directory) return out;
        unlisted(ec);
    }
    for (; it != end; it.increment(ec)) {
        if (ec) unlisted(ec);
        const auto& p = it->path();
        if (setAsideForeign(p)) continue;
        const std::string extension = p.extension().string();
        const bool entry = extension == kSuffix, aside = extension == kSetAside || extension == kDamaged;
        if (entry || aside) {
            // A file whose kind cannot be told is taken for what its name says.
            std::error_code typeError;
            const bool regular = it->is_regular_file(typeError);
            if (regular || typeError) (entry ? out.entries : out.setAside).push_back(p);
        }
        if (auto held = heldNumberOf(p.filename().string())) {
            held->file = p;
            out.held.push_back(std::move(*held));
        }
    }
    if (ec) unlisted(ec);
    std::sort(out.entries.begin(), out.entries.end());
    std::sort(out.setAside.begin(), out.setAside.end());
    return out;
}

void ExchangeOutbox::Listing::settle(const std::vector<std::filesystem::path>& stored,
                                     const std::vector<std::filesystem::path>& setAsideNow) {
    auto drop = [](std::vector<std::filesystem::path>& from, const std::filesystem::path& p) {
        from.erase(std::remove(from.begin(), from.end(), p), from.end());
    };
    for (const auto& p : stored) {
        drop(entries, p);
        held.erase(std::remove_if(held.begin(), held.end(), [&](const HeldNumber& h) { return h.file == p; }),
                   held.end());
    }
    for (const auto& aside : setAsideNow) {
        // "<name>.exchange.setaside" or ".damaged" was "<name>.exchange".
        const std::filesystem::path was = aside.parent_path() / aside.stem();
        drop(entries, was);
        setAside.push_back(aside);
        for (auto& h : held)
            if (h.file == was) h.file = aside;
    }
    std::sort(setAside.begin(), setAside.end());
}

std::optional<std::filesystem::path> ExchangeOutbox::keepUnrecorded(const std::filesystem::path& entry) {
    const std::filesystem::path kept = entry.string() + ".unrecorded";
    if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
        LogLocator::get()->log(kDamagedOutboxEntry, "The eKasa exchange " + entry.filename().string() +
                                                        " could not be kept aside: " + std::strerror(errno));
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::remove(entry.string() + std::string(kTries), ec);
    syncFolder(folder_.string());
    return kept;
}

std::size_t ExchangeOutbox::restoreSetAside() {
    std::size_t restored = 0;
    for (const auto& aside : list().setAside) {
        if (aside.extension() != kSetAside) continue;
        // "<name>.exchange.setaside" becomes "<name>.exchange" again, its refusals
        // counted afresh; never over an entry of that name.
        const std::filesystem::path entry = aside.parent_path() / aside.stem();
        std::error_code ec;
        std::filesystem::remove(entry.string() + std::string(kTries), ec);
        if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, entry.c_str(), RENAME_NOREPLACE) == 0) ++restored;
        else
            LogLocator::get()->log(kDamagedOutboxEntry, "The eKasa exchange " + aside.filename().string() +
                                                            " could not be put back: " + std::strerror(errno));
    }
    if (restored > 0) syncFolder(folder_.string());
    return restored;
}

std::size_t ExchangeOutbox::restoreRepaired() {
    std::size_t restored = 0;
    for (const auto& aside : list().setAside) {
        if (aside.extension() != kDamaged) continue;
        const std::filesystem::path entry = aside.parent_path() / aside.stem();
        // "YYYYMMDDhhmmss-<sequence>-<command>-<number>[-n].exchange": what it holds.
        const std::string name = entry.filename().string();
        std::string why;
        std::optional<std::string> text = readWhole(aside);
        if (!text) {
            why = "it cannot be read now";
        } else if (name.size() < 14 + 1 + 6 + 1 + 2 + 1 + 10 + kSuffix.size() || name[21] != '-' || name[24] != '-' ||
                   entry.extension() != kSuffix) {
            // Put back only under a name the outbox lists as waiting: any other would
            // hold its number unseen, never stored.
            why = "its name is not an entry's";
        } else {
            try {
                bool whole = false;
                const ExchangeRecord record = decodeExchange(*text, &whole);
                const std::string number = name.substr(25, 10);
                char expected[16];
                std::snprintf(expected, sizeof expected, "%010u", record.number);
                if (!whole) why = "it does not read whole";
                else if (record.command != name.substr(22, 2) || number != expected)
                    why = "it holds " + record.command + " " + std::to_string(record.number) + ", not what its name says";
            } catch (const FmException& e) {
                why = e.what();
            }
        }
        std::error_code ec;
        if (why.empty()) std::filesystem::remove(entry.string() + std::string(kTries), ec);
        if (why.empty() && ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, entry.c_str(), RENAME_NOREPLACE) != 0)
            why = std::string("it could not be put back: ") + std::strerror(errno);
        if (why.empty()) {
            ++restored;
            LogLocator::get()->log(0, "The repaired eKasa exchange " + aside.filename().string() +
                                          " is put back to be stored");
        } else {
            LogLocator::get()->log(kDamagedOutboxEntry, "The eKasa exchange " + aside.filename().string() +
                                                            " stays set aside (" + why + ")");
        }
    }
    if (restored > 0) syncFolder(folder_.string());
    return restored;
}

ExchangeOutbox::FlushResult ExchangeOutbox::flush(const Store& store, int maxRefusals) {
    return flush(entries(), store, maxRefusals);
}

ExchangeOutbox::FlushResult ExchangeOutbox::flush(const std::vector<std::filesystem::path>& files, const Store& store,
                                                  int maxRefusals, std::vector<std::filesystem::path>* stored) {
    FlushResult result;
    result.left = files.size();
    for (const auto& path : files) {
        ExchangeRecord record;
        // A read that fails (an I/O error, no descriptor left) says nothing of the
        // entry: it is tried once more, then stays waiting, still holding its number.
        std::string why;
        std::optional<std::string> text = readWhole(path);
        if (!text) text = readWhole(path, &why);
        if (!text) {
            LogLocator::get()->log(kDamagedOutboxEntry, "The eKasa exchange " + path.filename().string() +
                                                            " cannot be read now (" + why +
                                                            "); it waits in the outbox");
            result.unreadable = true;
            break;
        }
        try {
            bool whole = true;
            record = decodeExchange(*text, &whole);
            if (!whole)
                LogLocator::get()->log(kDamagedOutboxEntry, "The answer joined to the eKasa exchange " +
                                                                path.filename().string() +
                                                                " was cut off: it is read as not answered");
        } catch (const FmException& e) {
            // Read whole and still no exchange: set aside for a person, and counted
            // (its name still holds the receipt's number).
            LogLocator::get()->log(e.code(), std::string(e.what()) + " (" + path.filename().string() + ")");
            std::error_code ec;
            const std::filesystem::path aside = path.string() + std::string(kDamaged);
            std::filesystem::rename(path, aside, ec);
            if (ec) break;
            syncFolder(folder_.string());
            result.setAsideNow.push_back(aside);
            --result.left;
            continue;
        }
        const Verdict verdict = store(record, path);
        if (verdict == Verdict::Stored) {
            if (!remove(path)) break;
            if (stored) stored->push_back(path);
            --result.left;
            continue;
        }
        if (verdict == Verdict::KeptAside) {
            --result.left;
            continue;
        }
        if (verdict == Verdict::Unreachable) break;
        if (maxRefusals <= 0) break;
        const int tries = readTries(path) + 1;
        writeFileAtomic(path.string() + std::string(kTries), std::to_string(tries), 0600);
        if (tries < maxRefusals) break;
        // Refused again and again: no longer tried at every receipt and start. It
        // stays on disk (never deleted) and still holds its number.
        std::error_code ec;
        const std::filesystem::path aside = path.string() + std::string(kSetAside);
        std::filesystem::rename(path, aside, ec);
        if (ec) break;
        syncFolder(folder_.string());
        LogLocator::get()->log(kDamagedOutboxEntry, "The eKasa exchange " + path.filename().string() + " (" +
                                                        record.command + " " + std::to_string(record.number) +
                                                        ") was refused by the CHDU " + std::to_string(tries) +
                                                        " times and is set aside as " + aside.filename().string());
        result.setAsideNow.push_back(aside);
        --result.left;
    }
    return result;
}

std::size_t ExchangeOutbox::flush(const std::function<bool(const ExchangeRecord&)>& store) {
    return flush([&](const ExchangeRecord& r, const std::filesystem::path&) {
        return store(r) ? Verdict::Stored : Verdict::Refused;
    }, 0).left;
}

}  // namespace orvik::zk7300::bll
