#pragma once
// A read cursor over the bytes of a bill text. It keeps the rules of the bill-text
// readers explicit: `get` takes one byte and marks the cursor failed when none is
// left (as a stream does), `peek` looks without taking, `unget` steps back one byte,
// `seek` moves anywhere and clears the failed mark.
#include <cstddef>
#include <string>
#include <string_view>

namespace EKasa {

class TextCursor {
public:
    TextCursor() = default;
    explicit TextCursor(std::string text) : text_(std::move(text)) {}

    // Takes the next byte; false (and failed from then on) at the end of the text.
    bool get(char& c) noexcept {
        if (failed_ || pos_ >= text_.size()) {
            failed_ = true;
            return false;
        }
        c = text_[pos_++];
        return true;
    }
    // The next byte as 0..255, or -1 at the end or when failed.
    int peek() const noexcept {
        if (failed_ || pos_ >= text_.size()) return -1;
        return static_cast<unsigned char>(text_[pos_]);
    }
    // Puts the last taken byte back; refused (false) when failed or at the start.
    bool unget() noexcept {
        if (failed_ || pos_ == 0) return false;
        --pos_;
        return true;
    }
    // Moves to `pos` (at most the end) and clears the failed mark.
    void seek(std::size_t pos) noexcept {
        pos_ = pos < text_.size() ? pos : text_.size();
        failed_ = false;
    }
    void clear() noexcept { failed_ = false; }

    // A byte can still be taken.
    bool readable() const noexcept { return !failed_ && pos_ < text_.size(); }
    bool failed() const noexcept { return failed_; }
    std::size_t pos() const noexcept { return pos_; }
    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace EKasa
