// Arbitrary bytes as the SMTP server's answer lines (EHLO and the rest): read line by
// line as the mail transfer delivers them, and at once as one text, which must give
// the same offer. A mechanism is one upper-case word without spaces or line breaks,
// and only an AUTH line announces any. Never a crash.
#include "delivery/SmtpEmail.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using orvik::zk7300::dal::readServerLines;
using orvik::zk7300::dal::SmtpServerOffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SmtpServerOffer whole;
    readServerLines(whole, text);
    SmtpServerOffer byLine;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t eol = rest.find('\n');
        const size_t n = eol == std::string_view::npos ? rest.size() : eol + 1;
        readServerLines(byLine, rest.substr(0, n));
        rest.remove_prefix(n);
    }
    if (whole.authAnnounced != byLine.authAnnounced || whole.mechanisms != byLine.mechanisms) std::abort();
    if (!whole.authAnnounced && !whole.mechanisms.empty()) std::abort();
    for (const auto& m : whole.mechanisms) {
        if (m.empty()) std::abort();
        for (char c : m)
            if (c == ' ' || c == '\n' || std::islower(static_cast<unsigned char>(c))) std::abort();
    }
    return 0;
}
