#include "intake/BillFraming.h"

namespace orvik::zk7300::dal {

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
        if (!discarding_) current_.push_back(static_cast<char>(c));
        bool end = false;
        if (inBlock_) {
            if (c == kEtx) {
                inBlock_ = false;
                prev_ = c;
            }
        } else if (prev_ == kEsc && c == 'F') {
            // The opening ESC stays the previous byte until the block's ETX.
            inBlock_ = true;
        } else if (prev_ == kEsc && c == 'e') {
            end = true;
        } else {
            prev_ = c;
        }
        if (end) {
            step.event = discarding_ ? Event::Discarded : Event::Bill;
            step.consumed = i + 1;
            if (!discarding_) done_ = std::move(current_);
            current_.clear();
            size_ = 0;
            prev_ = 0;
            inBlock_ = false;
            discarding_ = false;
            return step;
        }
    }
    step.consumed = data.size();
    return step;
}

std::string BillFraming::takeBill() { return std::move(done_); }

void BillFraming::discardCurrent() {
    if (size_ == 0) return;  // nothing begun: the next byte starts a new bill
    current_.clear();
    current_.shrink_to_fit();
    discarding_ = true;
}

void BillFraming::reset() {
    current_.clear();
    size_ = 0;
    prev_ = 0;
    inBlock_ = false;
    discarding_ = false;
}

}  // namespace orvik::zk7300::dal
