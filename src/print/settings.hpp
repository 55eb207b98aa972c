#pragma once
// The settings of one print operation as plain values, computed from the job and the target
// before anything touches the platform.

#include <cstdint>
#include <optional>
#include <string>

#include "print/records.hpp"

namespace quillora::print {

// A4 in points (72 per inch), and millimetres to points.
inline constexpr double kA4Width = 595.2755905511812;
inline constexpr double kA4Height = 841.8897637795277;
inline constexpr double kPointsPerMillimetre = 2.834645669291339;

enum class Orientation { portrait, landscape };

struct PrintSettings {
  Orientation orientation = Orientation::portrait;
  // The paper as it lies: width and height swapped for landscape.
  double paper_width = kA4Width;
  double paper_height = kA4Height;
  // Margins in points.
  double top = 0, right = 0, bottom = 0, left = 0;
  std::uint32_t copies = 1;
  bool collate = true;
  std::optional<std::string> printer;    // none: the settings' own printer stays
  std::optional<std::string> save_path;  // the PDF file to write, as text
  std::string title;
  bool show_dialog = false;
  bool show_progress = false;
  bool operator==(const PrintSettings&) const = default;
};

// The sentence for a job's printer that the system doesn't have.
inline constexpr const char* kPrinterGone = "{} isn't available any more.";

// What the print server said, before the set-up, about the job's printer: whether it has a
// printer of exactly that name, or the sentence for a server that couldn't be asked.
using PrinterLookup = Result<bool>;

// The settings for the job and the target, in the order the set-up applies them. `printer` is
// the lookup of the job's printer (unused when the job names none): an unknown printer answers
// "{} isn't available any more.", a server that couldn't be asked its own sentence.
Result<PrintSettings> settings_for(const PrintJob& job, const PrintTarget& target, const PrinterLookup& printer);

}  // namespace quillora::print
