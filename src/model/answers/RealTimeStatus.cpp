/*
 * Turns the printer's short status text into the status document. statusField cuts a named field
 * out of the text, memoryValue reduces it to a number, and realTimeStatusJson tests single bits of
 * bytes 1 to 5 and appends each member in turn. Nothing is kept between calls; the caller supplies
 * the day state and the time text, for which statusDateTime gives the form.
 */
#include "model/answers/RealTimeStatus.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace orvik::zk7300::bll {

namespace {

// Byte k of the status text; a byte that did not arrive is 0.
unsigned statusByte(const std::string& text, std::size_t k) {
    // The cast to unsigned char keeps bytes from 0x80 up from turning negative before their bits
    // are tested.
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
}

bool bit(unsigned byte, int n) { return (byte >> n & 1u) != 0; }

const char* flag(bool value) { return value ? "true" : "false"; }

// A memory field as a JSON number: a whole decimal number (an optional '-' and up
// to 18 digits) written in plain form; anything else the device sent reads as 0.
std::string memoryValue(const std::string& field) {
    const char* begin = field.data();
    const char* end = begin + field.size();
    const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
    // A lone "-" has no digits and gives 0. Eighteen digits always fit in int64_t, so the
    // conversion below cannot overflow.
    if (digits == end || end - digits > 18) return "0";
    int64_t value = 0;
    auto [at, ec] = std::from_chars(begin, end, value);
    // Parsing must end exactly at the field's end: "12a" gives 0, while "007" passes and is
    // written as 7, since JSON allows no leading zeros.
    if (ec != std::errc() || at != end) return "0";
    return std::to_string(value);
}

}  // namespace

std::string statusField(const std::string& text, const std::string& marker) {
    // The search runs from the end because the raw status bytes at the front could happen to
    // contain the marker's characters. In "...T:900;F:120;" the marker "F:" gives "120".
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) return "0";
    const std::size_t start = at + marker.size();
    const std::size_t end = text.find(';', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string statusDateTime(Clock::SystemTime now, std::chrono::seconds utcOffset) {
    // Adding the offset first lets gmtime_r produce local time without consulting the host's time
    // zone.
    const std::time_t local = std::chrono::system_clock::to_time_t(now) + utcOffset.count();
    std::tm t{};
    ::gmtime_r(&local, &t);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::string out = text;
    const long long offset = utcOffset.count();
    if (offset == 0) return out + "Z";
    // The sign is written separately, so an offset of -1800 seconds becomes "-00:30" and keeps its
    // minus although the hours are 0.
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return out + text;
}

std::string realTimeStatusJson(const std::string& s, bool dayOpen, const std::string& dateTime) {
    const unsigned b1 = statusByte(s, 1), b2 = statusByte(s, 2), b3 = statusByte(s, 3), b4 = statusByte(s, 4),
                   b5 = statusByte(s, 5);
    // Bytes 2, 3 and 4 all being zero counts as no answer from the printer; bytes 1 and 5 have no
    // say in it.
    const bool timeout = b2 == 0 && b3 == 0 && b4 == 0;
    std::string out;
    out += "{\"name\": \"realTimeStatus\", \"printerBusy\": ";
    // An empty text counts as busy.
    out += flag(s.empty() || s[0] != '0');
    out += ",\"dayOpen\":";
    out += flag(dayOpen);
    out += ",\"dateTime:\":\"";
    // Inserted without escaping, so it must hold no quote or backslash, as is true of
    // statusDateTime's result.
    out += dateTime;
    out += '"';
    out += ",\"readTimeout\":";
    out += flag(timeout);
    out += ",\"printerStatus\":{\"drawerPin\":";
    out += bit(b1, 2) ? '1' : '0';
    out += ",\"online\":";
    // Without the timeout test, a missing byte 1 would have bit 3 clear and read as online.
    out += flag(!timeout && !bit(b1, 3));
    out += ",\"waitForRecowery\":";
    out += flag(bit(b1, 5));
    out += ",\"paperFeed\":";
    out += flag(bit(b1, 6));
    out += "},\"offlineStatus\":{\"coverOpen\":";
    out += flag(bit(b2, 2));
    out += ",\"paperFeed\":";
    out += flag(bit(b2, 3));
    out += ",\"paperEnd\":";
    out += flag(bit(b2, 5));
    out += ",\"error\":";
    out += flag(bit(b2, 6));
    out += "},\"errorStatus\":{\"recoverable\":";
    out += flag(bit(b3, 2));
    out += ",\"autocutter\":";
    out += flag(bit(b3, 3));
    out += ",\"unrecoverable\":";
    out += flag(bit(b3, 5));
    out += ",\"autorecoverable\":";
    out += flag(bit(b3, 6));
    out += "},\"sensorStatus\":{\"paperNearEnd\":";
    out += flag(bit(b4, 2) || bit(b4, 3));
    out += ",\"paperError\":";
    out += flag(bit(b4, 5) || bit(b4, 6));
    out += "},\"slipPrinterStatus\":{\"slipExists\":";
    // Bits 1 and 4 must be set and bits 0 and 7 clear; the others are ignored. So 0x12 and 0x7E
    // both pass, and a missing byte gives false.
    out += flag((b5 & 0x93u) == 0x12u);
    out += ",\"slipSelect\":";
    // This flag and the two sensor flags below are inverted, so a missing byte 5 makes them true
    // while slipExists is false.
    out += flag(!bit(b5, 2));
    out += ",\"waitforPaperInsert\":";
    out += flag(bit(b5, 3));
    out += ",\"topSensorPaperPresent\":";
    out += flag(!bit(b5, 5));
    out += ",\"bofSensorPaperPresent\":";
    out += flag(!bit(b5, 6));
    out += "},\"NvGraphicsMemory\":{\"NvMemTotal\":";
    out += memoryValue(statusField(s, "T:"));
    out += ",\"NvMemFree\":";
    out += memoryValue(statusField(s, "F:"));
    out += ",\"DownloadMemFree\":";
    out += memoryValue(statusField(s, "D:"));
    out += "}}";
    return out;
}

}  // namespace orvik::zk7300::bll
