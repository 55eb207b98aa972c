#pragma once
// Self-update against a signed manifest: check the manifest for a newer version, download the
// artefact for this platform, check its minisign signature with the compiled-in public key,
// and replace the executable atomically. Blocking: call from a blocking worker thread.
//
// The manifest: {"version":"1.2.3","notes":"…","pub_date":"…",
//                "platforms":{"linux-x86_64":{"url":"https://…","signature":"<Base64 .minisig>"}}}
//
// The manifest itself is not signed, so only what the signature vouches for decides what is
// installed: its trusted comment must name the version as one of its tab- or space-separated
// fields, "version:1.2.3" (sign with `minisign -S -t "version:1.2.3" …`), and that version must
// be the manifest's and newer than the running one. An older build, validly signed but offered
// under a newer manifest, is refused.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "shell/services/http_client.hpp"

namespace quillora::shell {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // minisign public key (Base64 of its text)
};

struct Update {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

inline constexpr const char* kUpdateTarget = "linux-x86_64";

// What a peer may cost the updater. A manifest is a few hundred bytes of JSON: the check ends
// after 30 s in all and takes no more than 1 MiB. The download is the whole executable (a few
// MiB; tens with the full web interface) on a network of any speed: it has no total limit,
// ends when it stalls, and takes no more than 256 MiB.
inline constexpr std::chrono::milliseconds kManifestTimeLimit{30000};
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{256} << 20;

struct UpdaterLimits {
  std::chrono::milliseconds manifest_time = kManifestTimeLimit;
  std::uint64_t manifest_bytes = kMaxManifestBytes;
  std::chrono::seconds download_stall = kStallLimit;
  std::uint64_t download_bytes = kMaxDownloadBytes;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, std::string current_version, std::filesystem::path executable,
          HttpOptions http = {}, UpdaterLimits limits = {});

  // A newer version than the running one, or nothing.
  Result<std::optional<Update>> check() const;
  // The artefact's bytes, only once their signature checks out.
  Result<std::string> download(const Update& update,
                               std::function<void(std::uint64_t, std::uint64_t)> on_progress = {}) const;
  // Checks the signature and its version again, then puts the new executable in place of the
  // old one with one rename, so the old one stays until the new one is complete.
  Result<Done> install(const Update& update, const std::string& bytes) const;

 private:
  Result<Done> check_signature(const Update& update, const std::string& bytes) const;
  UpdaterSettings settings_;
  std::string current_version_;
  std::filesystem::path executable_;
  HttpOptions http_;
  UpdaterLimits limits_;
};

}  // namespace quillora::shell
