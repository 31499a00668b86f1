#include "devices/Fiscal.h"

namespace orvik::zk7300::dal {

std::string Registration::idText() const {
    if (isValid()) return receiptId;
    if (hasEkasaError()) return errorText;
    return "NONE";
}

bool isAnswerCommand(char c) {
    static constexpr std::string_view codes = "CcqQUIi!\x11\x12+xdmXSg";
    return c != '\0' && codes.find(c) != std::string_view::npos;
}

FiscalBill FiscalBill::command(std::string bytes) {
    FiscalBill b;
    auto esc = bytes.find('\x1B');
    if (esc != std::string::npos && esc + 1 < bytes.size()) {
        std::size_t len = bytes[esc + 1] == 'X' && esc + 2 < bytes.size() ? 3 : 2;
        b.escSequence = bytes.substr(esc, len);
        b.firstFlag = isAnswerCommand(bytes[esc + 1]);
        b.anyFlag = b.firstFlag;
    }
    b.text = std::move(bytes);
    return b;
}

}  // namespace orvik::zk7300::dal
