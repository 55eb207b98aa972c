#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), decoded strictly: padding required and
// canonical, the left-over bits of the last symbol zero.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace quillora::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<std::uint8_t>& bytes);

// The decoded bytes, or one of the decoder's fault texts:
// "Invalid symbol {}, offset {}.", "Invalid input length: {}",
// "Invalid last symbol {}, offset {}.", "Invalid padding".
Result<std::string> decode(std::string_view text);

}  // namespace quillora::base64
