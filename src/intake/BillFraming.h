#pragma once
// The framing of bills on the POS's TCP stream, as a pure byte-stream state machine
// (no sockets, no time) so that it can be tested and fuzzed on its own.
//
// A bill runs from its first byte up to and including ESC 'e' (0x1B 0x65) found
// outside blocks; ESC 'F' opens a block that runs up to and including the next ETX
// (0x03), and inside a block ESC 'e' does not end the bill. Bytes pass unchanged.
// Bytes after the end of a bill belong to the next one.
//
// When a bill cannot be completed, discardCurrent() makes the rest of that bill be
// skipped up to its own end instead of being taken as a new bill. A POS that gave up
// on the bill and sends something else ends the skip as well, at an opening, which
// then begins a new bill:
// - the opening bytes of the dropped bill coming again (the bill sent again from its
//   start);
// - when the bill was cut because the POS paused (a read time-out), or the POS paused
//   again in the skipped rest (pause()): the opening of a bill of any kind as the first
//   bytes after the pause. The POS either goes on with the cut bill or gave up on it
//   and sends a new one, which begins there;
// - a query, anywhere outside blocks: ESC '!' and one of the query letters
//   (QueryBill.h). The print data of a receipt uses no ESC '!', and a query is a bill
//   of its own.
// Elsewhere in the skipped rest an opening is not looked for: the print data of a bill
// holds the same bytes (blocks, item lines, a second document-kind code).
#include "intake/BillLimits.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::zk7300::dal {

class BillFraming {
public:
    static constexpr size_t kDefaultMaxBill = kMaxBillBytes;
    // How much of a dropped bill's start is looked for again.
    static constexpr size_t kOpening = 16;

    enum class Event {
        None,       // all given bytes consumed, the bill (or the skipped rest) goes on
        Bill,       // a bill ended; takeBill() returns it
        Discarded,  // the skip ended: at the dropped bill's end, or at an opening
                    // (then inBill() holds that opening as a new bill)
        TooLarge,   // the bill (or skipped rest) passed the size cap; the framing is reset
    };
    struct Step {
        Event event = Event::None;
        size_t consumed = 0;  // bytes of the input used up to and including the event
    };
    // Why a bill is cut: the POS paused in it (its next bytes may open a new bill), or
    // its bytes were dropped in mid-stream (its next bytes are the bill's own).
    enum class Cut { Paused, Midstream };
    enum class Opening { No, Yes, Undecided };

    explicit BillFraming(size_t maxBill = kDefaultMaxBill) : maxBill_(maxBill) {}

    // Whether the bytes, from their first, are the opening of a bill: ESC and the
    // character of a bill kind (those the escape-sequence classification knows); ESC
    // '!' only with a query letter, and ESC 'G' (a location) only when no item code
    // follows, since an item line of the VAT class G begins with the same two bytes.
    // Undecided while the bytes are too few to tell.
    static Opening opening(std::string_view bytes);

    // Consumes bytes up to the first event; the bytes after it are left to the caller.
    Step feed(std::string_view data);
    // The bill that the last Event::Bill ended (moved out).
    std::string takeBill();
    // Drops the bytes of the bill in progress and skips the rest of it, up to an
    // opening as the header says.
    void discardCurrent(Cut cut);
    // While a rest is skipped: the POS paused, so its next bytes may open a bill of any
    // kind, as right after a pause that cut a bill.
    void pause();
    // Forgets everything: the next byte starts a new bill.
    void reset();

    // Bytes of the current bill (or of the skipped rest) seen so far.
    size_t size() const { return size_; }
    bool inBill() const { return size_ > 0; }
    bool discarding() const { return discarding_; }
    size_t maxBill() const { return maxBill_; }

private:
    static constexpr unsigned char kEsc = 0x1B;
    static constexpr unsigned char kEtx = 0x03;

    size_t maxBill_;
    // One byte through the block and end rules; true when it ends a bill.
    bool advance(unsigned char c);
    // While skipping: the dropped bill's opening has just come again.
    bool openingAgain(unsigned char c);
    // While skipping: the skipped bytes have just completed an opening that ends the
    // skip (candidate_ holds it).
    bool openingEnds(unsigned char c);
    // Ends the skip: the given opening begins a new bill.
    void beginAgain(std::string opening);

    std::string current_;
    std::string done_;
    std::string opening_;    // the start of the dropped bill
    std::string window_;     // the last skipped bytes, as many as opening_ holds
    std::string candidate_;  // skipped bytes from an ESC that may open a bill
    size_t size_ = 0;
    unsigned char prev_ = 0;
    bool inBlock_ = false;
    bool discarding_ = false;
    bool afterPause_ = false;     // the skip began at a pause of the POS, or one came since
    bool anyKind_ = false;        // candidate_ began as the first byte after the pause
    size_t sincePause_ = 0;       // bytes skipped since the cut or the last pause
};

}  // namespace orvik::zk7300::dal
