// The data folder as it is found at a start: the outbox of eKasa exchanges with files
// of any name, kind and content (entries that are folders, links, names without the
// suffix, damaged and sound exchanges), and the pending-sales file with any bytes.
// The outbox hands over each sound exchange oldest first, removes the ones taken
// (the first removed file becomes the spare the next exchange kept is written into)
// and sets the damaged ones aside; the sales recorder stores the sound pending sales before a new one, or keeps
// them all when the database refuses. Numbered entries as the outbox names them (of
// any kind, waiting, set aside or damaged, with their counts of refusals in ".tries"
// files of any content): one listing holds every number an entry holds, a flush that
// meets refusals counts them and sets aside, the entries set aside are put back, and
// each exchange the CHDU holds is read as the start-up settle reads it to record its
// sale. Only the system's own errors may come out, and nothing is lost or handed over
// twice.
#include "FuzzSupport.h"

#include "devices/StoredRequest.h"
#include "ekasa/Bill.h"
#include "ekasa/ReceiptData.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "model/registration/ExchangeOutbox.h"
#include "model/registration/ReceiptNumbering.h"
#include "model/registration/SalesRecord.h"
#include "summaries/SummaryService.h"

#include <unistd.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace orvik::zk7300::bll;
namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    static const fs::path dir = fuzzing::workDir("fuzz_data_folders");
    return dir;
}

using fuzzing::Input;

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A database that takes the sales (in order) or refuses each one.
class Database final : public ISummaryService {
public:
    bool refuse = false;
    std::vector<std::string> stored;  // unique numbers in order
    void insertReceipt(const char*, bool, const ReceiptRecord& record, int, int, int, int, int, int,
                       const std::string&) override {
        if (refuse) throw FmException(-1104, "refused");
        stored.push_back(record.uniqueNumber);
    }
    void updateRegistration(const std::string&, const std::string&) override {}
    bool hasOpenReceipts() override { return false; }
};

// A time the outbox's reader accepts, from the input.
std::tm timeFrom(Input& in) {
    std::tm t{};
    t.tm_year = 2019 - 1900 + in.byte() % 89;
    t.tm_mon = in.byte() % 12;
    t.tm_mday = 1 + in.byte() % 31;
    t.tm_hour = in.byte() % 24;
    t.tm_min = in.byte() % 60;
    t.tm_sec = in.byte() % 60;
    return t;
}

bool sameRecord(const ExchangeRecord& a, const ExchangeRecord& b) {
    return a.command == b.command && a.number == b.number && a.request == b.request && a.answer == b.answer &&
           a.withAnswer == b.withAnswer && a.time.tm_year == b.time.tm_year && a.time.tm_mon == b.time.tm_mon &&
           a.time.tm_mday == b.time.tm_mday && a.time.tm_hour == b.time.tm_hour && a.time.tm_min == b.time.tm_min &&
           a.time.tm_sec == b.time.tm_sec;
}

ExchangeRecord readEntry(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    return decodeExchange(text);
}

void outbox(Input& in) {
    const fs::path box = folder() / "ekasaOutbox";
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box);
    const int files = in.byte() % 6;
    for (int i = 0; i < files; ++i) {
        const uint8_t kind = in.byte();
        // A name of the entry: a number ordering the entries, bytes of the input
        // (no slash or NUL), and the suffix unless the kind says otherwise.
        std::string name = std::to_string(i) + "-";
        for (char c : in.bytes(in.byte() % 8)) name += (c == '/' || c == '\0') ? '_' : c;
        if ((kind & 3) != 3) name += ".exchange";
        const fs::path path = box / name;
        if (fs::exists(path, ec)) continue;
        switch (kind >> 2 & 3) {
            case 0: {
                // A sound exchange, its texts from the input.
                ExchangeRecord r;
                r.command = "XO";
                r.number = kind;
                r.time = timeFrom(in);
                r.request = in.bytes(in.byte());
                r.answer = in.bytes(in.byte());
                r.withAnswer = (kind & 0x10) != 0;
                write(path, encodeExchange(r));
                break;
            }
            case 1: fs::create_directory(path, ec); break;
            case 2: fs::create_symlink(box / "nowhere", path, ec); break;
            default: write(path, in.bytes(static_cast<size_t>(in.byte()) * 4)); break;
        }
    }
    const std::size_t before = ExchangeOutbox(box).entries().size();
    const uint8_t takes = in.byte();
    int calls = 0;
    const std::size_t left = ExchangeOutbox(box).flush([&](const ExchangeRecord& r) {
        if (r.command.empty()) std::abort();
        return (takes >> (calls++ % 8) & 1) == 0;
    });
    if (left > before) std::abort();
    const std::size_t after = ExchangeOutbox(box).entries().size();
    if (after != left) std::abort();

    // A new exchange kept (into the spare a removed entry left, when there is one) and
    // then joined with its answer: each reads back as written, beside the entries left.
    ExchangeRecord next;
    next.command = "XN";
    next.number = in.byte();
    next.time = timeFrom(in);
    next.request = in.bytes(in.byte());
    ExchangeOutbox box2(box);
    try {
        const fs::path entry = box2.keep(next);
        if (box2.entries().size() != left + 1 || !sameRecord(readEntry(entry), next)) std::abort();
        next.answer = in.bytes(in.byte());
        next.withAnswer = true;
        box2.replace(entry, next);
        if (!sameRecord(readEntry(entry), next)) std::abort();
        if (!box2.remove(entry, in.byte() & 1) || box2.entries().size() != left) std::abort();
    } catch (const FmException& e) {
        if (e.code() != kDamagedOutboxEntry) std::abort();
    }
}

// The sale the start-up settle records from an exchange the CHDU holds: the receipt
// read back from its stored request and answer under the number its entry holds.
void recoveredSale(const ExchangeRecord& record) {
    char date[32];
    std::snprintf(date, sizeof date, "%02d%02d%02d", record.time.tm_year % 100, record.time.tm_mon + 1,
                  record.time.tm_mday);
    const std::string id = uniqueNumberText(date, record.number);
    if (id.size() < 11) std::abort();
    try {
        orvik::zk7300::be::Bill recovered =
            orvik::zk7300::dal::extractReceipt(record.request + (record.withAnswer ? record.answer : std::string()), id);
        if (!recovered.receiptData || !recovered.request) return;
        ReceiptRecordInputs inputs;
        inputs.uid = "O-1";
        inputs.errCode = 1;
        ManualClock clock;
        const ReceiptRecord sale = makeReceiptRecord(recovered, inputs, clock);
        (void)sale;
    } catch (const FmException&) {
    }
}

// Entries named as the outbox names them: "YYYYMMDDhhmmss-<sequence>-<kind>-<number>",
// ".exchange" and maybe ".setaside" or ".damaged", some with a ".tries" file.
void numberedOutbox(Input& in) {
    const fs::path box = folder() / "numberedOutbox";
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box);
    static const char* const kinds[] = {"XO", "Xw", "XN", "XE", "XL", "XW", "Xx", "X0"};
    static const char* const suffixes[] = {".exchange", ".exchange", ".exchange.setaside", ".exchange.damaged"};
    const int files = in.byte() % 7;
    for (int i = 0; i < files; ++i) {
        const uint8_t kind = in.byte();
        const std::tm time = timeFrom(in);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1,
                      time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
        // The number: any ten characters of the input now and then, else ten digits.
        std::string number;
        if (kind & 0x80) {
            for (char c : in.bytes(10)) number += (c == '/' || c == '\0') ? '_' : c;
        } else {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%010u",
                          static_cast<unsigned>(in.byte()) << 16 | static_cast<unsigned>(in.byte()) << 8 | in.byte());
            number = digits;
        }
        char sequence[16];
        std::snprintf(sequence, sizeof sequence, "%06d", i);
        const std::string name = std::string(stamp) + "-" + sequence + "-" + kinds[kind & 7] + "-" + number +
                                 suffixes[kind >> 3 & 3];
        const fs::path path = box / name;
        ExchangeRecord r;
        r.command = (kind & 7) < 6 ? kinds[kind & 7] : "XO";
        r.number = static_cast<uint32_t>(in.byte());
        r.time = time;
        r.request = in.bytes(in.byte());
        r.answer = in.bytes(in.byte());
        r.withAnswer = (kind & 0x40) != 0;
        write(path, (kind & 0x20) ? in.bytes(in.byte()) : encodeExchange(r));
        if (kind & 0x10) write(path.string() + ".tries", in.bytes(in.byte() % 6));
    }

    ExchangeOutbox outbox(box);
    const ExchangeOutbox::Listing listed = outbox.list();
    // Every number held is of a file listed (waiting or set aside), a receipt's.
    for (const auto& held : listed.held) {
        if (held.number == 0 || held.month.size() != 4) std::abort();
        const bool there = std::find(listed.entries.begin(), listed.entries.end(), held.file) != listed.entries.end() ||
                           std::find(listed.setAside.begin(), listed.setAside.end(), held.file) != listed.setAside.end();
        if (!there) std::abort();
        if (!ExchangeOutbox::heldNumberOf(held.file.filename().string())) std::abort();
    }
    // A flush that stores or refuses by the input; the listing settled after it is
    // what the folder holds then.
    const uint8_t verdicts = in.byte();
    int calls = 0;
    std::vector<fs::path> stored;
    ExchangeOutbox::Listing after = listed;
    const auto result = outbox.flush(
        listed.entries,
        [&](const ExchangeRecord& record, const fs::path&) {
            if (record.command.empty()) std::abort();
            const bool taken = (verdicts >> (calls++ % 8) & 1) != 0;
            if (taken) recoveredSale(record);
            return taken ? ExchangeOutbox::Verdict::Stored : ExchangeOutbox::Verdict::Refused;
        },
        1 + in.byte() % 5, &stored);
    after.settle(stored, result.setAsideNow);
    const ExchangeOutbox::Listing again = outbox.list();
    if (again.entries != after.entries || again.setAside.size() != after.setAside.size()) std::abort();
    if (again.entries.size() != result.left) std::abort();
    // Held numbers are only ever dropped with their entry stored.
    if (again.held.size() + stored.size() < listed.held.size()) std::abort();
    // The entries set aside after refusals put back, their counts afresh.
    const std::size_t asideBefore = again.setAside.size();
    const std::size_t restored = outbox.restoreSetAside();
    const ExchangeOutbox::Listing last = outbox.list();
    if (last.setAside.size() + restored != asideBefore) std::abort();
    if (last.held.size() != again.held.size()) std::abort();
}

void pendingSales(Input& in) {
    const fs::path file = folder() / SalesRecorder::kFileName;
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(file.string() + ".tmp", ec);
    const uint8_t mode = in.byte();
    const std::string bytes = in.bytes(in.n);
    if (mode & 1) write(file, bytes);
    std::vector<PendingSale> sound;
    try {
        decodePendingSales(bytes, &sound);
    } catch (const FmException& e) {
        if (e.code() != -1019) std::abort();
    }
    if (!(mode & 1)) sound.clear();
    Database db;
    db.refuse = (mode & 2) != 0;
    // The recorder shares its service; this one lives for the input, so nothing owns it.
    SalesRecorder recorder(
        file, [&db] { return std::shared_ptr<ISummaryService>(std::shared_ptr<void>(), &db); },
        [](const std::string&) {});
    PendingSale sale;
    sale.chduId = "C";
    sale.record.uniqueNumber = "new sale";
    const bool stored = recorder.record(sale);
    if (stored == db.refuse) std::abort();
    if (db.refuse) {
        // Every sound sale is kept, and the new one after them.
        if (recorder.pendingCount() != sound.size() + 1) std::abort();
    } else {
        if (db.stored.size() != sound.size() + 1 || db.stored.back() != "new sale") std::abort();
        for (size_t i = 0; i < sound.size(); ++i)
            if (db.stored[i] != sound[i].record.uniqueNumber) std::abort();
        if (recorder.pendingCount() != 0 || fs::exists(file, ec)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Input in{data + 1, size - 1};
    if ((data[0] & 3) == 2)
        numberedOutbox(in);
    else if (data[0] & 1)
        outbox(in);
    else
        pendingSales(in);
    return 0;
}
