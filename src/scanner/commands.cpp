#include "scanner/commands.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "scanner/macos/capture.hpp"
#include "scanner/sane/sane.hpp"
#include "shell/args.hpp"

namespace quillora::scanner {

std::atomic<bool> SCANNING{false};

namespace {

constexpr std::string_view kSanePrefix = "sane:";

// Owns SCANNING for one call: released when the call's body ends, however it ends (a dropped
// task included), unless released before.
class ScanningHeld {
 public:
  ScanningHeld() = default;
  ScanningHeld(const ScanningHeld&) = delete;
  ScanningHeld& operator=(const ScanningHeld&) = delete;
  ~ScanningHeld() { release(); }
  void release() {
    if (held_) SCANNING.exchange(false);
    held_ = false;
  }

 private:
  bool held_ = true;
};

shell::App& app_of(shell::Call& call) {
  static shell::App none;
  return call.app ? *call.app : none;
}

}  // namespace

Result<ScannerList> merge(Result<std::vector<Device>> capture, std::vector<Device> sane) {
  ScannerList list;
  if (capture) {
    list.devices = std::move(*capture);
    list.devices.insert(list.devices.end(), std::make_move_iterator(sane.begin()), std::make_move_iterator(sane.end()));
  } else if (!sane.empty()) {
    list.devices = std::move(sane);
  } else {
    return capture.failure();
  }
  return list;
}

std::optional<std::string_view> sane_name(std::string_view id) {
  if (!id.starts_with(kSanePrefix)) return std::nullopt;
  return id.substr(kSanePrefix.size());
}

shell::Task<Result<boost::json::value>> scanner_list(shell::Call& call) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto capture = macos::list(app_of(call));
  auto sane = sane::list();
  auto [capture_devices, sane_devices] = co_await (std::move(capture) && std::move(sane));
  auto merged = merge(std::move(capture_devices), std::move(sane_devices));
  if (!merged) co_return merged.failure();
  co_return to_json(*merged);
}

shell::Task<Result<boost::json::value>> scanner_scan(shell::Call& call) {
  auto device = shell::arg<Device>(call, "device");
  if (!device) co_return device.failure();
  auto settings = shell::arg<ScanSettings>(call, "settings");
  if (!settings) co_return settings.failure();
  auto channel = shell::channel_arg(call, "onEvent");
  if (!channel) co_return channel.failure();

  // The channel is let go unused; the flag belongs to the scan that set it.
  if (SCANNING.exchange(true)) co_return fail("A scan is already running.");
  ScanningHeld held;

  std::shared_ptr<shell::EventSender> events = std::move(*channel);
  std::optional<Result<std::uint32_t>> pages;
  if (sane_name(device->id)) {
    auto scanning = sane::scan(std::move(*device), *settings, std::move(events));
    pages.emplace(co_await std::move(scanning));
  } else {
    auto scanning = macos::scan(app_of(call), std::move(*device), *settings, std::move(events));
    pages.emplace(co_await std::move(scanning));
  }
  // The back end has let go of the channel; the flag is free before the answer leaves.
  held.release();
  if (!*pages) co_return pages->failure();
  co_return boost::json::value(**pages);
}

}  // namespace quillora::scanner
