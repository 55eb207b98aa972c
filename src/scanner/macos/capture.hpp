#pragma once
// The image-capture back end of the scanner commands.

#include <cstdint>
#include <memory>
#include <vector>

#include "scanner/records.hpp"
#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::scanner::macos {

// The image-capture devices, or the listing's failure sentence.
shell::Task<Result<std::vector<Device>>> list(shell::App& app);

// Scans from an image-capture device: the pages sent as page events, or one sentence.
shell::Task<Result<std::uint32_t>> scan(shell::App& app, Device device, ScanSettings settings,
                                        std::shared_ptr<shell::EventSender> channel);

}  // namespace quillora::scanner::macos
