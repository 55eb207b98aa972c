#include "shell/scope.hpp"

#include <gtest/gtest.h>

namespace quillora::shell {
namespace {

TEST(Glob, WholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},      {"main", "Main", false},     {"main", "main2", false},
      {"main", "mai", false},      {"main", "", false},         {"*", "", true},
      {"*", "anything", true},     {"ma*", "main", true},       {"*in", "main", true},
      {"m*n", "mn", true},         {"m*n", "mxnyn", true},      {"m*n", "mxny", false},
      {"?ain", "main", true},      {"?ain", "ain", false},      {"*.a.b", "x.y.a.b", true},
      {"*.a.b", "a.b", false},     {"a**b", "ab", true},        {"*a*b*", "xxaybzz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

const std::vector<Scope> kJobService{
    Scope{{"https://api.jobs.example/*", "https://*.jobs.example/*"}, {}}};

TEST(Scope, JobServicePatterns) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.jobs.example/v1/runs/abc", true},
      {"https://api.jobs.example", true},
      {"https://api.jobs.example/", true},
      {"https://stream.jobs.example/realtime?token=x#f", true},
      {"https://a.b.jobs.example/x", true},
      {"HTTPS://API.Jobs.Example/x", true},           // scheme and host ignore case
      {"https://api.jobs.example./x", true},          // the fully qualified name
      {"https://api.jobs.example:443/x", true},       // the default port, written out
      {"https://api.jobs.example:/x", true},          // an empty port is the default
      {"https://api%2Ejobs.example/x", true},         // escapes in a name are decoded first
      {"http://api.jobs.example/x", false},           // plain HTTP
      {"wss://api.jobs.example/x", false},
      {"https://api.jobs.example:8443/x", false},     // another port
      {"https://api.jobs.example:99999/x", false},
      {"https://jobs.example/x", false},              // the domain itself is no subdomain
      {"https://.jobs.example/x", false},
      {"https://a..jobs.example/x", false},
      {"https://jobs.example.evil.example/x", false},
      {"https://evil-jobs.example/x", false},
      {"https://evil.example/x.jobs.example/", false},
      {"https://evil.example/api.jobs.example", false},
      {"https://jobs.example@evil.example/", false},
      {"https://api.jobs.example@evil.example/", false},
      {"https://user:pass@api.jobs.example/", false},  // credentials are never sent
      {"https://evil.example?.jobs.example/", false},
      {"https://evil.example#.jobs.example/", false},
      {"https://evil.example\\.jobs.example/", false},
      {"https://evil.example%2F.jobs.example/", false},  // an escaped "/" in a name
      {"https://evil.example%40api.jobs.example/", false},
      {"https://%65vil.example/", false},
      {"https://ｊobs.example/", false},
      {"https://x.jobs.example%E3%80%82evil.example/", false},  // an ideographic full stop
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"https:api.jobs.example/x", false},            // no authority
      {"//api.jobs.example/x", false},                // not absolute
      {"api.jobs.example/x", false},
      {" https://api.jobs.example/x", false},
      {"https://api.jobs.example/x y", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(kJobService, c.url), c.allowed) << c.url;
}

TEST(Scope, DenyWinsAndScopesCombine) {
  const std::vector<Scope> scopes{
      Scope{{"https://*.jobs.example/*"}, {"https://admin.jobs.example/*"}},
      Scope{{"https://files.example/public/*"}, {}},
  };
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.jobs.example/x", true},
      {"https://admin.jobs.example/x", false},
      {"https://ADMIN.jobs.example./x", false},
      {"https://files.example/public/a.png", true},
      {"https://files.example/private/a.png", false},
      {"https://files.example/public/../private/a.png", false},  // dot segments are resolved
      {"https://files.example/%70ublic/a.png", true},             // an escaped letter is the letter
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(scopes, c.url), c.allowed) << c.url;
  EXPECT_FALSE(url_allowed({}, "https://api.jobs.example/x"));
}

// A path is compared as the request sends it and as servers read it: a deny pattern cannot be
// passed with dot segments (also above the root or escaped) or with empty segments, and an
// allow pattern admits only what every reading of the path lies in.
TEST(Scope, PathsAreComparedAsTheRequestSendsThem) {
  const std::vector<Scope> deny_private{
      Scope{{"https://files.example/*"}, {"https://files.example/private/*"}}};
  const std::vector<Scope> allow_public{Scope{{"https://files.example/public/*"}, {}}};
  struct Case {
    const std::vector<Scope>* scopes;
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {&deny_private, "/public/a", true},
      {&deny_private, "/private/a", false},
      {&deny_private, "/../private/a", false},               // ".." above the root
      {&deny_private, "/public/../../private/a", false},
      {&deny_private, "/a/b/../../../../private/a", false},
      {&deny_private, "/%2e%2e/private/a", false},           // escaped dots are dots
      {&deny_private, "/%2E%2E/private/a", false},
      {&deny_private, "/public/.%2e/private/a", false},
      {&deny_private, "/%2e/private/a", false},
      {&deny_private, "//private/a", false},                 // empty segments
      {&deny_private, "/public//%2e%2e//private/a", false},
      {&deny_private, "/./private/./a", false},
      {&deny_private, "/%70rivate/a", false},                // an escaped letter is the letter
      {&deny_private, "/public//a", true},
      {&deny_private, "/public/..", true},                   // the root
      {&deny_private, "/private%2Fa", false},                // an escaped "/" that a server decodes
      {&deny_private, "/public%2F..%2Fprivate/a", false},
      {&deny_private, "/public/a%2Fb", true},
      {&allow_public, "/public/a", true},
      {&allow_public, "/public/./a", true},
      {&allow_public, "/public/%2e/a", true},
      {&allow_public, "/x/../public/a", true},
      {&allow_public, "/public//a", true},
      {&allow_public, "/public/../private/a", false},
      {&allow_public, "/public/%2e%2e/private/a", false},
      {&allow_public, "/../public/../private/a", false},
      {&allow_public, "//public/a", false},                  // "/public/a" only where "//" is merged
      {&allow_public, "/public%2Fa", false},                 // "/public/a" only where "%2F" is decoded
      {&allow_public, "/public", false},
  };
  for (const auto& c : cases) {
    const std::string url = std::string("https://files.example") + c.path;
    EXPECT_EQ(url_allowed(*c.scopes, url), c.allowed) << url;
  }
}

// libcurl resolves dot segments before it decodes anything and sends the escapes as they are:
// "/private/%2e%2e/../secret" goes out as "/private/secret". A scope decides on that path too,
// and on escaped dot segments kept as names, as a server that never decodes them reads them.
TEST(Scope, PathsAreComparedAsLibcurlSendsThem) {
  const std::vector<Scope> deny_private{
      Scope{{"https://api.jobs.example/*"}, {"https://api.jobs.example/private/*"}}};
  const std::vector<Scope> allow_public{Scope{{"https://files.example/public/*"}, {}}};
  struct Case {
    const std::vector<Scope>* scopes;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      // Sent as "/private/secret".
      {&deny_private, "https://api.jobs.example/private/%2e%2e/../secret", false},
      {&deny_private, "https://api.jobs.example/private/.%2e/../secret", false},
      {&deny_private, "https://api.jobs.example/private/%2e/../secret", false},
      {&deny_private, "https://api.jobs.example/private/%2E%2E/../secret", false},
      {&deny_private, "https://api.jobs.example/private/%2e%2E/../secret", false},
      // Sent as "/private/a/secret".
      {&deny_private, "https://api.jobs.example/private/a/%2e%2e/%2e%2e/../../secret", false},
      {&deny_private, "https://api.jobs.example/private/a/%2e%2e/.%2e/../../secret", false},
      // Sent as written; inside "/private/" where "%2e%2e" is a name.
      {&deny_private, "https://api.jobs.example/private/%2e%2e", false},
      {&deny_private, "https://api.jobs.example/private/%2e%2e/secret", false},
      {&deny_private, "https://api.jobs.example/private%2F%2e%2e%2Fsecret", false},
      {&deny_private, "https://api.jobs.example/public/%2e%2e/../secret", true},  // "/public/secret"
      {&deny_private, "https://api.jobs.example/public/a%2eb", true},
      // Sent as "/x/public/y".
      {&allow_public, "https://files.example/x/%2e%2e/../public/y", false},
      {&allow_public, "https://files.example/x/.%2e/../public/y", false},
      {&allow_public, "https://files.example/x/%2e/../public/y", false},
      {&allow_public, "https://files.example/x/%2E%2E/../public/y", false},
      // Sent as "/x/y/public/z".
      {&allow_public, "https://files.example/x/y/%2e%2e/%2e%2e/../../public/z", false},
      // Sent as written: in "/public/" whether "%2e%2e" is a name or a dot segment.
      {&allow_public, "https://files.example/public/a/%2e%2e/b", true},
      {&allow_public, "https://files.example/public/a%2eb", true},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(*c.scopes, c.url), c.allowed) << c.url;
}

TEST(Scope, PatternWithPort) {
  const std::vector<Scope> scopes{Scope{{"https://localhost:8443/*"}, {}}};
  EXPECT_TRUE(url_allowed(scopes, "https://localhost:8443/api"));
  EXPECT_FALSE(url_allowed(scopes, "https://localhost/api"));
  EXPECT_FALSE(url_allowed(scopes, "https://localhost:8444/api"));
}

TEST(Scope, RefusalText) {
  EXPECT_TRUE(check_url(kJobService, "https://api.jobs.example/x"));
  auto refused = check_url(kJobService, "http://api.jobs.example/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: http://api.jobs.example/x");
}

}  // namespace
}  // namespace quillora::shell
