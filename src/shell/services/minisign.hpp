#pragma once
// Checking minisign signatures (Ed25519) of downloaded updates.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace quillora::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the Base64 of its two-line text ("untrusted comment: …" and
// the Base64 of "Ed", the key id and the key), or as that text itself.
Result<PublicKey> parse_public_key(std::string_view text);

// Checks a signature (the Base64 of a minisign signature file, or the file's text itself)
// over `data`: the key id must match, the signature over the data (BLAKE2b-512 prehashed for
// "ED", raw for "Ed") and the global signature over the trusted comment must verify. Answers
// the trusted comment, which the key's owner vouches for together with the data.
Result<std::string> verify(const PublicKey& key, std::string_view signature_text, std::string_view data);

}  // namespace quillora::shell::minisign
