// Makes the updater's signing key pair (Ed25519) in the minisign text formats.
//
//   quillora_updater_key <secret-key-file>
//
// Writes the secret key to the file (created new, mode 0600; an existing file is never
// overwritten) and prints the public key: its two lines, then the whole text in standard
// Base64, which is the updater's `pubkey` setting. Keep the secret key out of the repository.
//
// Public key text (114 bytes): "untrusted comment: minisign public key: <ID>\n" and the Base64
// of "Ed" + key id (8 bytes) + public key (32 bytes), then "\n". <ID> is the key id read as a
// little-endian 64-bit number, in 16 upper-case hex digits.
// Secret key bytes: "Ed", no key derivation (two zero bytes), "B2", 32-byte salt, two 8-byte
// limits (all zero: not encrypted), key id, the 64-byte secret key, and the BLAKE2b-256 of
// "Ed" + key id + secret key.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::string key_id_hex(const unsigned char* id) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | id[i];
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillora_updater_key <secret-key-file>\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;

  unsigned char id[8];
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  randombytes_buf(id, sizeof id);
  crypto_sign_keypair(pk, sk);

  std::vector<unsigned char> secret = {'E', 'd', 0, 0, 'B', '2'};
  secret.resize(secret.size() + 32 + 8 + 8, 0);
  secret.insert(secret.end(), id, id + 8);
  secret.insert(secret.end(), sk, sk + sizeof sk);
  unsigned char check[32];
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof check);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, id, sizeof id);
  crypto_generichash_update(&state, sk, sizeof sk);
  crypto_generichash_final(&state, check, sizeof check);
  secret.insert(secret.end(), check, check + sizeof check);
  sodium_memzero(sk, sizeof sk);

  const std::string secret_text = "untrusted comment: minisign secret key " + key_id_hex(id) + "\n" +
                                  base64(secret.data(), secret.size()) + "\n";
  sodium_memzero(secret.data(), secret.size());
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = write(fd, secret_text.data(), secret_text.size()) ==
                       static_cast<ssize_t>(secret_text.size());
  if (close(fd) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }

  std::vector<unsigned char> pub = {'E', 'd'};
  pub.insert(pub.end(), id, id + 8);
  pub.insert(pub.end(), pk, pk + sizeof pk);
  const std::string public_text =
      "untrusted comment: minisign public key: " + key_id_hex(id) + "\n" + base64(pub.data(), pub.size()) + "\n";
  std::printf("%s%s\n", public_text.c_str(),
              base64(reinterpret_cast<const unsigned char*>(public_text.data()), public_text.size()).c_str());
  return 0;
}
