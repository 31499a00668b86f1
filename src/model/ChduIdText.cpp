/*
 * Formats raw identifier bytes as grouped hexadecimal, for given bytes or those read from the
 * printer's CHDU.
 */
#include "model/ChduIdText.h"

#include "devices/Printer.h"
#include "foundation/CodePage.h"

namespace orvik::zk7300::bll {

std::string chduIdText(std::string_view identifier) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Eight bytes reserve 18 characters and use 17, since no dash leads.
    text.reserve(identifier.size() * 2 + identifier.size() / 4);
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        if (i != 0 && i % 4 == 0) text += '-';
        const auto byte = static_cast<unsigned char>(identifier[i]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string readChduIdText(dal::IPrinter* printer) {
    if (!printer) return utf8ToCp1250("CHDU nie je inicializované");
    // Held until the function returns, so it covers the CHDU read.
    dal::PrinterGuard guard(printer);
    return chduIdText(printer->getChdu().readChduId());
}

}  // namespace orvik::zk7300::bll
