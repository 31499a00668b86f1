#pragma once
// The on-screen customer display window as the QR module sees it. The windows
// install the real one (it hands the work to the main thread and waits); without
// windows nothing is shown.
#include <cstdint>
#include <string>

namespace qr {

// What the window shows: two headlines, the QR code (none when empty) and two lines,
// left-aligned or centred, closing itself after timeMs. Texts are CP1250.
struct CustomerDisplayContent {
    std::string head;
    std::string foot;
    std::string qrText;
    std::string line1;
    std::string line2;
    bool leftAligned = false;
    int32_t timeMs = 0;

    bool operator==(const CustomerDisplayContent&) const = default;
};

class ICustomerDisplay {
public:
    virtual ~ICustomerDisplay() = default;
    // Shows the content: a window already shown takes it in place, with its close
    // time started anew; a content the window cannot draw closes it and throws.
    virtual void show(const CustomerDisplayContent& content) = 0;
    virtual void close() = 0;
    // Starts the window's close timer.
    virtual void startCloseTimer() = 0;
};

class NullCustomerDisplay final : public ICustomerDisplay {
public:
    void show(const CustomerDisplayContent&) override {}
    void close() override {}
    void startCloseTimer() override {}
};

}  // namespace qr
