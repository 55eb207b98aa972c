#pragma once
// The network scanner check: which of the ports that copiers and network scanners commonly
// serve accept a TCP connection at an address that the teacher typed.

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/task.hpp"
#include "shell/tcp.hpp"

namespace quillora::folder {

struct Probe {
  std::vector<std::uint16_t> open;  // the ports that accepted, in probe order
  bool operator==(const Probe&) const = default;
};

// {"open":[…]}
boost::json::value to_json(const Probe& probe);

// Web set-up, secure web set-up, IPP and AirScan, an alternative web port, raw printing.
inline constexpr std::array<std::uint16_t, 5> kProbePorts{80, 443, 631, 8080, 9100};
// Time for one port: the name lookup and every connection attempt.
inline constexpr shell::Duration kPortLimit = std::chrono::milliseconds(1500);

inline constexpr const char* kBadAddress = "Type the scanner's address, like 192.168.1.40.";

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Tries the probe ports at `host` strictly one after another, each under `per_port`, and closes
// every connection at once without sending anything. Fails with kBadAddress when the trimmed
// text is empty or holds white space inside, before any connection.
shell::Task<Result<Probe>> probe(std::string host, shell::Duration per_port = kPortLimit,
                                 shell::tcp::Lookup lookup = shell::tcp::system_lookup);

}  // namespace quillora::folder
