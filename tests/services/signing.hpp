#pragma once
// A minisign key pair made for a test, and signatures made with it.

#include <sodium.h>

#include <array>
#include <string>

#include "shell/base64.hpp"

namespace quillora::testing {

struct TestSigner {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> key_id{};

  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string raw(const unsigned char* p, std::size_t n) const { return std::string(reinterpret_cast<const char*>(p), n); }

  // The Base64 of the public key's text.
  std::string public_key() const {
    const std::string text = "untrusted comment: minisign public key\n" +
                             base64::encode("Ed" + raw(key_id.data(), 8) + raw(pk.data(), pk.size())) + "\n";
    return base64::encode(text);
  }

  // The Base64 of a signature file's text over data ("ED": prehashed, "Ed": raw).
  std::string sign(const std::string& data, const std::string& algorithm = "ED",
                   const std::string& trusted_comment = "timestamp:1 file:quillora") const {
    std::string message = data;
    if (algorithm == "ED") {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message = raw(hash, sizeof hash);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    const std::string global_message = raw(sig, sizeof sig) + trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk.data());
    const std::string text = "untrusted comment: signature\n" +
                             base64::encode(algorithm + raw(key_id.data(), 8) + raw(sig, sizeof sig)) +
                             "\ntrusted comment: " + trusted_comment + "\n" + base64::encode(raw(global, sizeof global)) + "\n";
    return base64::encode(text);
  }

  // The signature of a release: its trusted comment names the version, as the updater requires.
  std::string release(const std::string& data, const std::string& version) const {
    return sign(data, "ED", "timestamp:1\tfile:quillora\tversion:" + version);
  }
};

}  // namespace quillora::testing
