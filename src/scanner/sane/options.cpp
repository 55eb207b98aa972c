// Reading a device's options, choosing their values, and reading `scanimage`'s error output.

#include "scanner/sane/sane.hpp"
#include "scanner/sane/text.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace quillora::scanner::sane {

namespace {

// Used when `scanimage -A` fails and its error output has no line that sane_error can turn into a
// sentence.
constexpr const char* kCouldNotOpen = "Couldn't open the scanner. Check it's on and connected.";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Only lines that begin with '-' after leading white space are options, and one or two dashes are
// dropped. The name ends at the first space, cut at any '['. The values are cut at " [" (the
// current value) and split at '|', each trimmed. For example, "    --mode Lineart|Gray [Gray]"
// gives "mode" with {"Lineart", "Gray"}. A line with no space gives a single empty value.
OptionMap parse_options(std::string_view output) {
  OptionMap map;
  for (auto line : lines(output)) {
    line = trim_start(line);
    if (line.empty() || line.front() != '-') continue;
    line.remove_prefix(1);
    if (!line.empty() && line.front() == '-') line.remove_prefix(1);
    const auto space = line.find(' ');
    std::string_view name = line.substr(0, space);
    std::string_view values = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    name = name.substr(0, name.find('['));
    values = values.substr(0, values.find(" ["));
    std::vector<std::string> listed;
    for (;;) {
      const auto bar = values.find('|');
      listed.emplace_back(trim(values.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      values.remove_prefix(bar + 1);
    }
    // When a name repeats, the later line replaces the earlier one.
    map.insert_or_assign(std::string(name), std::move(listed));
  }
  return map;
}

shell::Task<Result<OptionMap>> options(std::filesystem::path scanimage, std::string device, Duration limit) {
  std::vector<std::string> args{scanimage.string(), "-d", std::move(device), "-A"};
  auto captured = co_await shell::capture(scanimage, std::move(args), limit);
  // The outer failure is a start failure; an empty inner value below means the time limit ran out.
  if (!captured) co_return fail("Couldn't start SANE: " + captured.error());
  if (!captured->has_value()) co_return fail(kStoppedResponding);
  const auto& whole = **captured;
  if (!whole.status.success()) {
    auto reported = sane_error(shell::lossy_utf8(whole.err));
    // A failed run prefers the scanner's own last sentence over the generic text.
    co_return fail(reported ? *reported : kCouldNotOpen);
  }
  co_return parse_options(shell::lossy_utf8(whole.out));
}

// Words are the outer loop, so an earlier word wins over an earlier value. With words {"color",
// "gray"} and values {"Gray", "Color"}, the answer is "Color". Matching is by substring on the
// lower-case form, but the value is returned with its case kept.
std::optional<std::string> pick(const OptionMap& map, std::string_view name, const std::vector<std::string_view>& words) {
  const auto found = map.find(std::string(name));
  if (found == map.end()) return std::nullopt;
  std::vector<std::string> lowered;
  lowered.reserve(found->second.size());
  // Each value is lowered once up front rather than once per word.
  for (const auto& value : found->second) lowered.push_back(lower(value));
  for (auto word : words) {
    for (std::size_t i = 0; i < lowered.size(); ++i) {
      if (contains(lowered[i], word)) return found->second[i];
    }
  }
  return std::nullopt;
}

std::optional<std::string> feeder_source(const OptionMap& map) {
  const auto found = map.find("source");
  if (found == map.end()) return std::nullopt;
  for (const auto& value : found->second) {
    const auto low = lower(value);
    // With values {"Flatbed", "ADF Duplex", "ADF Front"}, the answer is "ADF Front". "ADF Duplex"
    // is passed over, and so is any back-side source.
    if ((contains(low, "adf") || contains(low, "feeder")) && !contains(low, "back") && !contains(low, "duplex")) {
      return value;
    }
  }
  return std::nullopt;
}

bool feeds(std::string_view source) {
  const auto low = lower(source);
  // Unlike feeder_source, a duplex source counts here.
  return contains(low, "adf") || contains(low, "feeder") || contains(low, "duplex");
}

bool empty_feeder(std::string_view errors) {
  const auto low = lower(errors);
  return contains(low, "out of documents") || contains(low, "no documents");
}

std::optional<std::string> sane_error(std::string_view errors) {
  const auto all = lines(errors);
  for (auto line = all.rbegin(); line != all.rend(); ++line) {
    // Lines are searched from the last one back. Rounded-value lines are skipped because they
    // report an adjusted setting, not a failure.
    if (!line->starts_with("scanimage: ") || contains(*line, "rounded value")) continue;
    // The line starts with "scanimage: ", so rfind always finds at least that separator. For
    // example, "scanimage: open of device x failed: Device busy" gives "The scanner reported:
    // Device busy".
    const auto last = line->rfind(": ");
    return "The scanner reported: " + std::string(trim(line->substr(last + 2)));
  }
  return std::nullopt;
}

}  // namespace quillora::scanner::sane
