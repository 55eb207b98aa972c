/*
 * Builds page addresses and reads request addresses: origins, caller identity, the CORS origin,
 * command names from paths and channel ids from argument text. origin_of is the base that
 * shows_application_page and caller_of rest on.
 */
#include "shell/gtk/address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cctype>
#include <charconv>

namespace quillora::shell::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Casts to unsigned char first, since tolower on a negative char is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string page_address(std::string_view path) {
  std::string address(kPageOrigin);
  address += '/';
  address += path;
  return address;
}

std::string origin_of(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  // An address without a host, such as about:blank, answers empty, which never equals the page
  // origin.
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return {};
  std::string origin = lower(parsed->scheme());
  origin += "://";
  origin += lower(parsed->encoded_host());
  if (parsed->has_port()) {
    origin += ':';
    origin += parsed->port();
  }
  return origin;
}

bool shows_application_page(const MainFrame& frame) {
  return origin_of(frame.shown) == kPageOrigin && origin_of(frame.document) == kPageOrigin;
}

Caller caller_of(std::string_view origin_header, const MainFrame& frame, std::string window, std::string webview) {
  Caller caller;
  // The Origin header is the exact serialisation of the caller's origin; a page cannot set it.
  caller.local = origin_header == kPageOrigin && shows_application_page(frame);
  caller.window = std::move(window);
  caller.webview = std::move(webview);
  return caller;
}

std::optional<std::string_view> allow_origin_for(std::string_view origin_header) {
  if (origin_header == kPageOrigin) return kPageOrigin;
  return std::nullopt;
}

std::optional<std::string> command_of_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  auto encoded = boost::urls::make_pct_string_view(path);
  if (!encoded) return std::nullopt;
  std::string command = encoded->decode();
  // An empty name is refused, and so is any name whose decoding holds a NUL byte: "/%00" decodes
  // to one NUL and fails.
  if (command.empty() || command.find('\0') != std::string::npos) return std::nullopt;
  return command;
}

std::optional<std::uint64_t> channel_id_of(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  const auto* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, id);
  // The end of the parse must reach the end of the text, so "__CHANNEL__:12" gives 12 while
  // "__CHANNEL__:12x", a sign, an empty tail or an overflowing number fail.
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return id;
}

}  // namespace quillora::shell::gtk
