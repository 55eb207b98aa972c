#pragma once
// Self-update against a signed manifest: check the manifest for a newer version, download the
// artefact for this platform, check its minisign signature with the compiled-in public key,
// and replace the executable atomically. Blocking: call from a blocking worker thread.
//
// The manifest: {"version":"1.2.3","notes":"…","pub_date":"…",
//                "platforms":{"linux-x86_64":{"url":"https://…","signature":"<Base64 .minisig>"}}}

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

class Updater {
 public:
  Updater(UpdaterSettings settings, std::string current_version, std::filesystem::path executable,
          HttpOptions http = {});

  // A newer version than the running one, or nothing.
  Result<std::optional<Update>> check() const;
  // The artefact's bytes, only once their signature checks out.
  Result<std::string> download(const Update& update,
                               std::function<void(std::uint64_t, std::uint64_t)> on_progress = {}) const;
  // Checks the signature again, then puts the new executable in place of the old one with one
  // rename, so the old one stays until the new one is complete.
  Result<Done> install(const Update& update, const std::string& bytes) const;

 private:
  Result<Done> check_signature(const Update& update, const std::string& bytes) const;
  UpdaterSettings settings_;
  std::string current_version_;
  std::filesystem::path executable_;
  HttpOptions http_;
};

}  // namespace quillora::shell
