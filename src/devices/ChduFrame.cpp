/*
 * Turns a command and its data into the bytes sent to the CHDU, and takes its answers apart. A
 * Request fills the header of its Frame field by field and build() seals it with a CRC; the
 * handler may then cut the frame with split() and sends header() and payload() separately.
 * Received bytes go into a Response, which takes the CRC off their end and checks it. The header
 * CRC has to be computed after the last change to the header, because header() returns the stored
 * bytes as they are.
 */
#include "devices/ChduFrame.h"

#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/TimeUtil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace CHDU {

namespace {

// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection), eight bytes a step:
// table k holds the register after one byte value followed by k zero bytes, so the
// eight look-ups of a step are independent of each other (a 64 KiB read answer is
// checked on every CHDU read).
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (unsigned value = 0; value < 256; ++value) {
        auto crc = static_cast<uint16_t>(value << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        t[0][value] = crc;
    }
    // Table k is table k-1 pushed on by one more zero byte: the register moves up eight bits and
    // the byte that drops out at the top is folded back in through table 0.
    for (std::size_t k = 1; k < t.size(); ++k)
        for (unsigned value = 0; value < 256; ++value)
            t[k][value] = static_cast<uint16_t>((t[k - 1][value] << 8) ^ t[0][t[k - 1][value] >> 8]);
    return t;
}

constexpr CrcTables kCrc = makeCrcTables();

}  // namespace

uint16_t crc16(const unsigned char* data, std::size_t length) {
    uint16_t crc = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned char* b = data + i;
        // The two register bytes are combined with the first two data bytes, and b[0] uses table 7
        // because seven bytes still follow it in the step. The 20 header bytes that are checked
        // take two such steps and leave four bytes for the loop below.
        crc = static_cast<uint16_t>(kCrc[7][(crc >> 8) ^ b[0]] ^ kCrc[6][(crc & 0xFF) ^ b[1]] ^ kCrc[5][b[2]] ^
                                    kCrc[4][b[3]] ^ kCrc[3][b[4]] ^ kCrc[2][b[5]] ^ kCrc[1][b[6]] ^ kCrc[0][b[7]]);
    }
    for (; i < length; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrc[0][static_cast<uint8_t>((crc >> 8) ^ data[i])]);
    return crc;
}

uint8_t toBcd(int value) {
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

// Brackets and other signs are dropped and the digits taken in pairs: "(20240131235959)" gives the
// hex bytes 20 24 01 31 23 59 59. Missing digits leave zero bytes at the end, and a last digit
// without a partner is ignored.
std::array<uint8_t, 7> toBcdDateTime(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    std::array<uint8_t, 7> out{};
    std::size_t made = 0;
    for (std::size_t i = 0; i + 1 < digits.size() && made < out.size(); i += 2)
        out[made++] = toBcd((digits[i] - '0') * 10 + (digits[i + 1] - '0'));
    return out;
}

uint32_t toBigEndian32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint16_t toBigEndian16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

namespace {

std::string dateTimeText(const std::tm& t) {
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "(%Y%m%d%H%M%S)", &t);
    return std::string(buf, n);
}

}  // namespace

Frame::Frame() = default;

// Header layout: 0-1 ESC '#', 2 direction, 3-4 command, 5-11 BCD time, 12-15 number, 16-19 length,
// 20-21 CRC. Five data bytes give the length 7, whichever command is set later.
Frame::Frame(std::string data) : data_(std::move(data)), firstPart_(true) {
    head_[0] = 0x1B;
    head_[1] = '#';
    putBe32(16, data_.empty() ? 0 : static_cast<uint32_t>(data_.size() + 2));
    setDateTimeText(dateTimeText(localNow(ClockLocator::get())));
}

void Frame::putBe32(std::size_t offset, uint32_t value) {
    // Most significant byte first on the wire, whatever the host's byte order.
    for (int i = 0; i < 4; ++i) head_[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void Frame::setDateTimeText(const std::string& text) {
    auto bcd = toBcdDateTime(text);
    std::copy(bcd.begin(), bcd.end(), head_.begin() + 5);
}

void Frame::computeCrc() {
    uint16_t crc = crc16(head_.data(), 20);
    head_[20] = static_cast<uint8_t>(crc >> 8);
    head_[21] = static_cast<uint8_t>(crc & 0xFF);
}

std::string Frame::header() const {
    return std::string(reinterpret_cast<const char*>(head_.data()), head_.size());
}

bool Frame::isSecure() const {
    char p = param1();
    return p == 'X' || p == 'B' || p == 'U';
}

// Data of a secure command goes out without a CRC here; other data gets two more bytes, high byte
// first. Empty data stays empty, which matches the header length of 0.
std::string Frame::payload() const {
    if (data_.empty() || isSecure()) return data_;
    uint16_t crc = crc16(data_);
    std::string out = data_;
    out += static_cast<char>(crc >> 8);
    out += static_cast<char>(crc & 0xFF);
    return out;
}

uint32_t Frame::number() const {
    return uint32_t(head_[12]) << 24 | uint32_t(head_[13]) << 16 | uint32_t(head_[14]) << 8 | head_[15];
}

uint32_t Frame::length() const {
    return uint32_t(head_[16]) << 24 | uint32_t(head_[17]) << 16 | uint32_t(head_[18]) << 8 | head_[19];
}

uint16_t Frame::crc() const { return static_cast<uint16_t>(head_[20] << 8 | head_[21]); }

std::vector<Frame> Frame::split(std::size_t maxData) const {
    if (maxData == 0) return {*this};
    std::size_t n = data_.size();
    // Rounds up: 10 bytes with maxData 4 make three parts of 4, 4 and 2.
    std::size_t count = n / maxData + (n % maxData ? 1 : 0);
    if (count <= 1) return {*this};
    std::vector<Frame> parts;
    parts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t from = i * maxData;
        Frame part(data_.substr(from, i + 1 == count ? n - from : maxData));
        // The part was built with the current time and no command, so bytes 2 to 11 are taken from
        // the whole frame. Its length field stays its own, and the CRC must follow the copy.
        std::copy(head_.begin() + 2, head_.begin() + 12, part.head_.begin() + 2);
        part.computeCrc();
        // Keeps a receipt cut into several parts from being counted more than once by
        // applyToOfflineCount().
        part.firstPart_ = i == 0 ? firstPart_ : false;
        parts.push_back(std::move(part));
    }
    return parts;
}

// An "XW" never takes the count below zero, and a negative count, which the handler uses for "not
// known", is left alone by it. An "XN" turns a negative count into 1.
void Frame::applyToOfflineCount(int& count) const {
    if (!firstPart_ || rw() != 'W' || param1() != 'X') return;
    if (param2() == 'W') {
        if (count > 0) --count;
    } else if (param2() == 'N') {
        count = count < 0 ? 1 : count + 1;
    }
}

// The pointer refers to this object's own frame, so a copied Request would write into the other
// one's header; copying is therefore deleted.
Request::Request(std::string data) : frame_(std::move(data)), target_(&frame_) {}

Request& Request::setRead() { target_->head_[2] = 'R'; return *this; }
Request& Request::setWrite() { target_->head_[2] = 'W'; return *this; }
Request& Request::setParam1(char c) { target_->head_[3] = static_cast<uint8_t>(c); return *this; }
Request& Request::setParam2(char c) { target_->head_[4] = static_cast<uint8_t>(c); return *this; }

Request& Request::setCommand(const char* text) {
    setParam1(text[0]);
    // With an empty text the second character lies beyond the end and must not be read.
    if (text[0] != '\0') setParam2(text[1]);
    return *this;
}

Request& Request::setNumber(uint32_t number) {
    target_->putBe32(12, number);
    return *this;
}

Request& Request::setDateTime(const std::tm& time) {
    target_->setDateTimeText(dateTimeText(time));
    return *this;
}

Frame Request::build() {
    target_->computeCrc();
    return *target_;
}

std::unique_ptr<Request> makeRequest(std::string data) {
    return std::make_unique<Request>(std::move(data));
}

Response::Response() = default;
Response::Response(const std::array<uint8_t, 3>& code) : code_(code) {}
Response::Response(unsigned char status, char c1, char c2)
    : code_{status, static_cast<uint8_t>(c1), static_cast<uint8_t>(c2)} {}
Response::~Response() = default;

std::string Response::errorText() const { return CHDU::errorText(errorCode()); }

void Response::appendData(std::string_view bytes, bool takeCrcAfter) {
    data_.append(bytes);
    if (takeCrcAfter) takeCrc();
}

// Moves the last two bytes, high byte first, from the data into crc_: five received bytes leave
// three of data. Below three bytes the data stays whole and crc_ is 0, which is also the CRC of
// empty data.
void Response::takeCrc() {
    if (data_.size() < 3) {
        crc_ = 0;
        return;
    }
    std::size_t n = data_.size();
    crc_ = static_cast<uint16_t>(static_cast<uint8_t>(data_[n - 2]) << 8 | static_cast<uint8_t>(data_[n - 1]));
    data_.resize(n - 2);
}

bool Response::isCrcValid() const { return crc_ == crc16(data_); }

namespace {

struct ErrorEntry {
    uint16_t code;
    const char* utf8;
};

// A code is the two ASCII letters of the answer, high byte first: 'E' 'R' is 0x4552. The texts are
// UTF-8 here and converted on look-up.
constexpr ErrorEntry kErrors[] = {
    {0x4531, "Znak za ESC znakom je neplatny"},
    {0x4532, "1. znak za R/W nespravny"},
    {0x4533, "2. znak za R/W nespravny"},
    {0x4534, "Dlzka paketu presahuje velkost buffera"},
    {0x4543, "Chyba komunikacie na porte PC-CHDU"},
    {0x4544, "hodnota dna presahuje povoleny rozsah 1..31"},
    {0x454D, "hodnota mesiacu presahuje povoleny rozsah 1..12"},
    {0x454E, "Pozadovany zaznam neexistuje"},
    {0x454F, "Bez chyby"},
    {0x4550, "Chyba komunikacie na porte CHDU-PRN "},
    {0x4552, "Vadne CRC16"},
    {0x4553, "Vadne kodovanie"},
    {0x4554, "Timeout pri spracovávaní správy"},
    {0x4557, "R/W chybny znak"},
    {0x4558, "Prekroceny povoleny pocet Identifikacnych udajov"},
    {0x4559, "hodnota roku presahuje povoleny rozsah 2019..2107"},
    {0x4564, "Aktualny datum je nizsi ako posledny ONLINE doklad"},
    {0x4565, "Záznam už existuje v CHDU"},
    {0x4568, "hodnota hodiny presahuje povoleny rozsah 1..24"},
    {0x456D, "hodnota minuty presahuje povoleny rozsah 0..59"},
    {0x4573, "hodnota SEC presahuje povoleny rozsah 0..59"},
    {0x45A1, "Ine DIC ake uz bolo napalene predtym v CHDU"},
};

}  // namespace

std::string errorText(uint16_t code) {
    for (const auto& e : kErrors)
        if (e.code == code) return utf8ToCp1250(e.utf8);
    return "Neznama chyba CHDU";
}

// Being a NAK with "ET", it counts as a link fault and not as a refusal, so the handler may repeat
// the frame.
const Response timeoutResponse(kNak, 'E', 'T');

}  // namespace CHDU
