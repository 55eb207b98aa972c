/*
 * Tests the address rules the GTK shell applies to callers. An address reduces to a lowercased
 * scheme, host and port. A caller is local only when its Origin, the shown address and the
 * committed document all match the page. Only that exact origin is allowed to read an answer.
 * Request paths and channel texts are parsed strictly, and bad input answers nothing.
 */
#include "shell/gtk/address.hpp"

#include <gtest/gtest.h>

namespace quillora::shell::gtk {
namespace {

TEST(GtkAddress, OriginOfAnAddress) {
  // Anything before an @ is user info and is dropped, so the host is what follows it. Addresses
  // with no host, such as about:blank, the literal null or an empty string, give an empty origin.
  const std::pair<const char*, const char*> cases[] = {
      {"quillora://localhost/index.html", "quillora://localhost"},
      {"QUILLORA://LocalHost/x", "quillora://localhost"},
      {"http://127.0.0.1:8080/page?q=1", "http://127.0.0.1:8080"},
      {"https://jobs.example@evil.example/x", "https://evil.example"},
      {"about:blank", ""},
      {"null", ""},
      {"", ""},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(origin_of(address), origin) << address;
}

TEST(GtkAddress, OnlyTheOwnPageInTheMainFrameIsLocal) {
  struct Case {
    const char* origin;
    const char* shown;
    const char* document;
    bool local;
  };
  constexpr const char* kIndex = "quillora://localhost/index.html";
  // The Origin must equal the page's origin exactly: an added port or host suffix fails. The shown
  // address only needs that origin, so a route counts. The committed document must be the index
  // page: a blank, empty or foreign document is not local.
  const Case cases[] = {
      {"quillora://localhost", kIndex, kIndex, true},
      {"quillora://localhost", "quillora://localhost/login", kIndex, true},     // a route of the page
      {"null", kIndex, kIndex, false},                                          // a sandboxed frame
      {"https://files.halvercomb.example", "quillora://localhost/", kIndex, false},  // a framed file host
      {"quillora://localhost", "http://127.0.0.1:8000/", "http://127.0.0.1:8000/", false},  // our page framed
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000/", "http://127.0.0.1:8000/", false},  // navigated away
      {"", kIndex, kIndex, false},                                              // no Origin at all
      {"quillora://localhost.evil", "quillora://localhost/", kIndex, false},
      {"quillora://localhost:80", "quillora://localhost/", kIndex, false},
      // A refused redirect to the page: the view reports the page's address over an error document.
      {"quillora://localhost", kIndex, "about:blank", false},
      {"null", kIndex, "about:blank", false},
      {"quillora://localhost", kIndex, "", false},                              // nothing committed yet
      {"quillora://localhost", kIndex, "http://127.0.0.1:8000/", false},
  };
  for (const auto& c : cases) {
    // Both trailing names are "main" here, and in every case the caller's window comes back as
    // that name.
    const auto caller = caller_of(c.origin, MainFrame{c.shown, c.document}, "main", "main");
    EXPECT_EQ(caller.local, c.local) << c.origin << " in " << c.shown << " holding " << c.document;
    EXPECT_EQ(caller.window, "main");
  }
}

TEST(GtkAddress, OnlyTheOwnOriginMayReadAnAnswer) {
  // The exact own origin is echoed back; the wildcard, the sandboxed null, look-alike hosts and
  // other origins answer nothing.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"quillora://localhost", "quillora://localhost"},
      {"null", std::nullopt},
      {"http://127.0.0.1:8000", std::nullopt},
      {"https://files.halvercomb.example", std::nullopt},
      {"quillora://localhost.evil", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [origin, allowed] : cases) EXPECT_EQ(allow_origin_for(origin), allowed) << origin;
}

TEST(GtkAddress, CommandOfAPath) {
  // A command needs a leading slash and something after it. Percent escapes are decoded, so %3A
  // gives ':' and %7C gives '|'. A malformed escape, or one that decodes to a NUL byte, answers
  // nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/greet", "greet"},
      {"/plugin%3Awindow%7Cclose", "plugin:window|close"},
      {"/greet%20", "greet "},
      {"/", std::nullopt},
      {"greet", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/nul%00", std::nullopt},
  };
  for (const auto& [path, command] : cases) EXPECT_EQ(command_of_path(path), command) << path;
}

TEST(GtkAddress, ChannelIdOfItsText) {
  // The prefix matches case-sensitively, and the rest must be decimal digits that fit in 64 bits.
  // So 18446744073709551615 still parses, while an empty, signed or letter-trailed rest fails.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"__CHANNEL__:7", 7},
      {"__CHANNEL__:18446744073709551615", 18446744073709551615ull},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:7x", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__channel__:7", std::nullopt},
      {"7", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(channel_id_of(text), id) << text;
}

}  // namespace
}  // namespace quillora::shell::gtk
