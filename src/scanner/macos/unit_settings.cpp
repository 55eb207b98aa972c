/*
 * Turns a scan's settings into a functional unit's: the supported resolution nearest the wanted
 * dpi, the colour mode's pixel type and bit depth, and the paper. The paper is set as a document
 * type when the unit lists it, or on a flatbed as a scan area in inches clipped to the glass.
 * Every setting except the pixel type is applied only when the unit supports it. The answer is the
 * status text naming the feeder or the glass.
 */
#include "scanner/macos/unit_settings.hpp"

#include <cmath>

namespace quillora::scanner::macos {

namespace ic = platform::image_capture;
using platform::ns::kNotFound;

namespace {

struct ColorTable {
  std::uint64_t pixel_data_type;
  std::uint64_t bit_depth;
};

// A value outside the enum falls back to 8-bit RGB, as the switch has no default.
ColorTable color_table(ColorMode color) {
  switch (color) {
    case ColorMode::color: return {ic::kPixelRgb, 8};
    case ColorMode::gray: return {ic::kPixelGray, 8};
    case ColorMode::bw: return {ic::kPixelBlackWhite, 1};
  }
  return {ic::kPixelRgb, 8};
}

// The document type and the flatbed size in inches.
struct PaperTable {
  std::uint64_t document_type;
  double width, height;
};

// Sizes are portrait width and height in inches; a value outside the enum falls back to A4.
PaperTable paper_table(PaperSize paper) {
  switch (paper) {
    case PaperSize::A4: return {ic::kDocumentA4, 8.27, 11.69};
    case PaperSize::A5: return {ic::kDocumentA5, 5.83, 8.27};
    case PaperSize::A3: return {ic::kDocumentA3, 11.69, 16.54};
    case PaperSize::Letter: return {ic::kDocumentUsLetter, 8.5, 11.0};
    case PaperSize::Legal: return {ic::kDocumentUsLegal, 8.5, 14.0};
  }
  return {ic::kDocumentA4, 8.27, 11.69};
}

// The table's length, or the unit's when that is smaller; NaN keeps the table's.
double fitted(double table, double physical) { return !std::isnan(physical) && physical < table ? physical : table; }

}  // namespace

// Example: with {150, 300, 600} supported, 200 dpi is missing, 300 is 100 away and 150 is 50 away,
// so the answer is 150. At 225 both are 75 away, and <= picks 300. The subtractions cannot wrap,
// since above > dpi > below.
std::optional<std::uint64_t> choose_resolution(const platform::ns::IndexSet& supported, std::uint32_t dpi) {
  if (supported.contains_index(dpi)) return dpi;
  const std::uint64_t above = supported.index_greater_than_index(dpi);
  const std::uint64_t below = supported.index_less_than_index(dpi);
  if (above != kNotFound && below != kNotFound) return above - dpi <= dpi - below ? above : below;
  if (above != kNotFound) return above;
  if (below != kNotFound) return below;
  return std::nullopt;
}

std::optional<std::string> apply_unit_settings(platform::ScannerFunctionalUnit& unit, const ScanSettings& settings) {
  if (auto resolution = choose_resolution(unit.supported_resolutions(), settings.dpi)) unit.set_resolution(*resolution);
  const ColorTable color = color_table(settings.color);
  unit.set_pixel_data_type(color.pixel_data_type);
  // A depth the unit doesn't offer leaves the unit's own depth, although the pixel type was set
  // regardless.
  if (unit.supported_bit_depths().contains_index(color.bit_depth)) unit.set_bit_depth(color.bit_depth);

  const PaperTable paper = paper_table(settings.paper);
  // The feeder is tested first by dynamic type. A unit of neither kind gets only resolution and
  // colour and no status text.
  if (auto* feeder = dynamic_cast<platform::DocumentFeederUnit*>(&unit)) {
    if (feeder->supported_document_types().contains_index(paper.document_type)) {
      feeder->set_document_type(paper.document_type);
    }
    if (feeder->supports_duplex_scanning()) feeder->set_duplex_scanning_enabled(settings.duplex);
    // The text follows the setting, also when the feeder scans one side only.
    return settings.duplex ? "Scanning both sides from the feeder…" : "Scanning from the feeder…";
  }
  if (auto* flatbed = dynamic_cast<platform::FlatbedUnit*>(&unit)) {
    if (flatbed->supported_document_types().contains_index(paper.document_type)) {
      flatbed->set_document_type(paper.document_type);
    } else {
      // Without a matching document type, the area is set in inches to match the table. Example:
      // A3 (11.69 by 16.54) on a glass of 8.5 by 11.7 gives the area 8.5 by 11.7.
      flatbed->set_measurement_unit(ic::kMeasurementInches);
      const platform::Size physical = flatbed->physical_size();
      flatbed->set_scan_area({0, 0, fitted(paper.width, physical.width), fitted(paper.height, physical.height)});
    }
    return "Scanning from the glass…";
  }
  return std::nullopt;
}

}  // namespace quillora::scanner::macos
