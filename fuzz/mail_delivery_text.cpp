// Outside bytes on the way to a mailed receipt: the print text (from the POS bill),
// the customer's address, the external client's status file, and a subject and
// address in the message we write. None may crash; the readers keep their promises:
// the last printer-sequence rule leaves none of its kind, an accepted address holds no character a
// header, command or argument could read otherwise, and no text adds a header line.
#include "delivery/CustomerAddress.h"
#include "delivery/ExternalMailClient.h"
#include "delivery/MimeMessage.h"
#include "delivery/ReceiptMailText.h"
#include "foundation/FmException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace orvik::zk7300::dal;

namespace {

void checkBody(std::string_view in) {
    const std::string body = receiptMailBody(in);
    for (size_t i = 0; i + 1 < body.size(); ++i)
        if (body[i] == '\x1b' && body[i + 1] == 'p') std::abort();  // the last rule leaves none
    size_t lines = splitReceiptLines(body).size();
    if (lines == 0) std::abort();
}

void checkAddress(std::string_view in) {
    if (!isAcceptableCustomerAddress(in)) return;
    for (char c : in)
        if (std::string_view(" \t\r\n\"'`$;|&<>()\\*?[]{}!#~,").find(c) != std::string_view::npos || c == '\0')
            std::abort();
}

void checkMessage(std::string_view in) {
    MimeMessage m;
    m.from = "pokladna@shop.test";
    m.to = isAcceptableCustomerAddress(in) ? std::string(in) : "zakaznik@example.test";
    m.subject = std::string(in);
    m.body = std::string(in);
    m.attachments.push_back({std::string(in), std::string(in)});
    m.boundary = "=_orvik_0123456789abcdef";
    std::string text;
    try {
        text = buildMimeMessage(m);
    } catch (const FmException&) {
        return;
    }
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) std::abort();
    const std::string_view headers(text.data(), end + 2);
    static const std::string_view known[] = {"Date: ", "From: ", "To: ", "Subject: ", "Message-ID: ",
                                             "MIME-Version: ", "Content-Type: ", " "};
    for (size_t pos = 0; pos < headers.size();) {
        size_t eol = headers.find("\r\n", pos);
        if (eol == std::string_view::npos) std::abort();
        std::string_view line = headers.substr(pos, eol - pos);
        bool ok = false;
        for (std::string_view k : known) ok = ok || line.substr(0, k.size()) == k;
        if (!ok || line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
            std::abort();
        pos = eol + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    checkBody(in);
    checkAddress(in);
    (void)readMailStatus(in);
    if (size <= 4096) checkMessage(in);
    return 0;
}
