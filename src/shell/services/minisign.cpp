/*
 * Verifies minisign signatures with libsodium. unwrap accepts either the file text or its Base64,
 * lines_of splits it into lines, and parse_public_key and verify check the line layout and byte
 * sizes before any cryptography runs. verify takes a PublicKey from parse_public_key and checks
 * three things in order: the key id, then the Ed25519 signature over the data, then the global
 * signature that binds the trusted comment. Only after all three pass does it hand that comment
 * back.
 */
#include "shell/services/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "shell/base64.hpp"

namespace quillora::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init runs once, on the first call, because a function-local static is initialised only
// once and thread-safely; a failure is remembered for later calls.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits on '\n' and drops one trailing '\r', so CRLF files read the same; a final newline adds no
// empty last line, e.g. "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text itself when it starts with a comment line, otherwise its Base64 decoding.
Result<std::string> unwrap(std::string_view text) {
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = base64::decode(text);
  if (!decoded) return fail("The key or signature isn't valid Base64: " + decoded.error());
  return decoded;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto unwrapped = unwrap(text);
  if (!unwrapped) return unwrapped.failure();
  auto lines = lines_of(*unwrapped);
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return fail("The update key isn't a minisign public key.");
  }
  auto raw = base64::decode(lines[1]);
  // 42 bytes are the two-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte Ed25519 key
  // at offset 10, which is how the copies below take them.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return fail("The update key isn't a minisign public key.");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_text, std::string_view data) {
  if (!sodium_ready()) return fail("The signature check couldn't start.");
  auto unwrapped = unwrap(signature_text);
  if (!unwrapped) return unwrapped.failure();
  auto lines = lines_of(*unwrapped);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return fail("The update's signature isn't a minisign signature.");
  }
  auto signature = base64::decode(lines[1]);
  auto global = base64::decode(lines[3]);
  // 74 bytes are the 2-byte algorithm tag, the 8-byte key id and the 64-byte Ed25519 signature at
  // offset 10.
  if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return fail("The update's signature isn't a minisign signature.");
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("The update's signature uses an unknown algorithm.");
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0) {
    return fail("The update was signed with another key.");
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);

  std::vector<unsigned char> message;
  // "ED" signs the 64-byte unkeyed BLAKE2b hash of the data, while "Ed" signs the data itself.
  if (algorithm == "ED") {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
  } else {
    message.assign(data.begin(), data.end());
  }
  if (crypto_sign_verify_detached(sig, message.data(), message.size(), key.key.data()) != 0) {
    return fail("The update's signature doesn't match the download.");
  }

  // The global signature covers the signature and the trusted comment together.
  std::string trusted(lines[2].substr(kTrusted.size()));
  std::string global_message(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  global_message += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return fail("The update's signature doesn't match its comment.");
  }
  // The comment is returned only after both signatures verify, so a caller such as the updater can
  // treat its fields as vouched for by the key.
  return trusted;
}

}  // namespace quillora::shell::minisign
