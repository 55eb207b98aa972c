#include "shell/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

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

// The decode table pre-shifted for each position of a quad; an invalid symbol sets bit 24,
// which no valid quad reaches.
constexpr std::uint32_t kInvalidBit = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_quad_tables() {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (int position = 0; position < 4; ++position) {
    for (int c = 0; c < 256; ++c) {
      tables[position][c] = kDecode[c] == kInvalid ? kInvalidBit : std::uint32_t{kDecode[c]} << (18 - 6 * position);
    }
  }
  return tables;
}
constexpr auto kQuad = make_quad_tables();

// Two symbols for each 12-bit value, so that three bytes take two look-ups.
constexpr std::array<char, 2 * 4096> make_pair_table() {
  std::array<char, 2 * 4096> table{};
  for (int v = 0; v < 4096; ++v) {
    table[2 * v] = kAlphabet[v >> 6];
    table[2 * v + 1] = kAlphabet[v & 63];
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

inline std::uint32_t quad(const unsigned char* in) {
  return kQuad[0][in[0]] | kQuad[1][in[1]] | kQuad[2][in[2]] | kQuad[3][in[3]];
}

// Writes the three bytes of a decoded quad, and one byte after them that the next quad
// overwrites.
inline void store_quad(unsigned char* o, std::uint32_t v) {
  std::uint32_t word = v << 8;
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(o, &word, 4);
}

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
    std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (v & 0xFFF)], 2);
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

namespace {

// The decoder that checks symbol by symbol and names the first fault.
Result<std::string> decode_checked(std::string_view text) {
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

}  // namespace

Result<std::string> decode(std::string_view text) {
  // Valid text is whole quads whose last one may end in one or two "="; such text decodes
  // here in one pass. Anything else, and any invalid symbol (also a misplaced "="), goes to the
  // checked decoder, which finds the fault and names it.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return std::string();
  if (n % 4 != 0) return decode_checked(text);
  const std::size_t padding = (in[n - 1] == '=') + (in[n - 1] == '=' && in[n - 2] == '=');
  std::string out(n / 4 * 3 - padding, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());

  // Every quad but the last is decoded here.
  std::uint32_t invalid = 0;
  const std::size_t body = n - 4;
  std::size_t i = 0;
  for (; i + 8 <= body; i += 8, o += 6) {
    const std::uint32_t a = quad(in + i), b = quad(in + i + 4);
    invalid |= a | b;
    store_quad(o, a);
    store_quad(o + 3, b);
  }
  for (; i < body; i += 4, o += 3) {
    const std::uint32_t a = quad(in + i);
    invalid |= a;
    store_quad(o, a);
  }
  if (invalid & kInvalidBit) return decode_checked(text);

  const unsigned char* last = in + body;
  const std::uint32_t v = kQuad[0][last[0]] | kQuad[1][last[1]] | (padding < 2 ? kQuad[2][last[2]] : 0) |
                          (padding < 1 ? kQuad[3][last[3]] : 0);
  // The bits of the last symbol beyond the final byte must be zero.
  const std::uint32_t spill = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
  if ((v & kInvalidBit) || (v & spill)) return decode_checked(text);
  o[0] = static_cast<unsigned char>(v >> 16);
  if (padding < 2) o[1] = static_cast<unsigned char>(v >> 8);
  if (padding < 1) o[2] = static_cast<unsigned char>(v);
  return out;
}

}  // namespace quillora::base64
