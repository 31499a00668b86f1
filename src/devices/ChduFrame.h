#pragma once
// CHDU frames: the 22-byte header with BCD date and time and CRC-16, the data part,
// the request builder, the splitting of long data and the device's answer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CHDU {

constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;
constexpr std::size_t kHeaderSize = 22;

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR), bit by bit.
uint16_t crc16(const unsigned char* data, std::size_t length);
inline uint16_t crc16(std::string_view bytes) {
    return crc16(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// One BCD byte of a value 0-99.
uint8_t toBcd(int value);
// The 7 BCD bytes of the first 14 decimal digits of a text such as "(20240131235959)".
std::array<uint8_t, 7> toBcdDateTime(std::string_view text);
// Byte order reversed, so the value reads most significant byte first in memory.
uint32_t toBigEndian32(uint32_t value);
uint16_t toBigEndian16(uint16_t value);

class Frame {
public:
    // Empty data, zero header; only a target for an assignment.
    Frame();
    // ESC '#', number 0, length = data + 2 (0 without data), the local time of the
    // program clock (ClockLocator).
    explicit Frame(std::string data);

    std::string header() const;
    std::string payload() const;
    const std::string& data() const { return data_; }

    bool isRead() const { return rw() == 'R'; }
    bool isSecure() const;
    bool firstPart() const { return firstPart_; }

    char rw() const { return static_cast<char>(head_[2]); }
    char param1() const { return static_cast<char>(head_[3]); }
    char param2() const { return static_cast<char>(head_[4]); }
    uint32_t number() const;
    uint32_t length() const;
    uint16_t crc() const;

    std::vector<Frame> split(std::size_t maxData) const;
    // After an acknowledged frame: "XN" first-part writes add one, "XW" take one.
    void applyToOfflineCount(int& count) const;

private:
    friend class Request;
    void putBe32(std::size_t offset, uint32_t value);
    void setDateTimeText(const std::string& text);
    void computeCrc();

    std::array<uint8_t, kHeaderSize> head_{};
    std::string data_;
    bool firstPart_ = false;
};

class Request {
public:
    explicit Request(std::string data);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    Request& setRead();
    Request& setWrite();
    Request& setParam1(char c);
    Request& setParam2(char c);
    // Only the first two characters count ("IA200101" sets "IA").
    Request& setCommand(const char* text);
    Request& setNumber(uint32_t number);
    Request& setDateTime(const std::tm& time);
    Frame build();

private:
    Frame frame_;
    Frame* target_;
};

std::unique_ptr<Request> makeRequest(std::string data);

class Response {
public:
    Response();
    explicit Response(const std::array<uint8_t, 3>& code);
    Response(unsigned char status, char c1, char c2);
    virtual ~Response();
    Response(const Response&) = default;
    Response& operator=(const Response&) = default;

    bool isAck() const { return code_[0] == kAck; }
    // Nothing the CHDU decided: no answer, the handler's time-out ("ET"), a damaged
    // frame ("ER") or a break in the exchange ("EC"). A refusal is any other NAK.
    bool isLinkFault() const {
        return !isAck() && (code_[0] != kNak || hasCode("ET") || hasCode("ER") || hasCode("EC"));
    }
    uint16_t errorCode() const { return static_cast<uint16_t>(code_[1] << 8 | code_[2]); }
    // The error text in the ANSI page (CP1250).
    std::string errorText() const;
    const std::array<uint8_t, 3>& code() const { return code_; }
    bool hasCode(const char* two) const {
        return code_[1] == static_cast<uint8_t>(two[0]) && code_[2] == static_cast<uint8_t>(two[1]);
    }

    void appendData(std::string_view bytes, bool takeCrcAfter);
    void takeCrc();
    bool isCrcValid() const;
    std::string data() const { return data_; }
    uint16_t crc() const { return crc_; }

private:
    std::array<uint8_t, 3> code_{};
    std::string data_;
    uint16_t crc_ = 0;
};

// The text of a two-byte error code (CP1250); "Neznama chyba CHDU" for an unknown one.
std::string errorText(uint16_t code);

// The answer that stands for a missing answer: NAK 'E' 'T'.
extern const Response timeoutResponse;

}  // namespace CHDU
