/*
 * Checks a typed address for open scanner ports. It trims Unicode white space from both ends,
 * stepping by code point with ICU, and rejects empty text or text with white space inside. It then
 * connects to each of kProbePorts in turn and records the ports that accepted. to_json turns the
 * result into {"open":[…]}.
 */
#include "folder/probe.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillora::folder {

namespace {

// The code point at `at` (advanced past it); negative for an invalid sequence.
UChar32 next_code_point(std::string_view text, int32_t& at) {
  UChar32 c = 0;
  // For ill-formed bytes U8_NEXT still advances `at` but sets a negative code point.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
  return c;
}

UChar32 previous_code_point(std::string_view text, int32_t& at) {
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, at, c);
  return c;
}

// A negative code point counts as not white, so an invalid sequence stops the trimming.
bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool holds_white_space(std::string_view text) {
  int32_t at = 0;
  while (at < static_cast<int32_t>(text.size())) {
    if (white(next_code_point(text, at))) return true;
  }
  return false;
}

}  // namespace

boost::json::value to_json(const Probe& probe) {
  boost::json::array open;
  for (const auto port : probe.open) open.push_back(port);
  boost::json::object out;
  out["open"] = std::move(open);
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  int32_t begin = 0;
  while (begin < static_cast<int32_t>(text.size())) {
    int32_t after = begin;
    if (!white(next_code_point(text, after))) break;
    begin = after;
  }
  int32_t end = static_cast<int32_t>(text.size());
  while (end > begin) {
    int32_t before = end;
    if (!white(previous_code_point(text, before))) break;
    end = before;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

shell::Task<Result<Probe>> probe(std::string host, shell::Duration per_port, shell::tcp::Lookup lookup) {
  const std::string address(trim_white_space(host));
  if (address.empty() || holds_white_space(address)) co_return fail(kBadAddress);
  Probe answer;
  for (const auto port : kProbePorts) {
    auto attempt = shell::tcp::connect(address, port, per_port, lookup);
    auto connection = co_await std::move(attempt);
    // A port that fails or times out is skipped, so an unreachable host gives an empty list, not a
    // failure.
    if (!connection) continue;
    boost::system::error_code ignored;
    connection->close(ignored);  // at once, nothing sent
    answer.open.push_back(port);
  }
  co_return answer;
}

}  // namespace quillora::folder
