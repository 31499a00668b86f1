/*
 * Turns an exchange into a length-framed file and back, and works through a folder of such files.
 * Keeping or replacing an entry encodes the record and writes it atomically; a flush lists the
 * folder in name order, decodes each file, hands the record to the caller's function and removes,
 * sets aside or leaves the file by the verdict. Apart from a counter used in names, the state is
 * all on disk: the last extension says whether a file still waits, is damaged or was set aside,
 * and a ".tries" file beside an entry counts its refusals.
 */
#include "model/ExchangeOutbox.h"

#include "foundation/FmException.h"
#include "foundation/Files.h"
#include "foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace orvik::zk7300::bll {

namespace {

constexpr std::string_view kMagic = "EKASA-EXCHANGE 1\n";
constexpr std::string_view kSuffix = ".exchange";
constexpr std::size_t kMaxPart = 64u << 20;  // far above any stored exchange
constexpr std::string_view kTries = ".tries";
constexpr std::string_view kSetAside = ".setaside";

// A removal or rename made durable before the caller goes on.
void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The folder's files with this extension, in name order (the order they were kept).
std::vector<std::filesystem::path> filesEnding(const std::filesystem::path& folder, std::string_view extension) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // A folder that does not exist yet sets `ec`, so the loop is skipped and the list is empty.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        // Just the last extension counts: "a.exchange.tries", "a.exchange.damaged" and
        // "a.exchange.setaside" are therefore not taken for waiting entries.
        if (p.extension() == extension && it->is_regular_file(ec)) out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A missing, unreadable or negative count reads as 0, so the entry starts again with its full
// number of tries.
int readTries(const std::filesystem::path& entry) {
    std::ifstream in(entry.string() + std::string(kTries));
    int n = 0;
    if (!(in >> n) || n < 0) return 0;
    return n;
}

[[noreturn]] void damaged(const std::string& why) {
    throw FmException(kDamagedOutboxEntry, "Damaged eKasa exchange in the outbox: " + why);
}

// Takes the fields strictly in file order; `at_` is the first byte not yet used. It holds a view,
// so the text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    // "<key> <value>\n"
    std::string_view field(std::string_view key) {
        std::size_t eol = text_.find('\n', at_);
        if (eol == std::string_view::npos) damaged("no line for " + std::string(key));
        std::string_view line = text_.substr(at_, eol - at_);
        // The length is tested first, so that `line[key.size()]` exists. An empty value passes
        // here; `number` refuses it.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
            damaged("expected " + std::string(key));
        at_ = eol + 1;
        return line.substr(key.size() + 1);
    }
    uint64_t number(std::string_view key, uint64_t limit) {
        std::string_view v = field(key);
        uint64_t n = 0;
        // The whole value must be digits: "12x" stops before the end, "-1" is no unsigned number,
        // and a value too large for 64 bits sets `ec`.
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || v.empty() || n > limit)
            damaged("bad " + std::string(key));
        return n;
    }
    std::string bytes(std::string_view key) {
        std::size_t n = number(key, kMaxPart);
        // `at_` never passes the end and `n` is capped by kMaxPart, so neither side can wrap. The
        // length alone ends the part, which may hold line feeds of its own; the LF after it is a
        // check.
        if (text_.size() - at_ < n + 1 || text_[at_ + n] != '\n') damaged("short " + std::string(key));
        std::string out(text_.substr(at_, n));
        at_ += n + 1;
        return out;
    }
    bool atEnd() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Fixed width, so that text order is time order. std::tm counts years from 1900 and months from 0:
// tm_year 125 and tm_mon 0 give "202501".
std::string timeText(const std::tm& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

// The caller must have checked that the range lies in the text and holds digits only, as parseTime
// does.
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
    // The text does not say whether daylight saving time applied; a negative value leaves that to
    // mktime.
    t.tm_isdst = -1;
    return t;
}

bool isCommand(std::string_view c) {
    return c == "XO" || c == "XL" || c == "Xw" || c == "XW" || c == "XN" || c == "XE";
}

}  // namespace

// The fields stand in the order decodeExchange reads them, so the two must change together. A
// request of 5 bytes gives "request 5", LF, the 5 bytes, LF.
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

ExchangeRecord decodeExchange(std::string_view text) {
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
    if (!in.atEnd()) damaged("trailing bytes");
    // An empty answer is accepted (written as "response 0" and an empty line), but an exchange
    // without a request is not.
    if (r.request.empty()) damaged("no request");
    return r;
}

ExchangeOutbox::ExchangeOutbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path ExchangeOutbox::keep(const ExchangeRecord& record) {
    // Shared by all outbox objects of the process, hence atomic. It starts at 0 in each run.
    static std::atomic<unsigned> sequence{0};
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // Names sort in the order kept: the frames' time, a counter of this run, the number.
    char name[96];
    // For example 31 January 2025 12:00:00, counter 0, XO and number 123 give
    // "20250131120000-000000-XO-0000000123". Ten digits hold the largest 32-bit number.
    std::snprintf(name, sizeof name, "%s-%06u-%s-%010u", timeText(record.time).c_str(), sequence++ % 1000000,
                  record.command.c_str(), record.number);
    std::filesystem::path path = folder_ / (std::string(name) + std::string(kSuffix));
    // As the counter restarts with the program, a name from an earlier run may come up again;
    // "-1", "-2" and so on keep the older file from being overwritten.
    for (int i = 1; std::filesystem::exists(path, ec); ++i)
        path = folder_ / (std::string(name) + "-" + std::to_string(i) + std::string(kSuffix));
    if (ec || !writeFileAtomic(path.string(), encodeExchange(record)))
        throw FmException(kDamagedOutboxEntry, "The eKasa exchange could not be kept in " + path.string());
    return path;
}

// The file keeps its name, and with it its place in the order and its count of refusals.
void ExchangeOutbox::replace(const std::filesystem::path& entry, const ExchangeRecord& record) {
    if (!writeFileAtomic(entry.string(), encodeExchange(record)))
        throw FmException(kDamagedOutboxEntry, "The eKasa exchange could not be kept in " + entry.string());
}

bool ExchangeOutbox::remove(const std::filesystem::path& entry) {
    std::error_code ec;
    // A file already gone is no error, so a second removal also succeeds. The entry goes before
    // its counter: a stop in between leaves a stray ".tries" file, which is not listed as an
    // entry.
    std::filesystem::remove(entry, ec);
    if (ec) {
        LogLocator::get()->log(kDamagedOutboxEntry, "A stored exchange stays in the outbox: " + entry.string());
        return false;
    }
    std::filesystem::remove(entry.string() + std::string(kTries), ec);
    syncFolder(folder_);
    return true;
}

std::vector<std::filesystem::path> ExchangeOutbox::entries() const { return filesEnding(folder_, kSuffix); }

std::vector<std::filesystem::path> ExchangeOutbox::setAside() const { return filesEnding(folder_, kSetAside); }

// `left` starts at the number of files and drops by one for each that no longer waits: of three
// files, one damaged, one stored and the third refused for the first time, it ends at 1. Stopping
// at an entry that must wait keeps later exchanges from overtaking it.
ExchangeOutbox::FlushResult ExchangeOutbox::flush(
    const std::function<Verdict(const ExchangeRecord&, const std::filesystem::path&)>& store, int maxRefusals) {
    FlushResult result;
    auto files = entries();
    result.left = files.size();
    for (const auto& path : files) {
        ExchangeRecord record;
        try {
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) damaged("cannot read " + path.string());
            record = decodeExchange(text);
        } catch (const FmException& e) {
            LogLocator::get()->log(e.code(), std::string(e.what()) + " (" + path.filename().string() + ")");
            std::error_code ec;
            std::filesystem::rename(path, path.string() + ".damaged", ec);
            --result.left;
            continue;
        }
        const Verdict verdict = store(record, path);
        if (verdict == Verdict::Stored) {
            // The exchange is stored but its file is still there, so it stays counted and a later
            // flush hands it to `store` again.
            if (!remove(path)) break;
            --result.left;
            continue;
        }
        // An unreachable CHDU is not counted as a refusal, so a lost connection alone never sets
        // an entry aside.
        if (verdict == Verdict::Unreachable) break;
        if (maxRefusals <= 0) break;
        // The count is on disk and so survives a restart. With maxRefusals 3, the first two
        // refusals write 1 and 2 and stop the run; the third writes 3, sets the entry aside and
        // goes on to the next one.
        const int tries = readTries(path) + 1;
        writeFileAtomic(path.string() + std::string(kTries), std::to_string(tries));
        if (tries < maxRefusals) break;
        // Refused again and again: no longer tried at every receipt and start. It
        // stays on disk (never deleted) and still holds its number.
        std::error_code ec;
        const std::filesystem::path aside = path.string() + std::string(kSetAside);
        std::filesystem::rename(path, aside, ec);
        // The entry keeps its name and its count, so the next refusal tries the rename again.
        if (ec) break;
        syncFolder(folder_);
        LogLocator::get()->log(kDamagedOutboxEntry, "The eKasa exchange " + path.filename().string() + " (" +
                                                        record.command + " " + std::to_string(record.number) +
                                                        ") was refused by the CHDU " + std::to_string(tries) +
                                                        " times and is set aside as " + aside.filename().string());
        result.setAsideNow.push_back(aside);
        --result.left;
    }
    return result;
}

// With 0 for maxRefusals a refused entry ends the run uncounted and is not set aside.
std::size_t ExchangeOutbox::flush(const std::function<bool(const ExchangeRecord&)>& store) {
    return flush([&](const ExchangeRecord& r, const std::filesystem::path&) {
        return store(r) ? Verdict::Stored : Verdict::Refused;
    }, 0).left;
}

}  // namespace orvik::zk7300::bll
