/*
 * Checks for, downloads and installs signed updates. check tries the configured manifest addresses
 * in order, under a total time limit and a size cap, and answers an Update only when its version
 * is newer than the running one. download fetches the artefact under a stall limit and a cap, and
 * passes the bytes on only after check_signature accepts them. install runs check_signature again
 * before writing the bytes beside the executable and renaming them over it.
 */
#include "shell/services/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <optional>
#include <string_view>
#include <random>

#include "shell/services/minisign.hpp"
#include "shell/services/semver.hpp"
#include "shell/text.hpp"

namespace quillora::shell {
namespace {

// An absent or non-string member reads as empty text, which read_manifest treats as missing for
// version and url.
std::string text_member(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

Result<Update> read_manifest(std::string_view body) {
  boost::system::error_code error;
  auto parsed = boost::json::parse(body, error);
  const auto* manifest = error ? nullptr : parsed.if_object();
  if (!manifest) return fail("The update manifest isn't valid JSON.");
  Update update;
  update.version = text_member(*manifest, "version");
  update.notes = text_member(*manifest, "notes");
  update.date = text_member(*manifest, "pub_date");
  const auto* platforms = manifest->if_contains("platforms");
  // Only the entry for kUpdateTarget counts; other platforms are ignored.
  const auto* target = platforms && platforms->is_object() ? platforms->get_object().if_contains(kUpdateTarget) : nullptr;
  if (!target || !target->is_object()) return fail("The update manifest has no download for this system.");
  update.url = text_member(target->get_object(), "url");
  update.signature = text_member(target->get_object(), "signature");
  if (update.version.empty() || update.url.empty()) return fail("The update manifest is incomplete.");
  return update;
}

// "1 MiB", "64 KiB" or "1000 bytes".
std::string size_text(std::uint64_t bytes) {
  // Only whole units are used: 256 << 20 gives "256 MiB", while 1536 isn't a multiple of 1024 and
  // stays "1536 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The version that a trusted comment names in its one "version:" field, or nothing when it
// names none or more than one.
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> found;
  while (!comment.empty()) {
    // Fields are split at each space or tab, and an empty field from two separators in a row
    // matches nothing; e.g. "timestamp:1 version:1.2.3" yields "1.2.3".
    const auto end = comment.find_first_of(" \t");
    const auto field = comment.substr(0, end);
    if (field.substr(0, kField.size()) == kField) {
      // A second "version:" field makes the comment ambiguous, so no version is answered.
      if (found) return std::nullopt;
      found = field.substr(kField.size());
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return found;
}

}  // namespace

Updater::Updater(UpdaterSettings settings, std::string current_version, std::filesystem::path executable,
                 HttpOptions http, UpdaterLimits limits)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      executable_(std::move(executable)),
      http_(std::move(http)),
      limits_(limits) {}

Result<std::optional<Update>> Updater::check() const {
  auto current = parse_semver(current_version_);
  // The running version must itself parse, since every offer is compared against it.
  if (!current) return current.failure();
  HttpOptions options = http_;
  options.total_limit = limits_.manifest_time;
  const BodyCap cap{limits_.manifest_bytes,
                    "The update manifest is larger than " + size_text(limits_.manifest_bytes) + ", so it wasn't read."};
  std::string last_failure = "No update address is configured.";
  for (const auto& endpoint : settings_.endpoints) {
    // A fetch failure or an unexpected status is remembered and the next address is tried; with no
    // addresses at all, the preset message is reported.
    auto fetched = fetch_whole(endpoint, options, cap);
    if (!fetched) {
      last_failure = fetched.error();
      continue;
    }
    // 204 means no update is offered, and it ends the search.
    if (fetched->head.status == 204) return std::optional<Update>{};
    if (fetched->head.status != 200) {
      last_failure = "The update server answered " + std::to_string(fetched->head.status) + ".";
      continue;
    }
    auto update = read_manifest(fetched->body);
    // A bad manifest or version from a server that answered 200 fails at once, and later addresses
    // aren't tried.
    if (!update) return update.failure();
    auto offered = parse_semver(update->version);
    if (!offered) return offered.failure();
    // An equal or older version, by semantic-versioning precedence, means there is no update.
    if (*offered <= *current) return std::optional<Update>{};
    update->current_version = current_version_;
    return std::optional<Update>(std::move(*update));
  }
  return fail(last_failure);
}

Result<Done> Updater::check_signature(const Update& update, const std::string& bytes) const {
  if (update.signature.empty()) return fail("The update isn't signed, so it wasn't installed.");
  auto key = minisign::parse_public_key(settings_.pubkey);
  if (!key) return key.failure();
  auto comment = minisign::verify(*key, update.signature, bytes);
  if (!comment) return fail(comment.error() + " It wasn't installed.");

  // The signed version, not the manifest's word, decides.
  const auto version = signed_version(*comment);
  if (!version) return fail("The update's signature names no version, so it wasn't installed.");
  if (*version != update.version) {
    return fail("The update's signature is for version " + std::string(*version) + ", not " + update.version +
                ", so it wasn't installed.");
  }
  auto signed_semver = parse_semver(*version);
  auto current = parse_semver(current_version_);
  // A version that fails to parse is treated the same as one that isn't newer.
  if (!signed_semver || !current || *signed_semver <= *current) {
    return fail("The signed update " + std::string(*version) + " isn't newer than the running " + current_version_ +
                ", so it wasn't installed.");
  }
  return Done{};
}

Result<std::string> Updater::download(const Update& update,
                                      std::function<void(std::uint64_t, std::uint64_t)> on_progress) const {
  HttpOptions options = http_;
  // Only the stall limit is set here; the total limit stays whatever http_ carries.
  options.stall_limit = limits_.download_stall;
  const BodyCap cap{limits_.download_bytes,
                    "The update download is larger than " + size_text(limits_.download_bytes) + ", so it wasn't installed."};
  auto fetched = fetch_whole(update.url, options, cap, std::move(on_progress));
  if (!fetched) return fetched.failure();
  if (fetched->head.status != 200) {
    return fail("The update download answered " + std::to_string(fetched->head.status) + ".");
  }
  // The body leaves this method only when its signature and signed version check out.
  auto signed_ok = check_signature(update, fetched->body);
  if (!signed_ok) return signed_ok.failure();
  return std::move(fetched->body);
}

Result<Done> Updater::install(const Update& update, const std::string& bytes) const {
  auto signed_ok = check_signature(update, bytes);
  if (!signed_ok) return signed_ok.failure();

  const auto folder = executable_.parent_path();
  // A random suffix gives each attempt a fresh staging name, and O_EXCL makes open fail rather
  // than reuse a file that already has that name.
  std::mt19937_64 random(std::random_device{}());
  const auto staged = folder / (executable_.filename().string() + ".update-" + std::to_string(random()));
  // Mode 0755 makes the renamed file executable. Because it is staged in the executable's own
  // folder, the rename stays on one file system and replaces the old file in one step.
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return fail("Couldn't install the update: " + system_error_text(errno));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int error = 0;
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      // A write interrupted by a signal is retried, and after a short write the loop continues
      // with the rest.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // fsync runs before the rename so the new contents are on disk before its name replaces the old
  // executable; the first error met is the one reported.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(staged.c_str(), executable_.c_str()) != 0) error = errno;
  // On any failure the staged file is removed, and the old executable keeps its name.
  if (error != 0) {
    ::unlink(staged.c_str());
    return fail("Couldn't install the update: " + system_error_text(error));
  }
  return Done{};
}

}  // namespace quillora::shell
