#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korv
{

// Base64 with the standard alphabet (A-Z, a-z, 0-9, '+', '/').

// Walks every character of text. Characters outside the alphabet (also '='
// and NUL) are skipped; every 4 alphabet characters give 3 bytes; a trailing
// group of fewer than 4 alphabet characters gives nothing.
std::vector<std::uint8_t> Base64Decode(std::string_view text);

// 4 characters per 3 bytes. A last group of 1 or 2 bytes is padded with '='
// as usual; counts that are multiples of 3 get no padding.
std::string Base64Encode(std::span<const std::uint8_t> bytes);

} // namespace korv
