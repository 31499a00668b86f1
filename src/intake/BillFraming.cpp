#include "intake/BillFraming.h"

#include "intake/QueryBill.h"

#include <algorithm>

namespace orvik::zk7300::dal {

bool BillFraming::advance(unsigned char c) {
    if (inBlock_) {
        if (c == kEtx) {
            inBlock_ = false;
            prev_ = c;
        }
    } else if (prev_ == kEsc && c == 'F') {
        // The opening ESC stays the previous byte until the block's ETX.
        inBlock_ = true;
    } else if (prev_ == kEsc && c == 'e') {
        return true;
    } else {
        prev_ = c;
    }
    return false;
}

bool BillFraming::openingAgain(unsigned char c) {
    if (opening_.empty()) return false;
    window_.push_back(static_cast<char>(c));
    if (window_.size() > opening_.size()) window_.erase(0, 1);
    return window_ == opening_;
}

bool BillFraming::queryBegins(unsigned char c) {
    const bool letterAfterBang = bangSkipped_ && isQueryLetter(c);
    // Both bytes of ESC '!' skipped: an ESC that the cut bill ended with opens nothing.
    bangSkipped_ = !inBlock_ && prev_ == kEsc && c == '!' && skipped_ > 0;
    return letterAfterBang;
}

void BillFraming::beginAgain(std::string opening) {
    reset();
    for (char o : opening) advance(static_cast<unsigned char>(o));
    current_ = std::move(opening);
    size_ = current_.size();
}

BillFraming::Step BillFraming::feed(std::string_view data) {
    Step step;
    for (size_t i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (++size_ > maxBill_) {
            reset();
            step.event = Event::TooLarge;
            step.consumed = i + 1;
            return step;
        }
        if (discarding_) {
            const bool again = openingAgain(c);
            const bool query = queryBegins(c);
            if (again || query) {
                // The dropped bill begins again (its opening never holds a bill's end,
                // since that bill never ended), or a query begins: the opening, just
                // skipped, starts a new bill.
                beginAgain(again ? std::move(opening_) : std::string{static_cast<char>(kEsc), '!', static_cast<char>(c)});
                step.event = Event::Discarded;
                step.consumed = i + 1;
                return step;
            }
            ++skipped_;
        }
        if (!discarding_) current_.push_back(static_cast<char>(c));
        if (advance(c)) {
            step.event = discarding_ ? Event::Discarded : Event::Bill;
            step.consumed = i + 1;
            if (!discarding_) done_ = std::move(current_);
            reset();
            return step;
        }
    }
    step.consumed = data.size();
    return step;
}

std::string BillFraming::takeBill() { return std::move(done_); }

void BillFraming::discardCurrent() {
    if (size_ == 0 || discarding_) return;  // nothing begun, or already skipping
    opening_ = current_.substr(0, std::min(current_.size(), kOpening));
    if (opening_.size() < 2) opening_.clear();  // one byte would match anywhere
    window_.clear();
    current_.clear();
    current_.shrink_to_fit();
    discarding_ = true;
    skipped_ = 0;
    bangSkipped_ = false;
}

void BillFraming::reset() {
    current_.clear();
    opening_.clear();
    window_.clear();
    size_ = 0;
    prev_ = 0;
    inBlock_ = false;
    discarding_ = false;
    skipped_ = 0;
    bangSkipped_ = false;
}

}  // namespace orvik::zk7300::dal
