/*
 * Saves a ChduModel as one flat text and reads it back. After a magic line, each value is a
 * length-prefixed text, numbers included, and lists are preceded by their count, so saveChdu and
 * loadChdu must name the fields in the same order. Loading works on a copy that replaces the
 * caller's model only once the whole file has parsed.
 */
#include "devsim/ChduFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace devsim {

namespace {

const std::string kMagic = "devsim-chdu 1\n";

// Each text as its decimal length, ':' and its bytes.
void put(std::string& out, const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

// Walks the text from at, which moves on only when a whole item was read. It refers to the string,
// which must outlive it.
struct Reader {
    const std::string& in;
    std::size_t at = 0;
    std::optional<std::string> text() {
        std::size_t colon = in.find(':', at);
        // Needs one to ten digits before the colon, which also bounds the sum below.
        if (colon == std::string::npos || colon == at || colon - at > 10) return std::nullopt;
        std::size_t n = 0;
        for (std::size_t i = at; i < colon; ++i) {
            if (in[i] < '0' || in[i] > '9') return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(in[i] - '0');
        }
        // Compared with the bytes left after the colon, so a length running past the end is
        // refused rather than cut short by substr.
        if (n > in.size() - colon - 1) return std::nullopt;
        at = colon + 1 + n;
        return in.substr(colon + 1, n);
    }
    std::optional<uint64_t> number() {
        auto t = text();
        // Nineteen digits at most, since the largest such number still fits in 64 bits.
        if (!t || t->empty() || t->size() > 19) return std::nullopt;
        uint64_t v = 0;
        for (char ch : *t) {
            if (ch < '0' || ch > '9') return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(ch - '0');
        }
        return v;
    }
};

}  // namespace

bool saveChdu(const ChduModel& c, const std::string& path) {
    std::string out = kMagic;
    put(out, c.lastReceipt);
    put(out, c.lastProcessDate);
    put(out, c.lastErrorReceipt);
    put(out, std::string(1, c.state));
    put(out, std::to_string(c.freeCapacity));
    put(out, std::to_string(c.offline.size()));
    for (const auto& id : c.offline) put(out, id);
    put(out, std::to_string(c.records.size()));
    for (const auto& [key, data] : c.records) {
        put(out, key);
        put(out, data);
    }
    // Beside the target, so the rename stays within one file system. A failed write leaves the
    // previous file as it was.
    const std::string temp = path + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f.write(out.data(), static_cast<std::streamsize>(out.size())) || !f.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool loadChdu(ChduModel& chdu, const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    const std::string in((std::istreambuf_iterator<char>(f)), {});
    // Set ahead so that every early return below carries a reason; success clears it.
    error = path + " is not a CHDU file of this simulator";
    if (in.compare(0, kMagic.size(), kMagic) != 0) return false;
    Reader r{in, kMagic.size()};
    // Starting from the caller's model keeps the values the file does not hold, such as the serial
    // and model.
    ChduModel c = chdu;
    // The declarators are evaluated left to right, which matches the order of writing.
    auto lastReceipt = r.text(), processDate = r.text(), errorReceipt = r.text(), state = r.text();
    auto freeCapacity = r.number();
    if (!lastReceipt || !processDate || !errorReceipt || !state || state->size() != 1 || !freeCapacity) return false;
    c.lastReceipt = *lastReceipt;
    c.lastProcessDate = *processDate;
    c.lastErrorReceipt = *errorReceipt;
    c.state = (*state)[0];
    c.freeCapacity = *freeCapacity;
    auto offline = r.number();
    if (!offline) return false;
    c.offline.clear();
    for (uint64_t i = 0; i < *offline; ++i) {
        auto id = r.text();
        if (!id) return false;
        c.offline.push_back(*id);
    }
    auto records = r.number();
    if (!records) return false;
    for (uint64_t i = 0; i < *records; ++i) {
        auto key = r.text();
        auto data = key ? r.text() : std::nullopt;
        if (!data) return false;
        c.records[*key] = *data;
    }
    // Bytes left over after the last record mean the file is not one saveChdu wrote.
    if (r.at != in.size()) return false;
    chdu = std::move(c);
    error.clear();
    return true;
}

}  // namespace devsim
