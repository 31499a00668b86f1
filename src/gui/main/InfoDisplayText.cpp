/*
 * Formats amounts, rates, codes and durations as display text from the arguments alone, keeping no
 * state.
 */
#include "gui/main/InfoDisplayText.h"

#include <fmt/format.h>

#include <cmath>

namespace orvik::zk7300::gui {

std::string amountText(double value) {
    if (!std::isfinite(value)) return "0.00";
    double magnitude = std::fabs(value);
    if (magnitude >= 1e8) return fmt::format("{:.7E}", value);
    // Eight significant digits first, then two decimals.
    int digitsBefore = magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    // 12345678.9 has eight digits before the point, so no decimals are kept and the text is
    // "12345679.00". The 1e8 branch above keeps this from going negative.
    int decimals = std::min(2, 8 - digitsBefore);
    double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    std::string text = fmt::format("{:.2f}", rounded);
    // -0.001 rounds to negative zero, which would print with its sign.
    if (text == "-0.00") text = "0.00";
    return text;
}

std::string rateCaption(uint16_t rate) { return "Obr. " + std::to_string(rate) + "%"; }

std::string printerKindText(int kind) {
    if (kind == 2) return "ZT7300";
    if (kind == 1) return "ZT7300WS";
    return "NO PRINTER";
}

std::string clockText(int64_t elapsedMs) {
    // Both parts would carry a sign otherwise: -1500 would give "-1:-500".
    if (elapsedMs < 0) elapsedMs = 0;
    return std::to_string(elapsedMs / 1000) + ":" + std::to_string(elapsedMs % 1000);
}

std::string connectionTypeName(int type) {
    switch (type) {
        case -1:
            return "žiadny";
        case 0:
            return "RS232";
        case 1:
            return "TCP/IP";
        case 2:
            return "Bluetooth";
        case 3:
            return "Moxa";
        default:
            return {};
    }
}

}  // namespace orvik::zk7300::gui
