#pragma once
// The image-capture back end of the scanner commands.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "scanner/records.hpp"
#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::scanner::macos {

// The time limits of the back end.
struct Limits {
  // A listing tests whether the browser has reported a complete list this often at the most,
  // waiting `listing_interval` after each test that answers no.
  int listing_tests = 15;
  std::chrono::milliseconds listing_interval{200};
  // A scan is cancelled when no message has come for this long.
  std::chrono::milliseconds silence{90'000};
};

// The image-capture devices, or the listing's failure sentence.
shell::Task<Result<std::vector<Device>>> list(shell::App& app, Limits limits = {});

// Scans from an image-capture device: the pages sent as page events, or one sentence.
shell::Task<Result<std::uint32_t>> scan(shell::App& app, Device device, ScanSettings settings,
                                        std::shared_ptr<shell::EventSender> channel, Limits limits = {});

}  // namespace quillora::scanner::macos
