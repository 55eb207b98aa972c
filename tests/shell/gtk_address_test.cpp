#include "shell/gtk/address.hpp"

#include <gtest/gtest.h>

namespace quillora::shell::gtk {
namespace {

TEST(GtkAddress, OriginOfAnAddress) {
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
    bool local;
  };
  const Case cases[] = {
      {"quillora://localhost", "quillora://localhost/index.html", true},
      {"quillora://localhost", "quillora://localhost/login", true},
      {"null", "quillora://localhost/index.html", false},                       // a sandboxed frame
      {"https://files.halvercomb.example", "quillora://localhost/", false},     // a framed file host
      {"quillora://localhost", "http://127.0.0.1:8000/", false},                // our page framed by another
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000/", false},               // navigated away
      {"", "quillora://localhost/index.html", false},                           // no Origin at all
      {"quillora://localhost.evil", "quillora://localhost/", false},
      {"quillora://localhost:80", "quillora://localhost/", false},
  };
  for (const auto& c : cases) {
    const auto caller = caller_of(c.origin, c.shown, "main", "main");
    EXPECT_EQ(caller.local, c.local) << c.origin << " in " << c.shown;
    EXPECT_EQ(caller.window, "main");
  }
}

TEST(GtkAddress, CommandOfAPath) {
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
