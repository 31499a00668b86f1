#pragma once
// The program-wide exception: every failure reported to a user, the error log or a
// client carries a signed 16-bit code and a message (CP1250 bytes where it holds
// Slovak letters).
#include <cstdint>
#include <stdexcept>
#include <string>

class FmException : public std::runtime_error {
public:
    FmException(int16_t code, const char* message);
    FmException(int16_t code, const std::string& message);
    // UTF-16 text (from a window) is converted to the ANSI page (CP1250) first.
    FmException(int16_t code, const std::u16string& message);
    ~FmException() override;

    FmException(const FmException&) = default;
    FmException& operator=(const FmException&) = default;

    int code() const noexcept { return code_; }

    // After a device error the program stops accepting bills.
    bool isDeviceError() const noexcept;
    // A fatal error ends the program.
    bool isFatal() const noexcept;

    static bool isDeviceErrorCode(int code) noexcept;
    static bool isFatalCode(int code) noexcept;

private:
    int16_t code_;
};
