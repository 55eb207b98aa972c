#pragma once
// The SANE back end: drives scanners through SANE's command-line program `scanimage`.
//
// Finding the program, listing devices, reading a device's options and choosing their values,
// reading `scanimage`'s error output, and the batch scan behind `scanner_scan`: one `scanimage`
// run writes TIFF pages into a scratch folder and prints each finished page's path; every page
// is converted to JPEG while the scanner goes on and sent as a page event, strictly in scan order.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scanner/records.hpp"
#include "scanner/scan_dir.hpp"
#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::scanner::sane {

using Duration = std::chrono::steady_clock::duration;

// Time limits: the device listing, the option listing, and the wait for each output line of a
// batch scan.
inline constexpr Duration kListLimit = std::chrono::seconds(15);
inline constexpr Duration kOptionsLimit = std::chrono::seconds(120);
inline constexpr Duration kOutputLimit = std::chrono::seconds(120);

// The sentence of a `scanimage` that stopped answering within its time limit.
inline constexpr const char* kStoppedResponding = "The scanner stopped responding. Check it and try again.";

// Option name (without its dashes) to its listed values, in listed order, case kept.
using OptionMap = std::unordered_map<std::string, std::vector<std::string>>;

// ---- Finding the program and listing devices

// Where `scanimage` may be, in order: QUILLORA_SCANIMAGE (when set), $HOME/.local/sane/bin,
// /opt/homebrew/bin, /usr/local/bin, and /usr/bin, where Debian installs it.
std::vector<std::filesystem::path> candidates();
// The first candidate that is a regular file (symbolic links followed).
std::optional<std::filesystem::path> first_regular(const std::vector<std::filesystem::path>& paths);
// first_regular(candidates()).
std::optional<std::filesystem::path> find();

// The devices of `scanimage -f "%d<TAB>%v %m%n"` output: id "sane:" + name, name trimmed.
std::vector<Device> parse_devices(std::string_view output);
// The SANE devices; empty on any failure (no program, start or read failure, time limit).
shell::Task<std::vector<Device>> list(std::optional<std::filesystem::path> scanimage = find(),
                                      Duration limit = kListLimit);

// ---- Options

// The option map of `scanimage -A` output.
OptionMap parse_options(std::string_view output);
// Runs `scanimage -d NAME -A` and parses it, or fails with one sentence.
shell::Task<Result<OptionMap>> options(std::filesystem::path scanimage, std::string device,
                                       Duration limit = kOptionsLimit);

// The first value (word order first, then listed order) whose lower-case form contains a word.
std::optional<std::string> pick(const OptionMap& map, std::string_view name, const std::vector<std::string_view>& words);
// The first "source" value that names a feeder ("adf"/"feeder") and neither "back" nor "duplex".
std::optional<std::string> feeder_source(const OptionMap& map);
// Whether a source value takes paper from a feeder ("adf", "feeder" or "duplex").
bool feeds(std::string_view source);

// ---- Error output

// Whether the error output says the feeder ran out ("out of documents", "no documents").
bool empty_feeder(std::string_view errors);
// "The scanner reported: {}" from the last "scanimage: " line that is not about a rounded value.
std::optional<std::string> sane_error(std::string_view errors);

// ---- Batch scan

// Converts one TIFF page into the JPEG bytes, or answers one sentence.
using Converter = std::function<Result<std::string>(const std::filesystem::path& page)>;

// A TIFF page to a JPEG of quality 88 beside it (extension "jpg"), whose bytes are read and
// answered; the page file is removed in every case, the JPEG file after it was read.
Result<std::string> to_jpeg(const std::filesystem::path& page);

// The `scanimage` arguments of one batch run (without the program itself).
std::vector<std::string> batch_arguments(const std::string& device, const std::optional<std::string>& source,
                                         const std::filesystem::path& folder, const OptionMap& map,
                                         const ScanSettings& settings);
// The status sent before a run starts.
std::string start_status(const std::optional<std::string>& source, const ScanSettings& settings);

// How a run ended, and what decides its result.
struct RunEnd {
  bool timed_out = false;
  std::uint32_t pages = 0;
  std::optional<bool> exit_success;  // absent when no exit status was obtained
  std::string errors;                // the collected error output
};
Result<std::uint32_t> decide(const RunEnd& end);

struct RunParams {
  std::filesystem::path scanimage;
  std::string device;
  std::optional<std::string> source;
  // Shared by the run and its page conversions: removed when the last of them lets go, so a
  // conversion that outlives its scan still finds it.
  std::shared_ptr<ScratchFolder> folder;
  OptionMap map;
  ScanSettings settings;
  Duration output_limit = kOutputLimit;
  Converter convert = to_jpeg;
};
// One batch run of `scanimage`: the pages delivered as page events, or one sentence.
shell::Task<Result<std::uint32_t>> run(RunParams params, Sink sink);

struct ScanParams {
  std::optional<std::filesystem::path> scanimage;  // absent: SANE isn't installed
  Duration options_limit = kOptionsLimit;
  Duration output_limit = kOutputLimit;
  Converter convert = to_jpeg;
};
// The SANE half of `scanner_scan` for a device whose id begins with "sane:"; by default with
// the `scanimage` that `find` finds and the production time limits.
shell::Task<Result<std::uint32_t>> scan(Device device, ScanSettings settings,
                                        std::shared_ptr<shell::EventSender> channel,
                                        ScanParams params = {.scanimage = find()});

}  // namespace quillora::scanner::sane
