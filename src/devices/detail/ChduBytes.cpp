/*
 * Copies the bytes before the first zero, or all without one.
 */
#include "devices/detail/ChduBytes.h"

namespace CHDU::detail {

std::string cutAtZero(std::string_view bytes) {
    auto z = bytes.find('\0');
    return std::string(bytes.substr(0, z));
}

}  // namespace CHDU::detail
