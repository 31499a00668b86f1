/*
 * Classifies failure codes by linear lookup in two tables that share no code, so an exception is a
 * device error, fatal or neither; the member tests delegate to the static ones.
 */
#include "foundation/FmException.h"

#include "foundation/CodePage.h"

#include <array>

namespace {
// Order matters only for readability; the tests stop at the first match.
constexpr std::array<int16_t, 12> kDeviceErrors = {
    -1007, -1006, -1008, -1010, -1011, -1015, -1013, -1104, -1124, -1227, -557, -1009};
// The neighbouring -1104 is in the device table, so it is not fatal.
constexpr std::array<int16_t, 3> kFatalErrors = {-1101, -1102, -1103};

// The code stays an int and is not narrowed: 64529, which shares its low 16 bits with -1007,
// matches nothing.
template <size_t N>
bool contains(const std::array<int16_t, N>& table, int code) noexcept {
    for (int16_t c : table)
        if (c == code) return true;
    return false;
}
}  // namespace

// A null message becomes an empty text, because std::runtime_error must not be built from a null
// pointer.
FmException::FmException(int16_t code, const char* message)
    : std::runtime_error(message ? message : ""), code_(code) {}

FmException::FmException(int16_t code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

FmException::FmException(int16_t code, const std::u16string& message)
    : std::runtime_error(utf16ToAnsi(message)), code_(code) {}

FmException::~FmException() = default;

bool FmException::isDeviceError() const noexcept { return isDeviceErrorCode(code_); }
bool FmException::isFatal() const noexcept { return isFatalCode(code_); }

bool FmException::isDeviceErrorCode(int code) noexcept { return contains(kDeviceErrors, code); }
bool FmException::isFatalCode(int code) noexcept { return contains(kFatalErrors, code); }
