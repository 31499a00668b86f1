/*
 * Builds the whole text of a mail message: the header lines, then either the body alone or a
 * multipart/mixed sequence of the body and one part per attachment. buildMimeMessage checks both
 * addresses and the boundary before it writes anything, and throws FmException when one is
 * unusable; subject and file names are encoded where needed instead of being refused. Body and
 * files go out as Base64, whose alphabet has no "-", so no line of content can be taken for a
 * boundary line.
 */
#include "delivery/MimeMessage.h"

#include "delivery/Email.h"
#include "foundation/Base64.h"
#include "foundation/FmException.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace orvik::zk7300::dal {

namespace {

// CR and LF count as not printable, so a text that passes cannot begin a new header line. An empty
// text passes, which is why checkAddress tests for that itself.
bool isPlainPrintable(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// An address that can stand in a header and an SMTP command as it is.
void checkAddress(const std::string& address, const char* what) {
    bool ok = !address.empty() && isPlainPrintable(address);
    for (char c : address)
        if (c == '<' || c == '>' || c == ' ' || c == '"' || c == ',' || c == ';') ok = false;
    if (!ok) throw FmException(kEmailErrorCode, std::string("e-mail: unusable ") + what + " address");
}

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
    // The tests run from the highest lead byte down: 0xe2 gives 3, while 0xf8 fails the first test
    // and gets 1 from the second. Continuation bytes, 0x80 to 0xbf, reach the last line.
    if (lead >= 0xf0 && lead < 0xf8) return 4;
    if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
    if (lead >= 0xc0) return 2;
    return 1;
}

// A quotation mark or backslash would need escaping in the quoted form, so such a name takes the
// percent form too. "é.pdf" becomes filename*=UTF-8''%C3%A9.pdf.
std::string fileNameParameter(const std::string& name) {
    bool plain = isPlainPrintable(name);
    for (char c : name)
        if (c == '"' || c == '\\') plain = false;
    if (plain) return "filename=\"" + name + "\"";
    // RFC 2231: charset, empty language, percent-encoded bytes.
    std::string out = "filename*=UTF-8''";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string nameParameter(const std::string& name) {
    // The older "name" parameter, only where it needs no encoding.
    std::string p = fileNameParameter(name);
    // substr(8) cuts off "filename" and keeps the rest from the equals sign, giving ;
    // name="a.pdf". The encoded form starts with "filename*=" and so does not match.
    return p.rfind("filename=", 0) == 0 ? "; name" + p.substr(8) : std::string();
}

}  // namespace

std::string formatMailDate(Clock::SystemTime at, std::chrono::seconds utcOffset) {
    static const std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The offset is added before gmtime_r splits the time, so the result does not depend on the
    // time zone set for the process.
    time_t local = std::chrono::system_clock::to_time_t(at) + static_cast<time_t>(utcOffset.count());
    std::tm t{};
    gmtime_r(&local, &t);
    // Whole minutes: 5400 s gives 90, printed as +0130. The sign is taken off first, because / and
    // % would otherwise both yield negative parts.
    long off = static_cast<long>(utcOffset.count()) / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, sign, off / 60, off % 60);
    return buf;
}

std::string encodeHeaderText(const std::string& utf8) {
    // Long plain text is encoded as well, since the encoded form can be folded into short lines.
    if (isPlainPrintable(utf8) && utf8.size() <= 900) return utf8;
    // "=?UTF-8?B?" + 60 Base64 characters + "?=" is 72 characters: 45 bytes a word,
    // never cutting a UTF-8 sequence.
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t end = i;
        while (end < utf8.size()) {
            size_t len = sequenceLength(static_cast<unsigned char>(utf8[end]));
            if (end + len > utf8.size()) len = utf8.size() - end;
            // After 44 ASCII bytes a two-byte letter would make 46, so it starts the next word. A
            // sequence is at most 4 bytes, so each word takes at least one and the outer loop
            // moves on.
            if (end - i + len > 45) break;
            end += len;
        }
        // CR LF and a space fold the header; readers drop that space between two encoded words.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(utf8.data() + i, end - i) + "?=";
        i = end;
    }
    return out;
}

std::string base64Lines(const std::string& bytes) {
    std::string b64 = base64Encode(bytes.data(), bytes.size());
    std::string out;
    // Each line of 76 adds 2 characters, or 1 per 38; the final 2 cover a part line. 100
    // characters need 104, and 100 + 2 + 2 reserves just that.
    out.reserve(b64.size() + b64.size() / 38 + 2);
    for (size_t i = 0; i < b64.size(); i += 76) {
        out.append(b64, i, 76);
        out += "\r\n";
    }
    return out;
}

std::string contentTypeOf(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    // A name without a dot leaves this empty and ends as application/octet-stream.
    std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "pdf") return "application/pdf";
    if (ext == "txt") return "text/plain";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

std::string buildMimeMessage(const MimeMessage& m) {
    checkAddress(m.from, "sender");
    checkAddress(m.to, "recipient");
    bool boundaryOk = !m.boundary.empty() && m.boundary.size() <= 60;
    for (char c : m.boundary)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '='))
            boundaryOk = false;
    if (!boundaryOk) throw FmException(kEmailErrorCode, "e-mail: unusable MIME boundary");

    std::string out;
    out += "Date: " + formatMailDate(m.date, m.utcOffset) + "\r\n";
    out += "From: " + m.from + "\r\n";
    out += "To: " + m.to + "\r\n";
    out += "Subject: " + encodeHeaderText(m.subject) + "\r\n";
    // An unusable message id costs only this header; the message is still built.
    if (!m.messageId.empty() && isPlainPrintable(m.messageId))
        out += "Message-ID: <" + m.messageId + ">\r\n";
    out += "MIME-Version: 1.0\r\n";

    const std::string textHeaders =
        "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n";
    if (m.attachments.empty()) {
        out += textHeaders + "\r\n" + base64Lines(m.body);
        return out;
    }
    const std::string dash = "--" + m.boundary;
    out += "Content-Type: multipart/mixed; boundary=\"" + m.boundary + "\"\r\n\r\n";
    out += "This is a message in MIME format.\r\n";
    // The body, the header block and each Base64 line end in CR LF, so the next boundary starts on
    // a line of its own, even when the body is empty.
    out += dash + "\r\n" + textHeaders + "\r\n" + base64Lines(m.body);
    for (const MimeAttachment& a : m.attachments) {
        out += dash + "\r\n";
        out += "Content-Type: " + contentTypeOf(a.fileName) + nameParameter(a.fileName) + "\r\n";
        out += "Content-Disposition: attachment; " + fileNameParameter(a.fileName) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        out += base64Lines(a.bytes);
    }
    // The trailing "--" marks the last boundary, which tells the reader that no further part
    // follows.
    out += dash + "--\r\n";
    return out;
}

}  // namespace orvik::zk7300::dal
