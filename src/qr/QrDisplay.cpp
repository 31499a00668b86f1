/*
 * Builds the byte strings for the serial customer display and the operator's port error text. The
 * row texts made by one function can be passed to another that puts the cursor commands before
 * them.
 */
#include "qr/QrDisplay.h"

#include "qr/QrConstants.h"
#include "qr/QrHelpers.h"

namespace qr {

namespace {
constexpr std::string_view kRow1{"\x1F\x24\x01\x01", 4};
constexpr std::string_view kRow2{"\x1F\x24\x01\x02", 4};
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

const std::string kSerialPortErrorCaption = "Chyba s\xE9" "rioveho portu";

std::string serialPortErrorText(const std::string& portName) {
    // The literal is split after its hex escapes because an escape takes every hex digit that
    // follows: "\xE1ciou" would swallow the "c".
    return "S\xE9" "riov\xFD" " port " + portName + " neexistuje alebo je dr\x9E" "an\xFD" " inou aplik\xE1" "ciou.";
}

DisplayLines displayLines(std::string line1, std::string line2, double amount) {
    DisplayLines d;
    d.textMode = !line2.empty();
    if (!d.textMode) {
        line2 = formatNumber(amount, "%0.2f");
        if (line1.size() > line2.size()) line2.insert(0, line1.size() - line2.size(), ' ');
    }
    d.line1 = std::move(line1);
    d.line2 = std::move(line2);
    return d;
}

std::string displayQrBytes(std::string_view qrText) {
    if (qrText.empty()) return {};
    std::string out(dspCmdQrPrefix);
    out += qrText;
    out += kLineEnd;
    return out;
}

std::string displaySerialText(std::string_view line1, std::string_view line2) {
    std::string out(kRow1);
    out += line1;
    out += kLineEnd;
    out += kRow2;
    out += line2;
    return out;
}

}  // namespace qr
