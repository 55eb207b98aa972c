/*
 * Tests how a requested resolution is matched to a supported one, and how `apply_unit_settings`
 * configures feeder, flatbed and other scanner units. Each table row builds a scripted unit from a
 * spec, applies the settings, and compares the returned status and the unit's recorded settings.
 * An unset optional in the expected record means the setter must never have been called.
 */
#include "scanner/macos/unit_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "scripted_scanner.hpp"

namespace quillora::scanner::macos {
namespace {

using platform::Rect;
using platform::ns::IndexSet;
using testing::UnitRecord;
using testing::UnitSpec;

// 200 goes to 150 because it is 50 away versus 100. 225 is 75 from both 150 and 300, and the tie
// goes to 300. Values below or above the set clamp to 150 or 600, and an empty set gives no
// resolution.
TEST(UnitSettings, ResolutionIsTheAskedOneOrTheNearestSupported) {
  const IndexSet supported{150, 300, 600};
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{300, 300}, {200, 150}, {225, 300},
                                                           {1200, 600}, {100, 150}, {0, 150}};
  for (auto [asked, chosen] : cases) EXPECT_EQ(choose_resolution(supported, asked), chosen) << asked;
  EXPECT_EQ(choose_resolution(IndexSet{}, 300), std::nullopt);
}

enum class Kind { feeder, flatbed, other };

// `status` is the text `apply_unit_settings` returns, and it is empty for a unit that is neither
// feeder nor flatbed.
struct Case {
  const char* what;
  Kind kind;
  UnitSpec spec;
  ScanSettings settings;
  UnitRecord expected;
  std::optional<std::string> status;
};

ScanSettings settings(std::uint32_t dpi, ColorMode color, PaperSize paper, bool duplex = false) {
  return ScanSettings{dpi, color, paper, duplex, ScanEngine::auto_};
}

// Resolution 72 and depth 16 are the unit's own values, and they show through in the record
// whenever the code leaves them alone. For example, the spec with no resolutions expects 72.
UnitSpec spec(std::vector<std::uint64_t> resolutions, std::vector<std::uint64_t> depths,
              std::vector<std::uint64_t> documents, bool duplex = false, platform::Size physical = {8.5, 14.0}) {
  UnitSpec s;
  s.resolutions = std::move(resolutions);
  s.bit_depths = std::move(depths);
  s.document_types = std::move(documents);
  s.duplex = duplex;
  s.physical = physical;
  s.resolution = 72;
  s.bit_depth = 16;
  return s;
}

// `measurement_unit` is expected only together with a scan area, since the area is given in
// inches.
UnitRecord record(std::uint64_t resolution, std::uint64_t pixel, std::uint64_t depth,
                  std::optional<std::uint64_t> document = std::nullopt, std::optional<bool> duplex = std::nullopt,
                  std::optional<Rect> area = std::nullopt) {
  UnitRecord r;
  r.resolution = resolution;
  r.pixel_data_type = pixel;
  r.bit_depth = depth;
  r.document_type = document;
  r.duplex = duplex;
  if (area) r.measurement_unit = 0;  // inches
  r.scan_area = area;
  return r;
}

// Stands for a glass whose width the unit cannot report.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// In these rows, black-and-white keeps depth 16 when depth 1 is missing. A paper the feeder lacks
// leaves the document type unset. A feeder without duplex gets no duplex call, but the status
// still says both sides. A flatbed without the paper's type gets the paper's area in inches,
// clipped to the glass: A3 on an 8.5×14 glass becomes 8.5×14, and with a NaN width it keeps A3's
// 11.69 width and clips the height to 10.
TEST(UnitSettings, TableOfUnitsAndSettings) {
  const std::vector<std::uint64_t> all_papers{1, 3, 4, 5, 11};
  const Case cases[] = {
      {"colour on a feeder", Kind::feeder, spec({150, 300, 600}, {1, 8}, all_papers),
       settings(300, ColorMode::color, PaperSize::A4), record(300, 2, 8, 1), "Scanning from the feeder…"},
      {"grey, nearest resolution", Kind::feeder, spec({150, 300, 600}, {1, 8}, all_papers),
       settings(200, ColorMode::gray, PaperSize::Letter), record(150, 1, 8, 3), "Scanning from the feeder…"},
      {"no resolutions keep the unit's own", Kind::feeder, spec({}, {1, 8}, all_papers),
       settings(300, ColorMode::bw, PaperSize::Legal), record(72, 0, 1, 4), "Scanning from the feeder…"},
      {"bw without depth 1 keeps the depth", Kind::feeder, spec({300}, {8, 16}, all_papers),
       settings(300, ColorMode::bw, PaperSize::A4), record(300, 0, 16, 1), "Scanning from the feeder…"},
      {"a paper the feeder lacks", Kind::feeder, spec({300}, {8}, {1}), settings(300, ColorMode::color, PaperSize::A3),
       record(300, 2, 8), "Scanning from the feeder…"},
      {"duplex on a duplex feeder", Kind::feeder, spec({300}, {8}, all_papers, true),
       settings(300, ColorMode::color, PaperSize::A5, true), record(300, 2, 8, 5, true),
       "Scanning both sides from the feeder…"},
      {"one side on a duplex feeder", Kind::feeder, spec({300}, {8}, all_papers, true),
       settings(300, ColorMode::color, PaperSize::A5, false), record(300, 2, 8, 5, false),
       "Scanning from the feeder…"},
      {"duplex on a feeder without it", Kind::feeder, spec({300}, {8}, all_papers, false),
       settings(300, ColorMode::color, PaperSize::A4, true), record(300, 2, 8, 1),
       "Scanning both sides from the feeder…"},
      {"flatbed with the paper's type", Kind::flatbed, spec({300}, {8}, all_papers),
       settings(300, ColorMode::color, PaperSize::A4), record(300, 2, 8, 1), "Scanning from the glass…"},
      {"flatbed without it: the table size", Kind::flatbed, spec({300}, {8}, {}, false, {20, 20}),
       settings(300, ColorMode::color, PaperSize::A4), record(300, 2, 8, {}, {}, Rect{0, 0, 8.27, 11.69}),
       "Scanning from the glass…"},
      {"a smaller glass shrinks the area", Kind::flatbed, spec({300}, {8}, {1}, false, {8.5, 14.0}),
       settings(300, ColorMode::color, PaperSize::A3), record(300, 2, 8, {}, {}, Rect{0, 0, 8.5, 14.0}),
       "Scanning from the glass…"},
      {"an equal width is the table's", Kind::flatbed, spec({300}, {8}, {1}, false, {8.5, 10.0}),
       settings(300, ColorMode::gray, PaperSize::Letter), record(300, 1, 8, {}, {}, Rect{0, 0, 8.5, 10.0}),
       "Scanning from the glass…"},
      {"an unknown glass size keeps the table", Kind::flatbed, spec({300}, {8}, {}, false, {kNaN, 10.0}),
       settings(300, ColorMode::color, PaperSize::A3), record(300, 2, 8, {}, {}, Rect{0, 0, 11.69, 10.0}),
       "Scanning from the glass…"},
      {"another kind of unit", Kind::other, spec({150, 300}, {8}, all_papers),
       settings(225, ColorMode::color, PaperSize::A4), record(300, 2, 8), std::nullopt},
  };
  // `seen` is taken before the unit moves into the base-class pointer, and the unit itself stays
  // at the same heap address, so `seen` stays valid.
  for (const auto& c : cases) {
    std::unique_ptr<platform::ScannerFunctionalUnit> unit;
    const UnitRecord* seen = nullptr;
    if (c.kind == Kind::feeder) {
      auto u = std::make_unique<testing::ScriptedFeeder>(c.spec);
      seen = &u->record();
      unit = std::move(u);
    } else if (c.kind == Kind::flatbed) {
      auto u = std::make_unique<testing::ScriptedFlatbed>(c.spec);
      seen = &u->record();
      unit = std::move(u);
    } else {
      auto u = std::make_unique<testing::ScriptedOtherUnit>(c.spec);
      seen = &u->record();
      unit = std::move(u);
    }
    EXPECT_EQ(apply_unit_settings(*unit, c.settings), c.status) << c.what;
    EXPECT_EQ(*seen, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quillora::scanner::macos
