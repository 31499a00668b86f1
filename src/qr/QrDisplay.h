#pragma once
// What the QR module puts on the serial customer display: the two rows of a QR
// display and the display's QR command, built from the request's texts. Pure.
#include <string>
#include <string_view>

namespace qr {

struct DisplayLines {
    std::string line1;
    std::string line2;
    bool textMode = false;  // line 2 came from the request: both lines left-aligned
};

// Line 2 as given (text mode) or, when empty, the amount ("%0.2f") with blanks in
// front until it is as long as line 1, so it ends where line 1 ends.
DisplayLines displayLines(std::string line1, std::string line2, double amount);

// The display's QR command: prefix, the text, CR LF; empty for an empty text.
std::string displayQrBytes(std::string_view qrText);

// Cursor to row 1, line 1, CR LF, cursor to row 2, line 2.
std::string displaySerialText(std::string_view line1, std::string_view line2);

// The operator's message for a serial port that cannot be used (CP1250).
extern const std::string kSerialPortErrorCaption;
std::string serialPortErrorText(const std::string& portName);

}  // namespace qr
