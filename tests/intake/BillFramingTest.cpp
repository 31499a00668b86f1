#include "intake/BillFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvik::zk7300::dal::BillFraming;

namespace {

const std::string ESC = "\x1b";
const std::string ETX = "\x03";

// Bills taken from the stream, fed in pieces of `chunk` bytes, and what is left.
struct Split {
    std::vector<std::string> bills;
    std::string rest;
};

Split frame(const std::string& stream, size_t chunk) {
    BillFraming f;
    Split out;
    size_t pos = 0;
    std::string pending;
    while (pos < stream.size()) {
        std::string_view piece(stream.data() + pos, std::min(chunk, stream.size() - pos));
        size_t used = 0;
        while (used < piece.size()) {
            auto step = f.feed(piece.substr(used));
            used += step.consumed;
            if (step.event == BillFraming::Event::Bill) out.bills.push_back(f.takeBill());
        }
        pos += piece.size();
    }
    out.rest = stream.substr(stream.size() - f.size());
    return out;
}

}  // namespace

TEST(BillFraming, SplitsTheStreamIntoBillsWhateverTheSegments) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> bills;
        std::string rest;
    };
    const std::string block = ESC + "F" + "a" + ESC + "e" + "b" + ETX;  // ESC e inside a block
    const std::vector<Case> cases = {
        {"plain bill", ESC + "b" + "text" + ESC + "e", {ESC + "b" + "text" + ESC + "e"}, ""},
        {"ESC e inside a block does not end the bill",
         ESC + "b" + block + "x" + ESC + "e",
         {ESC + "b" + block + "x" + ESC + "e"},
         ""},
        {"after a block the ETX is the previous byte", ESC + "F" + ETX + "e" + ESC + "e",
         {ESC + "F" + ETX + "e" + ESC + "e"}, ""},
        {"back to back, the second waits", "A" + ESC + "e" + "B" + ESC + "e" + "C",
         {"A" + ESC + "e", "B" + ESC + "e"}, "C"},
        {"bytes pass unchanged, NUL included", std::string("\0\xff", 2) + ESC + "e",
         {std::string("\0\xff", 2) + ESC + "e"}, ""},
        {"an unclosed block swallows ESC e", ESC + "F" + "x" + ESC + "e", {}, ESC + "F" + "x" + ESC + "e"},
        {"ESC ESC e ends", ESC + ESC + "e", {ESC + ESC + "e"}, ""},
    };
    for (const Case& c : cases)
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
            Split s = frame(c.stream, chunk);
            EXPECT_EQ(s.bills, c.bills) << c.name << " chunk " << chunk;
            EXPECT_EQ(s.rest, c.rest) << c.name << " chunk " << chunk;
        }
}

TEST(BillFraming, DiscardedBillIsSkippedUpToItsOwnEnd) {
    BillFraming f;
    // The first part of a bill, then a time-out.
    EXPECT_EQ(f.feed(ESC + "b" + ESC + "F" + "item").event, BillFraming::Event::None);
    f.discardCurrent(BillFraming::Cut::Paused);
    EXPECT_TRUE(f.discarding());
    // The rest arrives, with an ESC e inside its block: still part of the dropped bill.
    std::string rest = ESC + "e" + ETX + "tail" + ESC + "e";
    std::string next = ESC + "b" + "next" + ESC + "e";
    std::string stream = rest + next;
    auto step = f.feed(stream);
    EXPECT_EQ(step.event, BillFraming::Event::Discarded);
    EXPECT_EQ(step.consumed, rest.size());
    step = f.feed(std::string_view(stream).substr(rest.size()));
    ASSERT_EQ(step.event, BillFraming::Event::Bill);
    EXPECT_EQ(f.takeBill(), next);

    // Nothing begun: nothing to skip.
    f.discardCurrent(BillFraming::Cut::Paused);
    EXPECT_FALSE(f.discarding());
}

// A POS that gives up on a cut bill and sends it again from its start, or sends a
// query: the skip ends where the dropped bill's opening comes again or where a query
// (ESC '!' and a query letter, outside blocks) begins, and that bill is read whole.
// Here the query comes after some of the rest, where no other bill kind is looked for.
TEST(BillFraming, ASkipEndsWhereTheBillIsSentAgainOrAQueryBegins) {
    struct Case {
        const char* name;
        std::string cut;     // what came before the time-out
        std::string stream;  // what comes after it
        std::vector<std::string> bills;
    };
    const std::string whole = ESC + "b" + "head" + ESC + "F" + "q" + ESC + "e" + ETX + "tail" + ESC + "e";
    const std::string longBill = ESC + "b" + std::string(40, 'x') + ESC + "e";
    const std::string query = ESC + "!I" + ESC + "e";
    const std::vector<Case> cases = {
        {"sent again, cut inside a block", ESC + "b" + "head" + ESC + "F" + "q", whole, {whole}},
        {"sent again, cut outside a block", ESC + "b" + "he", whole, {whole}},
        {"a late rest, then sent again", ESC + "b" + "he", "ad" + ESC + "e" + whole, {whole}},
        {"sent again after some of the rest", ESC + "b" + "he", "ad" + whole, {whole}},
        {"only the first 16 bytes are looked for", longBill.substr(0, 30), longBill, {longBill}},
        {"a one-byte cut is skipped to its end", ESC, "b" + ESC + "e" + whole, {whole}},
        {"a query next", ESC + "b" + "he", query, {query}},
        {"a query after some of the rest", ESC + "b" + "he", "ad" + query + whole, {query, whole}},
        {"a query with its argument", ESC + "b" + "he", ESC + "!r" + "uid-1" + ESC + "e", {ESC + "!r" + "uid-1" + ESC + "e"}},
        {"a query cut and sent again", ESC + "!I", query, {query}},
        {"ESC ! inside a block of the rest opens nothing", ESC + "b" + ESC + "F" + "q",
         "r" + ESC + "!I" + ETX + "tail" + ESC + "e" + whole, {whole}},
        {"ESC ! with a letter that is no query opens nothing", ESC + "b" + "he", ESC + "!x" + ESC + "e" + whole,
         {whole}},
        {"the ESC before the gap belongs to the cut bill", ESC + "b" + "he" + ESC, "!I" + ESC + "e" + whole, {whole}},
    };
    for (const Case& c : cases)
        for (size_t chunk : {size_t{1}, size_t{1000}}) {
            BillFraming f;
            ASSERT_EQ(f.feed(c.cut).event, BillFraming::Event::None) << c.name;
            f.discardCurrent(BillFraming::Cut::Paused);
            std::vector<std::string> bills;
            for (size_t pos = 0; pos < c.stream.size(); pos += chunk) {
                std::string_view piece = std::string_view(c.stream).substr(pos, chunk);
                while (!piece.empty()) {
                    auto step = f.feed(piece);
                    piece.remove_prefix(step.consumed);
                    if (step.event == BillFraming::Event::Bill) bills.push_back(f.takeBill());
                }
            }
            EXPECT_EQ(bills, c.bills) << c.name << " chunk " << chunk;
            EXPECT_FALSE(f.inBill()) << c.name << " chunk " << chunk;
        }
}

TEST(BillFraming, CapsTheSizeOfABillAndOfASkippedRest) {
    BillFraming f(8);
    EXPECT_EQ(f.feed("1234567").event, BillFraming::Event::None);
    auto step = f.feed("89" + ESC + "e");
    EXPECT_EQ(step.event, BillFraming::Event::TooLarge);
    EXPECT_EQ(step.consumed, 2u);
    EXPECT_FALSE(f.inBill());

    // Exactly at the cap is fine.
    std::string bill = "123456" + ESC + "e";
    ASSERT_EQ(f.feed(bill).event, BillFraming::Event::Bill);
    EXPECT_EQ(f.takeBill(), bill);

    f.feed("12");
    f.discardCurrent(BillFraming::Cut::Paused);
    EXPECT_EQ(f.feed("3456789").event, BillFraming::Event::TooLarge);
}

namespace {

// Feeds the stream after a cut of the given kind (and, when given, some of the rest
// followed by a pause of the POS); the bills read from it.
std::vector<std::string> billsAfterCut(const std::string& cut, BillFraming::Cut how, const std::string& stream,
                                       size_t chunk, const std::string& restBeforePause = {}) {
    BillFraming f;
    EXPECT_EQ(f.feed(cut).event, BillFraming::Event::None);
    f.discardCurrent(how);
    if (!restBeforePause.empty()) {
        EXPECT_EQ(f.feed(restBeforePause).event, BillFraming::Event::None);
        f.pause();
    }
    std::vector<std::string> bills;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
        std::string_view piece = std::string_view(stream).substr(pos, chunk);
        while (!piece.empty()) {
            auto step = f.feed(piece);
            piece.remove_prefix(step.consumed);
            if (step.event == BillFraming::Event::Bill) bills.push_back(f.takeBill());
        }
    }
    EXPECT_FALSE(f.inBill());
    return bills;
}

}  // namespace

// A POS that gives up on a bill cut by a pause and sends another bill: whatever its
// kind, the bill is read whole from its opening, after a cut inside or outside a block,
// or after some of the rest and another pause, and the bill after it too.
TEST(BillFraming, ABillOfAnyKindSentAfterThePauseEndsTheSkip) {
    const std::string crlf = "\r\n";
    const std::string items = "^t" + crlf + "^DChlieb^k^Q1^k" + ESC + "2NNN 1.50" + crlf + ESC + "k 1.50" + crlf + ESC +
                              "P1 1.50" + crlf;
    struct Kind {
        const char* name;
        std::string bill;
    };
    const std::vector<Kind> kinds = {
        {"cash receipt", ESC + "b" + items + ESC + "e"},
        {"invoice payment", ESC + "B^t" + crlf + "^I2026-1^k" + ESC + "0NNN 10.00" + crlf + ESC + "e"},
        {"withdrawal", ESC + "v^t" + crlf + "Vyber" + crlf + ESC + "k 5.00" + crlf + ESC + "P1 5.00" + crlf + ESC + "e"},
        {"deposit", ESC + "V^t" + crlf + "Vklad" + crlf + ESC + "k 50.00" + crlf + ESC + "P1 50.00" + crlf + ESC + "e"},
        {"receipt t", ESC + "t" + items + ESC + "e"},
        {"receipt p", ESC + "p" + items + ESC + "e"},
        {"receipt L", ESC + "L" + ESC + "e"},
        {"location", ESC + "G" + crlf + "^OPredajna^k" + crlf + ESC + "e"},
        {"non-fiscal document", ESC + "n" + "Text" + crlf + ESC + "e"},
        {"print data", ESC + "F" + "data" + ESC + "e" + ETX + ESC + "e"},
        {"command >", ESC + ">" + ESC + "e"},
        {"drawer", ESC + "o" + ESC + "e"},
        {"JSON request", ESC + "{\"type\":\"PAVRIX\",\"Value\":1.5}" + ESC + "e"},
        {"report over numbers", ESC + "XS" + "26010100001\r26010100009\r" + ESC + "e"},
        {"report over dates", ESC + "XD" + "01.01.2026\r31.01.2026\r" + ESC + "e"},
        {"monthly report", ESC + "m" + ESC + "e"},
        {"intermediate report", ESC + "x" + ESC + "e"},
        {"daily report", ESC + "d" + ESC + "e"},
        {"copy of the last receipt", ESC + "c" + ESC + "e"},
        {"copy of a receipt", ESC + "C" + "26010100001" + ESC + "e"},
        {"last stored document", ESC + "Q" + ESC + "e"},
        {"stored document", ESC + "q" + "26010100001" + ESC + "e"},
        {"stored record", ESC + "U" + "26010100001" + ESC + "e"},
        {"query", ESC + "!I" + ESC + "e"},
        {"device information", ESC + "I" + ESC + "e"},
        {"information text", ESC + "i" + ESC + "e"},
        {"printer state", ESC + "\x11" + ESC + "e"},
        {"printer state 2", ESC + "\x12" + ESC + "e"},
        {"settings command", ESC + "+T1" + ESC + "e"},
        {"send offline receipts", ESC + "S" + ESC + "e"},
        {"log header", ESC + "g" + ESC + "e"},
    };
    struct CutAt {
        const char* name;
        std::string cut;
        std::string restBeforePause;
    };
    const std::vector<CutAt> cuts = {
        {"outside a block", ESC + "V^t" + crlf + "Vkl", ""},
        {"inside a block", ESC + "b" + ESC + "F" + "q", ""},
        {"after an ESC", ESC + "b^t" + crlf + ESC, ""},
        {"then some of the rest and a pause", ESC + "b^t" + crlf + "^DMli", "eko^k" + ESC},
    };
    const std::string next = ESC + "!v" + ESC + "e";
    for (const Kind& k : kinds)
        for (const CutAt& c : cuts)
            for (size_t chunk : {size_t{1}, size_t{1000}})
                EXPECT_EQ(billsAfterCut(c.cut, BillFraming::Cut::Paused, k.bill + next, chunk, c.restBeforePause),
                          (std::vector<std::string>{k.bill, next}))
                    << k.name << ", cut " << c.name << ", chunk " << chunk;
}

// Past the first bytes after the pause, and after bytes dropped in mid-stream, the
// skipped bytes are the cut bill's own: its item lines, blocks and codes that open
// bills elsewhere do not end the skip; its end does, and the next bill is read. (A bill
// glued to some of the rest with no pause between them goes with that rest.)
TEST(BillFraming, TheCutBillsOwnBytesDoNotEndTheSkip) {
    const std::string crlf = "\r\n";
    const std::string next = ESC + "V^t" + crlf + ESC + "k 1.00" + crlf + ESC + "e";
    struct Row {
        const char* name;
        BillFraming::Cut how;
        std::string rest;
    };
    const std::vector<Row> rows = {
        {"an item line of the VAT class G first", BillFraming::Cut::Paused,
         ESC + "GNNR 7.00" + crlf + ESC + "k 7.00" + crlf + ESC + "e"},
        {"a later document-kind code, ESC n and a block", BillFraming::Cut::Paused,
         "ko" + crlf + ESC + "V" + ESC + "n" + ESC + "F" + "x" + ESC + "e" + ETX + ESC + "d" + ESC + "e"},
        {"ESC ! with a letter that is no query first", BillFraming::Cut::Paused, ESC + "!x" + ESC + "e"},
        {"dropped in mid-stream, a block first", BillFraming::Cut::Midstream, ESC + "F" + "x" + ETX + ESC + "e"},
        {"dropped in mid-stream, a code first", BillFraming::Cut::Midstream, ESC + "d" + ESC + "e"},
    };
    for (const Row& r : rows)
        for (size_t chunk : {size_t{1}, size_t{1000}})
            EXPECT_EQ(billsAfterCut(ESC + "b^t" + crlf + "^DMli", r.how, r.rest + next, chunk),
                      (std::vector<std::string>{next}))
                << r.name << ", chunk " << chunk;
}
