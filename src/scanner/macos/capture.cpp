#include "scanner/macos/capture.hpp"

namespace quillora::scanner::macos {

// Provisional until the image-capture logic lands: no device, and no scan.
shell::Task<Result<std::vector<Device>>> list(shell::App&) { co_return std::vector<Device>{}; }

shell::Task<Result<std::uint32_t>> scan(shell::App&, Device, ScanSettings, std::shared_ptr<shell::EventSender>) {
  co_return fail("That scanner isn't available any more. Refresh and try again.");
}

}  // namespace quillora::scanner::macos
