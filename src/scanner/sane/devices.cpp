// Finding `scanimage` and listing the SANE devices.

#include <cstdlib>

#include "scanner/sane/sane.hpp"
#include "scanner/sane/text.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace quillora::scanner::sane {

// No path is checked for existence here; first_regular decides which entry is used.
std::vector<std::filesystem::path> candidates() {
  std::vector<std::filesystem::path> paths;
  if (const char* chosen = std::getenv("QUILLORA_SCANIMAGE")) paths.emplace_back(chosen);
  if (const char* home = std::getenv("HOME")) paths.push_back(std::filesystem::path(home) / ".local/sane/bin/scanimage");
  paths.emplace_back("/opt/homebrew/bin/scanimage");
  paths.emplace_back("/usr/local/bin/scanimage");
  paths.emplace_back("/usr/bin/scanimage");
  return paths;
}

std::optional<std::filesystem::path> first_regular(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into false rather than an
    // exception, so the loop simply moves on to the next candidate.
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find() { return first_regular(candidates()); }

std::vector<Device> parse_devices(std::string_view output) {
  std::vector<Device> devices;
  for (auto line : lines(output)) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // Only the first tab splits the line, and a line with no tab is skipped. For example,
    // "abc:usb:001\t Acme  Scanner" gives id "sane:abc:usb:001" and name "Acme  Scanner".
    devices.push_back(Device{"sane:" + std::string(line.substr(0, tab)), std::string(trim(line.substr(tab + 1)))});
  }
  return devices;
}

shell::Task<std::vector<Device>> list(std::optional<std::filesystem::path> scanimage, Duration limit) {
  // Without a program there are no devices, and no process is started.
  if (!scanimage) co_return std::vector<Device>{};
  std::vector<std::string> args{scanimage->string(), "-f", "%d\t%v %m%n"};
  auto captured = co_await shell::capture(*scanimage, std::move(args), limit);
  // The exit status is not looked at: whatever came on standard output counts.
  if (!captured || !captured->has_value()) co_return std::vector<Device>{};
  co_return parse_devices(shell::lossy_utf8((*captured)->out));
}

}  // namespace quillora::scanner::sane
