#include "shell/base64.hpp"

#include <array>

namespace quillora::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset, bool last) {
  return std::string(last ? "Invalid last symbol " : "Invalid symbol ") + std::to_string(byte) +
         ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (const std::size_t rest = n - i; rest > 0) {
    const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string encode(const std::vector<std::uint8_t>& bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();

  // Symbols run up to the first "="; after it only "=" may follow.
  std::size_t symbols = 0;
  while (symbols < n && in[symbols] != '=') {
    if (kDecode[in[symbols]] == kInvalid) return fail(invalid_symbol(in[symbols], symbols, false));
    ++symbols;
  }
  for (std::size_t i = symbols; i < n; ++i) {
    if (in[i] != '=') {
      // A symbol after padding: the padding was misplaced.
      return fail(invalid_symbol('=', symbols, false));
    }
  }
  if (symbols % 4 == 1) return fail("Invalid input length: " + std::to_string(symbols));
  const std::size_t padding = n - symbols;
  if (padding != (4 - symbols % 4) % 4) return fail(std::string("Invalid padding"));

  std::string out;
  out.resize(symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1));
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4, o += 3) {
    const std::uint32_t v = (kDecode[in[i]] << 18) | (kDecode[in[i + 1]] << 12) |
                            (kDecode[in[i + 2]] << 6) | kDecode[in[i + 3]];
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  if (const std::size_t rest = symbols - i; rest > 0) {
    const std::uint32_t v = (kDecode[in[i]] << 18) | (kDecode[in[i + 1]] << 12) |
                            (rest == 3 ? kDecode[in[i + 2]] << 6 : 0);
    // Bits of the last symbol that fall outside the output must be zero.
    const std::size_t last = i + rest - 1;
    const std::uint32_t spill = rest == 2 ? (kDecode[in[last]] & 0x0F) : (kDecode[in[last]] & 0x03);
    if (spill != 0) return fail(invalid_symbol(in[last], last, true));
    o[0] = static_cast<char>(v >> 16);
    if (rest == 3) o[1] = static_cast<char>(v >> 8);
  }
  return out;
}

}  // namespace quillora::base64
