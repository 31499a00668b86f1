#pragma once
// Where a module's message box goes when it has a caption and an icon of its own
// (the QR module's serial-port and certificate boxes). The windowed program installs
// a sink that shows a real box; without one the module tells the user interface in
// one line, as the windowless program always does.
#include <atomic>
#include <cstdint>
#include <string>

class MessageBoxSink {
public:
    virtual ~MessageBoxSink() = default;
    // Caption and text in CP1250; flags and the answer are the Windows message-box
    // values the callers use (MB_OK, MB_ICONWARNING, ... -> IDOK, IDYES, ...).
    // Callable on any thread.
    virtual int32_t show(const std::string& caption, const std::string& text, uint32_t flags) = 0;
};

class MessageBoxLocator {
public:
    // Does not take ownership; nullptr removes the sink.
    static void set(MessageBoxSink* sink) noexcept { slot_.store(sink, std::memory_order_release); }
    // Null when no sink is installed.
    static MessageBoxSink* get() noexcept { return slot_.load(std::memory_order_acquire); }

private:
    static inline std::atomic<MessageBoxSink*> slot_{nullptr};
};
