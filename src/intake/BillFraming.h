#pragma once
// The framing of bills on the POS's TCP stream, as a pure byte-stream state machine
// (no sockets, no time) so that it can be tested and fuzzed on its own.
//
// A bill runs from its first byte up to and including ESC 'e' (0x1B 0x65) found
// outside blocks; ESC 'F' opens a block that runs up to and including the next ETX
// (0x03), and inside a block ESC 'e' does not end the bill. Bytes pass unchanged.
// Bytes after the end of a bill belong to the next one.
//
// When a bill cannot be completed in time, discardCurrent() makes the rest of that
// bill be skipped up to its own end instead of being taken as a new bill. A POS that
// gave up on the bill and sends something else ends the skip as well, at one of two
// openings, which then begin a new bill:
// - the opening bytes of the dropped bill coming again (the bill sent again from its
//   start);
// - a query: ESC '!' and one of the query letters, outside blocks (QueryBill.h). The
//   print data of a receipt uses no ESC '!', and a query is a bill of its own.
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
        Discarded,  // the skip ended: at the dropped bill's end, or at its start sent
                    // again (then inBill() holds that start as a new bill)
        TooLarge,   // the bill (or skipped rest) passed the size cap; the framing is reset
    };
    struct Step {
        Event event = Event::None;
        size_t consumed = 0;  // bytes of the input used up to and including the event
    };

    explicit BillFraming(size_t maxBill = kDefaultMaxBill) : maxBill_(maxBill) {}

    // Consumes bytes up to the first event; the bytes after it are left to the caller.
    Step feed(std::string_view data);
    // The bill that the last Event::Bill ended (moved out).
    std::string takeBill();
    // Drops the bytes of the bill in progress and skips the rest of it (or up to its
    // start sent again).
    void discardCurrent();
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
    // While skipping: a query has just begun (ESC '!' and a query letter, all skipped
    // bytes outside blocks).
    bool queryBegins(unsigned char c);
    // Ends the skip: the given opening begins a new bill.
    void beginAgain(std::string opening);

    std::string current_;
    std::string done_;
    std::string opening_;  // the start of the dropped bill
    std::string window_;   // the last skipped bytes, as many as opening_ holds
    size_t size_ = 0;
    unsigned char prev_ = 0;
    bool inBlock_ = false;
    bool discarding_ = false;
    size_t skipped_ = 0;         // bytes skipped since discardCurrent()
    bool bangSkipped_ = false;   // the last skipped bytes were ESC '!' outside blocks
};

}  // namespace orvik::zk7300::dal
