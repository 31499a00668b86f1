#pragma once
#include <string>
#include <string_view>

namespace EKasa {

// A UTF-8 text of the eKasa records in code page 1250 for printing (characters the
// page lacks become "?"). Text that is not UTF-8 throws FmException -1228.
std::string toCp1250(std::string_view utf8);

}  // namespace EKasa
