// Arbitrary byte streams, cut into arbitrary segments, through the bill framing of
// the TCP channel, checked against a plain re-reading of the same stream.
#include "intake/BillFraming.h"
#include "intake/QueryBill.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using orvik::zk7300::dal::BillFraming;
using orvik::zk7300::dal::isQueryLetter;

namespace {

// The bills of a stream read byte by byte, as the server's reading loop does.
std::vector<std::string> reference(std::string_view s, size_t& rest) {
    std::vector<std::string> bills;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        unsigned char prev = 0;
        bool ended = false;
        while (i < s.size()) {
            unsigned char cur = static_cast<unsigned char>(s[i++]);
            if (prev == 0x1B && cur == 'F') {
                while (i < s.size() && static_cast<unsigned char>(s[i]) != 0x03) ++i;
                if (i == s.size()) break;
                ++i;
                prev = 0x03;  // after a block the ETX is the previous byte
                continue;
            }
            if (prev == 0x1B && cur == 'e') {
                ended = true;
                break;
            }
            prev = cur;
        }
        if (!ended) break;
        bills.emplace_back(s.substr(start, i - start));
        start = i;
    }
    rest = s.size() - start;
    return bills;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: segment length seed, whether a cut hits mid-way, whether it is a
    // time-out (a pause of the POS) or bytes dropped in mid-stream, and whether the POS
    // pauses again three quarters in.
    const unsigned seg = (data[0] & 0x0F) + 1;
    const bool timeout = (data[0] & 0x10) != 0;
    const BillFraming::Cut cut = (data[0] & 0x20) != 0 ? BillFraming::Cut::Midstream : BillFraming::Cut::Paused;
    const bool secondPause = (data[0] & 0x40) != 0;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    BillFraming f(4096);
    std::vector<std::string> bills;
    size_t discarded = 0, pos = 0;
    bool capped = false, timedOut = false;
    size_t billStart = 0;         // where the bill in progress began in the stream
    std::string opening;          // the first 16 bytes of the bill cut by the time-out
    bool restarted = false;       // the skip ended at an opening: the next bill begins there
    size_t cutAt = 0;             // where the stream was cut
    size_t pausedAt = 0;          // where the POS paused in the skipped rest (0: it did not)
    bool atCut = false;           // that opening was the first bytes after a pause
    while (pos < stream.size()) {
        std::string_view piece = stream.substr(pos, seg);
        size_t used = 0;
        while (used < piece.size()) {
            auto step = f.feed(piece.substr(used));
            used += step.consumed;
            if (step.event == BillFraming::Event::Bill) {
                std::string b = f.takeBill();
                if (b.size() < 2 || b[b.size() - 2] != '\x1b' || b.back() != 'e') std::abort();
                if (b.size() > f.maxBill()) std::abort();
                // A skip ends only where the cut bill begins again, where a query begins,
                // or, as the first bytes after a pause, where a bill of any kind begins.
                const bool query =
                    b.size() >= 3 && b[0] == '\x1b' && b[1] == '!' && isQueryLetter(static_cast<unsigned char>(b[2]));
                const bool anyKind = atCut && BillFraming::opening(b) == BillFraming::Opening::Yes;
                if (restarted && b.compare(0, opening.size(), opening) != 0 && !query && !anyKind) std::abort();
                restarted = false;
                bills.push_back(std::move(b));
                billStart = pos + used;
            } else if (step.event == BillFraming::Event::Discarded) {
                ++discarded;
                restarted = f.inBill();
                const size_t at = pos + used - f.size();
                atCut = restarted && ((at == cutAt && cut == BillFraming::Cut::Paused) || (pausedAt != 0 && at == pausedAt));
                if (!restarted) billStart = pos + used;
            } else if (step.event == BillFraming::Event::TooLarge) {
                capped = true;
                restarted = false;
                billStart = pos + used;
            }
        }
        pos += piece.size();
        if (timeout && !timedOut && pos >= stream.size() / 2) {
            timedOut = true;
            if (f.inBill()) opening = std::string(stream.substr(billStart, std::min<size_t>(16, pos - billStart)));
            cutAt = pos;
            f.discardCurrent(cut);
        }
        if (secondPause && timedOut && pausedAt == 0 && pos >= stream.size() * 3 / 4 && f.discarding()) {
            pausedAt = pos;
            f.pause();
        }
    }
    if (!timeout && !capped) {
        size_t rest = 0;
        std::vector<std::string> expected = reference(stream, rest);
        if (expected != bills || rest != f.size()) std::abort();
    }
    if (discarded > 1) std::abort();
    return 0;
}
