#pragma once
// The Internet message of one e-mail, written by our own code: RFC 5322 headers,
// a UTF-8 text part and one base64 part per attachment (RFC 2045/2046), header
// words encoded by RFC 2047. Pure text in, bytes out, so every byte is tested.
//
// Nothing a caller passes can add a header line: the subject and the file names
// are always encoded when they hold anything but plain printable ASCII, and the
// addresses are refused when they hold a control byte or an angle bracket.
#include "foundation/Clock.h"

#include <chrono>
#include <string>
#include <vector>

namespace orvik::zk7300::dal {

struct MimeAttachment {
    std::string fileName;  // UTF-8, without folder
    std::string bytes;
};

struct MimeMessage {
    std::string from;     // address
    std::string to;       // address
    std::string subject;  // UTF-8
    std::string body;     // UTF-8, CR LF line ends
    std::vector<MimeAttachment> attachments;
    Clock::SystemTime date{};
    std::chrono::seconds utcOffset{0};
    std::string boundary;   // letters and digits; must not occur in the parts
    std::string messageId;  // without angle brackets
};

// The whole message with CR LF line ends. Throws FmException -1005 when an address
// or the boundary cannot stand in a header.
std::string buildMimeMessage(const MimeMessage& message);

// RFC 5322 date: "Mon, 14 Dec 2026 10:15:57 +0100", independent of the locale.
std::string formatMailDate(Clock::SystemTime at, std::chrono::seconds utcOffset);

// A header value: as it is when it is printable ASCII, else RFC 2047 "B" words
// of UTF-8 of at most 75 characters each, folded onto continuation lines.
std::string encodeHeaderText(const std::string& utf8);

// Base64 in lines of 76 characters, each ended by CR LF.
std::string base64Lines(const std::string& bytes);

// The content type named by a file name's extension (".pdf" is application/pdf).
std::string contentTypeOf(const std::string& fileName);

}  // namespace orvik::zk7300::dal
