#include "intake/BillFraming.h"

#include "ekasa/EscSequences.h"
#include "intake/PrintDataConstants.h"
#include "intake/QueryBill.h"

#include <algorithm>

namespace orvik::zk7300::dal {

BillFraming::Opening BillFraming::opening(std::string_view bytes) {
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != kEsc) return Opening::No;
    if (bytes.size() < 2) return Opening::Undecided;
    const char kind = bytes[1];
    if (!be::EscSequences::isRecognised(kind)) return Opening::No;
    if (kind != '!' && kind != 'G') return Opening::Yes;
    if (bytes.size() < 3) return Opening::Undecided;
    const auto next = static_cast<unsigned char>(bytes[2]);
    const bool opens = kind == '!' ? isQueryLetter(next) : printdata::itemKinds.find(bytes[2]) == std::string_view::npos;
    return opens ? Opening::Yes : Opening::No;
}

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

bool BillFraming::openingEnds(unsigned char c) {
    if (!candidate_.empty()) {
        candidate_.push_back(static_cast<char>(c));
        switch (opening(candidate_)) {
        case Opening::Undecided: return false;
        case Opening::Yes:
            // Past the first bytes after a pause only a query ends the skip.
            if (anyKind_ || candidate_[1] == '!') return true;
            break;
        case Opening::No: break;
        }
        candidate_.clear();
    }
    // An ESC the cut bill ended with opens nothing: both bytes must be skipped ones.
    const bool first = afterPause_ && sincePause_ == 0;
    if (c == kEsc && (first || !inBlock_)) {
        candidate_.assign(1, static_cast<char>(c));
        anyKind_ = first;
    }
    return false;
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
            const bool opens = openingEnds(c);
            if (again || opens) {
                // The dropped bill begins again (its opening never holds a bill's end,
                // since that bill never ended), or another bill begins: the opening,
                // just skipped, starts a new bill.
                beginAgain(again ? std::move(opening_) : std::move(candidate_));
                step.event = Event::Discarded;
                step.consumed = i + 1;
                return step;
            }
            ++sincePause_;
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

void BillFraming::discardCurrent(Cut cut) {
    if (size_ == 0 || discarding_) return;  // nothing begun, or already skipping
    opening_ = current_.substr(0, std::min(current_.size(), kOpening));
    if (opening_.size() < 2) opening_.clear();  // one byte would match anywhere
    window_.clear();
    candidate_.clear();
    current_.clear();
    current_.shrink_to_fit();
    discarding_ = true;
    afterPause_ = cut == Cut::Paused;
    anyKind_ = false;
    sincePause_ = 0;
}

void BillFraming::pause() {
    if (!discarding_) return;
    afterPause_ = true;
    sincePause_ = 0;
    candidate_.clear();  // an ESC before the pause opens nothing after it
}

void BillFraming::reset() {
    current_.clear();
    opening_.clear();
    window_.clear();
    candidate_.clear();
    size_ = 0;
    prev_ = 0;
    inBlock_ = false;
    discarding_ = false;
    afterPause_ = false;
    anyKind_ = false;
    sincePause_ = 0;
}

}  // namespace orvik::zk7300::dal
