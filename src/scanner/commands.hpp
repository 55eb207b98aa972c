#pragma once
// The scanner commands: `scanner_list` asks both back ends for their devices at once and merges
// them; `scanner_scan` admits one scan at a time and hands it to the back end that the device id
// names ("sane:" for SANE, anything else for image capture).

#include <atomic>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "scanner/records.hpp"
#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::scanner {

// True while one `scanner_scan` call owns the scanners.
extern std::atomic<bool> SCANNING;

// The answer of `scanner_list` from the image-capture listing (its devices or its failure) and
// the SANE devices: both lists when image capture answered, else the SANE devices, else the
// image-capture failure.
Result<ScannerList> merge(Result<std::vector<Device>> capture, std::vector<Device> sane);

// The SANE device name of an id whose first five bytes are "sane:"; absent for any other id.
std::optional<std::string_view> sane_name(std::string_view id);

// Command bodies. scanner_list: no arguments, answers ScannerList. scanner_scan: `device`,
// `settings`, `onEvent`; answers the number of pages sent as page events.
shell::Task<Result<boost::json::value>> scanner_list(shell::Call& call);
shell::Task<Result<boost::json::value>> scanner_scan(shell::Call& call);

}  // namespace quillora::scanner
