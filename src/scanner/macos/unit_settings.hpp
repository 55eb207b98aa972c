#pragma once
// How a scan's settings become the settings of an image-capture functional unit.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/image_capture.hpp"
#include "scanner/records.hpp"

namespace quillora::scanner::macos {

// The supported resolution to set for `dpi`: `dpi` itself when supported, else the nearer
// neighbour (the higher one when both are equally far), else none.
std::optional<std::uint64_t> choose_resolution(const platform::ns::IndexSet& supported, std::uint32_t dpi);

// Applies resolution, pixel data type, bit depth and the paper to the unit; for a feeder also
// the duplex setting. Answers the status text to show: the feeder's or the glass's, none for
// another kind of unit.
std::optional<std::string> apply_unit_settings(platform::ScannerFunctionalUnit& unit, const ScanSettings& settings);

}  // namespace quillora::scanner::macos
