#pragma once
// Base64 with the standard alphabet of RFC 4648 and "=" padding, for binary data
// that travels inside XML, JSON, INI values and signatures.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Four characters for every three bytes, "=" fill for a last group of one or two
// bytes, no line breaks. No bytes give an empty text.
std::string base64Encode(const void* data, size_t length);

// Decodes up to the first "=" or the first character outside the alphabet; CR, LF,
// space and tab are skipped, so line-broken Base64 decodes whole. Of a last group of
// k < 4 characters, k - 1 bytes are kept (one character alone gives nothing); bits
// that do not fill a byte are dropped. Never fails.
std::vector<uint8_t> base64Decode(std::string_view text);

// A-Z, a-z, 0-9, "+" and "/".
bool isBase64Char(char c) noexcept;
// Length a multiple of 4 and every character in the alphabet or "=" (wherever it
// stands). An empty text passes.
bool isBase64Text(std::string_view text) noexcept;
