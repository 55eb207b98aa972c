#pragma once
// The records of the print commands: printers and their queues as the host writes them, and
// the settings of one print as the page sends them.

#include <array>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/json.hpp"

namespace quillora::print {

// Trouble that holds up a printer or a job.
enum class Problem { paperJam, paperOut, attention };

// Where a queued job is.
enum class JobState { sending, waiting, printing, paused, cancelling };

// One printer that the system knows.
struct Printer {
  std::string name;
  bool default_ = false;
  bool offline = false;
  bool software = false;  // a virtual queue (a file, a PDF writer), not a device
  std::optional<Problem> problem;
  std::uint32_t jobs = 0;  // active jobs in its queue
  bool operator==(const Printer&) const = default;
};

// One entry of a printer's queue.
struct QueuedJob {
  std::uint32_t id = 0;
  std::string document;
  JobState state = JobState::waiting;
  std::optional<Problem> problem;
  std::uint32_t pages = 0;
  std::optional<std::string> owner;  // null for a job of the current user
  bool operator==(const QueuedJob&) const = default;
};

const char* name_of(Problem problem);
const char* name_of(JobState state);

boost::json::value to_json(const Printer& printer);
boost::json::value to_json(const QueuedJob& job);
boost::json::value to_json(const std::vector<Printer>& printers);
boost::json::value to_json(const std::vector<QueuedJob>& jobs);
boost::json::value to_json(const std::vector<std::uint32_t>& ids);

// The settings of one print. Margins are millimetres: top, right, bottom, left.
struct PrintJob {
  std::optional<std::string> printer;  // none: the settings' own printer stays in force
  std::uint32_t copies = 0;            // 0 prints one copy
  bool landscape = false;
  std::array<double, 4> margins{};
  bool grayscale = false;  // read, never consulted
  std::string title;
  bool operator==(const PrintJob&) const = default;
};

// Where a print goes: straight to the job's printer, through the print dialog, or into a PDF
// file at the path.
struct ToPrinter {};
struct WithDialog {};
struct SaveToFile {
  std::filesystem::path path;
};
using PrintTarget = std::variant<ToPrinter, WithDialog, SaveToFile>;

}  // namespace quillora::print

namespace quillora::json {

// A list of exactly four numbers.
template <>
struct Reader<std::array<double, 4>> {
  static Result<std::array<double, 4>> read(const value& v);
};

template <>
struct Reader<print::PrintJob> {
  static Result<print::PrintJob> read(const value& v);
};

}  // namespace quillora::json
