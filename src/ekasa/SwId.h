#pragma once
// The software identifier (SwId) of the running cash-register software: the SHA-1 of
// maker, product, CHDU model, program version and CHDU firmware version.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace EKasa {

// The texts joined with "|"; an empty list gives the empty text.
std::string joinFields(const std::vector<std::string>& fields);

// 40 upper-case hexadecimal digits of the SHA-1 of the text's bytes.
std::string computeSwId(std::string_view text);

// The SwIds of the supported CHDU model and firmware pairs.
const std::array<std::string, 3>& supportedSwIds();

// The SwId for the CHDU model and firmware version the CHDU handler last read
// (AppConfig's CHDU model and version texts); an unsupported combination throws
// FmException -557, a device error.
std::string checkSwId(std::string_view chduModel, std::string_view chduVersion);

}  // namespace EKasa
