// Serving the embedded web files: the fallback chain, damaged entries, the page policy.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/config.hpp"
#include "app/web_files.hpp"
#include "embedded/app_test_web_files.hpp"
#include "embedded/quillora_web_files.hpp"
#include "shell/base64.hpp"

namespace quillora::app {
namespace {

namespace fs = std::filesystem;

// The embedded test table is expected to hold exactly the bytes of this folder, which the tests
// compare against.
const fs::path kFixture = fs::path(QUILLORA_SOURCE_DIR) / "tests/app/fixtures/web";
const std::string kPolicy = config::content_security_policy();

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of a folder by key ("/assets/app.js").
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      // The key is "/" plus the path relative to the folder in generic form, so
      // fixtures/web/assets/app.js becomes "/assets/app.js".
      out["/" + item.path().lexically_relative(folder).generic_string()] = read(item.path());
    }
  }
  return out;
}

// The policy sources of every script file of a folder, in key order, computed here.
std::vector<std::string> expected_script_hashes(const fs::path& folder) {
  // sodium_init returns 1 when it is already initialised and -1 on failure, so any value of 0 or
  // more is accepted.
  EXPECT_GE(sodium_init(), 0);
  std::vector<std::string> out;
  for (const auto& [key, bytes] : folder_files(folder)) {
    // Only ".js" and ".mjs" files count as scripts.
    if (!key.ends_with(".js") && !key.ends_with(".mjs")) continue;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Each source reads 'sha256-' plus the base64 of the 32-byte digest, closed by a quote.
    // Because the map iterates in key order, "/assets/app.js" comes before "/assets/util.mjs".
    out.push_back("'sha256-" +
                  base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'");
  }
  return out;
}

std::vector<std::string> sources(const std::string& policy, std::string_view name) {
  // Returns the sources of the first directive with the given name. A missing directive records a
  // failure and gives an empty list, so later comparisons fail instead of crashing.
  for (const auto& d : parse_policy(policy)) {
    if (d.name == name) return d.sources;
  }
  ADD_FAILURE() << "no directive " << name << " in " << policy;
  return {};
}

std::vector<std::string> with_self(const std::vector<std::string>& hashes) {
  // Builds the script-src list the server is expected to send: 'self' first, then the hashes in
  // the given order.
  std::vector<std::string> out = {"'self'"};
  out.insert(out.end(), hashes.begin(), hashes.end());
  return out;
}

// A copy of a table whose listed entries hold other bytes.
class DamagedTable {
 public:
  DamagedTable(const embedded::Table& original, const std::map<std::string, std::string>& damage)
      : table_(original), entries_(original.entries.begin(), original.entries.end()) {
    storage_.reserve(damage.size());  // the entries' spans point into it
    for (auto& entry : entries_) {
      const auto it = damage.find(std::string(entry.key));
      if (it == damage.end()) continue;
      const auto& bytes = storage_.emplace_back(it->second.begin(), it->second.end());
      // The entry's bytes now view the replacement buffer. An empty replacement gives an empty
      // span.
      entry.bytes = bytes;
    }
    // Without this, table_ would still view the original entries and the damage would not be seen.
    table_.entries = entries_;
  }
  const embedded::Table& table() const { return table_; }

 private:
  embedded::Table table_;
  std::vector<embedded::Entry> entries_;
  // Owns the replacement bytes that the damaged entries point at.
  std::vector<std::vector<std::uint8_t>> storage_;
};

std::string stored(const embedded::Table& table, std::string_view key) {
  const auto* entry = embedded::find(table, key);
  EXPECT_NE(entry, nullptr) << key;
  // On a missing key this records a failure and returns an empty string.
  return entry ? std::string(entry->bytes.begin(), entry->bytes.end()) : std::string();
}

TEST(WebFiles, ServingChainFindsTheFileOfEachRequest) {
  const EmbeddedWebFiles files(embedded::app_test_web_files(), kPolicy);
  const auto disk = folder_files(kFixture);
  struct Case {
    std::string request;
    std::string key;  // the file served
    std::string_view mime;
  };
  // Cases cover the fallback chain (exact key, then key + ".html", then key + "/index.html", then
  // "/index.html"), the cut of one trailing slash and percent decoding. "%2Fassets%2Fapp.js"
  // decodes to "/assets/app.js".
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/login", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},
      {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
      {"%2Fassets%2Fapp.js", "/assets/app.js", "text/javascript"},
      {"/assets/util.mjs", "/assets/util.mjs", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/assets/hello%20world.txt", "/assets/hello world.txt", "text/plain"},
      {"/assets/hello%20world.txt/", "/assets/hello world.txt", "text/plain"},
      // Nothing outside the table is ever reached: such paths fall back to the entry page.
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
      {"/../../CMakeLists.txt", "/index.html", "text/html"},
      {"/assets/%2e%2e/%2e%2e/app.js", "/index.html", "text/html"},
      {"/assets/app.js%00.html", "/index.html", "text/html"},
      {"//index.html", "/index.html", "text/html"},
      {"/%", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    const auto served = files.serve(c.request);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->body, disk.at(c.key));
    EXPECT_EQ(served->mime_type, c.mime);
    // Pages carry the policy; other files do not.
    EXPECT_EQ(served->content_security_policy.has_value(), c.key.ends_with(".html"));
  }
}

TEST(WebFiles, DamagedEntriesAnswerAsMissing) {
  const embedded::Table& fixture = embedded::app_test_web_files();
  const std::string about = stored(fixture, "/about.html");
  const std::string script = stored(fixture, "/assets/app.js");
  const std::string entry_page = stored(fixture, "/index.html");
  // The damage is of four kinds: half the bytes, one byte added, no bytes, and 64 bytes of 0xff.
  // Each must count as missing, so these requests fall back to the entry page.
  const DamagedTable damaged(fixture, {
                                          {"/about.html", about.substr(0, about.size() / 2)},
                                          {"/assets/app.js", script + "x"},
                                          {"/docs/index.html", ""},
                                          {"/assets/style.css", std::string(64, '\xff')},
                                      });
  // Only the entry page is damaged here, by one byte cut. "/about" still finds its own file, but
  // any request that needs the fallback fails.
  const DamagedTable no_entry_page(fixture, {{"/index.html", entry_page.substr(0, entry_page.size() - 1)}});
  const auto disk = folder_files(kFixture);

  struct Case {
    const embedded::Table* table;
    std::string request;
    std::optional<std::string> key;  // the file served; none when the request fails
  };
  const Case cases[] = {
      {&damaged.table(), "/about", "/index.html"},
      {&damaged.table(), "/assets/app.js", "/index.html"},
      {&damaged.table(), "/docs", "/index.html"},
      {&damaged.table(), "/assets/style.css", "/index.html"},
      {&damaged.table(), "/assets/util.mjs", "/assets/util.mjs"},
      {&no_entry_page.table(), "/about", "/about.html"},
      {&no_entry_page.table(), "/", std::nullopt},
      {&no_entry_page.table(), "/login", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    // A server is built for each case because the cases use different tables.
    const EmbeddedWebFiles files(*c.table, kPolicy);
    const auto served = files.serve(c.request);
    if (!c.key) {
      ASSERT_FALSE(served.ok());
      EXPECT_EQ(served.error(), "The web file " + c.request +
                                    " was not found, and neither was the entry page index.html.");
      continue;
    }
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->body, disk.at(*c.key));
  }
  // lookup must also refuse the damaged entries, not just serve.
  for (const char* key : {"/about.html", "/assets/app.js", "/docs/index.html", "/assets/style.css"}) {
    EXPECT_EQ(embedded::lookup(damaged.table(), key), std::nullopt) << key;
  }
}

TEST(WebFiles, LookupListingAndHashLookup) {
  const EmbeddedWebFiles files(embedded::app_test_web_files(), kPolicy);
  const auto disk = folder_files(kFixture);
  std::set<std::string> listed;
  for (const auto& entry : files.list()) listed.emplace(entry.key);
  std::set<std::string> keys;
  for (const auto& [key, bytes] : disk) {
    keys.insert(key);
    EXPECT_EQ(files.lookup(key), bytes) << key;
  }
  EXPECT_EQ(listed, keys);
  // lookup is exact, with no fallback or slash trimming, and it is case-sensitive.
  for (const char* absent : {"", "/", "index.html", "/assets", "/assets/app.js/", "/INDEX.HTML"}) {
    EXPECT_EQ(files.lookup(absent), std::nullopt) << absent;
  }

  const auto expected = expected_script_hashes(kFixture);
  // The fixture holds two scripts, app.js and util.mjs. script_hashes gives this global list for
  // any page, even one that is not in the table.
  ASSERT_EQ(expected.size(), 2u);
  for (const char* page : {"/index.html", "/about.html", "/no-such-page.html"}) {
    const auto hashes = files.script_hashes(page);
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected) << page;
  }
}

// This runs for both the fixture table and the application's own table, each checked against the
// folder it was built from.
TEST(WebFiles, EntryPagePolicyHoldsTheScriptHashesAfterSelf) {
  struct Case {
    std::string name;
    embedded::Table table;
    fs::path folder;
  };
  const Case cases[] = {
      {"fixture", embedded::app_test_web_files(), kFixture},
      {"application", embedded::quillora_web_files(), fs::path(QUILLORA_WEB_DIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EmbeddedWebFiles files(c.table, kPolicy);
    for (const char* request : {"/", "/login"}) {
      const auto served = files.serve(request);
      ASSERT_TRUE(served.ok()) << served.error();
      ASSERT_TRUE(served->content_security_policy);
      const std::string& policy = *served->content_security_policy;
      EXPECT_EQ(sources(policy, "script-src"), with_self(expected_script_hashes(c.folder)));
      EXPECT_EQ(sources(policy, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
      // A page without nonce placeholders gets no nonce source.
      EXPECT_EQ(policy.find("'nonce-"), std::string::npos);
      // Every other directive is sent as compiled in, in its order.
      auto sent = parse_policy(policy), compiled = parse_policy(kPolicy);
      ASSERT_EQ(sent.size(), compiled.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].name, compiled[i].name);
        if (sent[i].name != "script-src") {
          EXPECT_EQ(sent[i].sources, compiled[i].sources);
        }
      }
    }
  }
}

// Page hashes are added after the global hashes and only for their own page. "/" reaches them
// through its fallback to "/index.html".
TEST(WebFiles, PageHashesFollowTheGlobalOnes) {
  // A table of the fixture's files whose entry page has inline-script and inline-style hashes.
  const std::string_view inline_scripts[] = {"'sha256-inline-one'", "'sha256-inline-two'"};
  const std::string_view inline_styles[] = {"'sha256-style'"};
  const embedded::PageHashes page_scripts[] = {{"/index.html", inline_scripts}};
  const embedded::PageHashes page_styles[] = {{"/index.html", inline_styles}};
  embedded::Table table = embedded::app_test_web_files();
  table.page_script_hashes = page_scripts;
  table.page_style_hashes = page_styles;
  const EmbeddedWebFiles files(table, kPolicy);

  auto scripts = expected_script_hashes(kFixture);
  scripts.insert(scripts.end(), std::begin(inline_scripts), std::end(inline_scripts));
  const auto entry = files.serve("/");
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(sources(*entry->content_security_policy, "script-src"), with_self(scripts));
  // Style hashes follow 'self' and 'unsafe-inline'.
  EXPECT_EQ(sources(*entry->content_security_policy, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'sha256-style'"}));
  // Another page gets the global list alone.
  const auto about = files.serve("/about");
  ASSERT_TRUE(about.ok());
  EXPECT_EQ(sources(*about->content_security_policy, "script-src"),
            with_self(expected_script_hashes(kFixture)));
}

TEST(WebFiles, NoncePlaceholdersGetFreshNonces) {
  const EmbeddedWebFiles files(embedded::app_test_web_files(), kPolicy);
  std::set<std::string> seen;
  // Nonces gathered over both requests must all differ, so the six nonces seen are all distinct.
  for (int request = 0; request < 2; ++request) {
    const auto served = files.serve("/nonce");
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->body.find("__QUILLORA_"), std::string::npos);
    const auto scripts = sources(*served->content_security_policy, "script-src");
    const auto styles = sources(*served->content_security_policy, "style-src");
    const auto hashes = expected_script_hashes(kFixture);
    // Script-src holds 'self', the global hashes and two nonces at the end. Style-src holds
    // 'self', 'unsafe-inline' and one nonce.
    ASSERT_EQ(scripts.size(), 1 + hashes.size() + 2);
    ASSERT_EQ(styles.size(), 3u);
    std::vector<std::string> nonces(scripts.end() - 2, scripts.end());
    nonces.push_back(styles.back());
    for (const auto& source : nonces) {
      ASSERT_TRUE(source.starts_with("'nonce-") && source.ends_with("'")) << source;
      // This strips the 7 characters of "'nonce-" and the closing quote: "'nonce-abc'" has size
      // 11, and substr(7, 3) gives "abc".
      const std::string nonce = source.substr(7, source.size() - 8);
      EXPECT_NE(served->body.find("nonce=\"" + nonce + "\""), std::string::npos) << nonce;
      EXPECT_TRUE(seen.insert(nonce).second) << "nonce repeated: " << nonce;
    }
  }
}

TEST(WebFiles, PercentDecoding) {
  // Escapes that are not well formed stay as they are ("%", "%4", "%zz"). In "%%41" the first "%"
  // is kept and "%41" becomes "A". "+" is not turned into a space, hex digits in either case are
  // decoded, and decoded bytes are passed through unchecked.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"abc", "abc"},       {"%41", "A"},       {"%2f%2F", "//"},
      {"a%20b", "a b"},   {"%", "%"},           {"%4", "%4"},       {"%zz", "%zz"},
      {"%%41", "%A"},     {"%2", "%2"},         {"+", "+"},         {"%C3%A9", "\xC3\xA9"},
  };
  for (const auto& [encoded, decoded] : cases) EXPECT_EQ(percent_decode(encoded), decoded) << encoded;
}

TEST(WebFiles, MimeTypes) {
  // The extension match ignores case (".JS"), and only the last path component counts, so
  // "/dir.d/noext" has no extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},         {"/a/b.JS", "text/javascript"},
      {"/font.woff2", "font/woff2"},        {"/font.woff", "font/woff"},
      {"/i.svg", "image/svg+xml"},          {"/logo.png", "image/png"},
      {"/noext", "application/octet-stream"}, {"/dir.d/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}

TEST(WebFiles, PolicyParsesIntoItsDirectivesAndBack) {
  EXPECT_EQ(format_policy(parse_policy(kPolicy)), kPolicy);
  // Runs of whitespace collapse, and the empty directive between ";;" is dropped.
  const auto parsed = parse_policy("  a  x   y ;; b ;c\tz ");
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(format_policy(parsed), "a x y; b; c z");
  auto directives = parse_policy("default-src 'self'");
  const std::string added[] = {"'sha256-x'"};
  // A directive that is missing is added at the end with the given sources.
  add_sources(directives, "script-src", added);
  EXPECT_EQ(format_policy(directives), "default-src 'self'; script-src 'sha256-x'");
}

}  // namespace
}  // namespace quillora::app
