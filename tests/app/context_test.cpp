// The compiled-in application context: the values the configuration fixes.

#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>

#include "app/context.hpp"
#include "app/hosts.hpp"
#include "app/web_files.hpp"
#include "shell/base64.hpp"
#include "shell/services/minisign.hpp"

namespace quillora::app {
namespace {

// A function-local static, so generate_context runs once, on first use, and every test reads that
// same instance.
const Context& context() {
  static const Context c = generate_context();
  return c;
}

TEST(Context, ProductTexts) {
  const Config& c = context().config;
  EXPECT_EQ(c.product_name, "Quillora");
  EXPECT_EQ(c.version, "0.0.41");
  EXPECT_EQ(c.identifier, "com.halvercomb.quillora");
  // The version text must parse to the same three numbers with the fourth member empty.
  EXPECT_EQ(context().package.version, (shell::SemVer{0, 0, 41, {}}));
  EXPECT_EQ(context().pattern, "direct");
  EXPECT_EQ(c.security.pattern, "direct");
  EXPECT_EQ(context().package.name, "Quillora");
  EXPECT_EQ(context().package.authors, "Halvercomb");
  EXPECT_EQ(context().package.description, "Quillora \u2014 AI exam marking desktop app");
  ASSERT_NE(context().authority, nullptr);
  // The context's authority allows window close for a local caller in window main.
  EXPECT_TRUE(context().authority->decide("plugin:window|close", {true, "main", "main"}));
}

TEST(Context, WindowMainHasItsSixtyOneSettingsInDeclaredOrder) {
  const char* const names[] = {
      "label", "create", "url", "userAgent", "dragDropEnabled", "center", "x", "y", "width", "height",
      "minWidth", "minHeight", "maxWidth", "maxHeight", "preventOverflow", "resizable", "maximizable",
      "minimizable", "closable", "title", "fullscreen", "focus", "focusable", "transparent", "maximized",
      "visible", "decorations", "alwaysOnBottom", "alwaysOnTop", "visibleOnAllWorkspaces",
      "contentProtected", "skipTaskbar", "windowClassname", "theme", "titleBarStyle",
      "trafficLightPosition", "hiddenTitle", "acceptFirstMouse", "tabbingIdentifier",
      "additionalBrowserArgs", "shadow", "windowEffects", "incognito", "parent", "proxyUrl",
      "zoomHotkeysEnabled", "browserExtensionsEnabled", "useHttpsScheme", "devtools", "backgroundColor",
      "backgroundThrottling", "javascriptDisabled", "allowLinkPreview", "disableInputAccessoryView",
      "dataDirectory", "dataStoreIdentifier", "scrollBarStyle", "activityName", "createdByActivityName",
      "requestedBySceneIdentifier", "generalAutofillEnabled"};
  // The static_assert keeps this list at 61 entries, the count the test name promises.
  static_assert(std::size(names) == 61);
  const auto& settings = context().config.main_window_settings;
  std::vector<std::string> keys;
  for (const auto& item : settings) keys.emplace_back(item.key());
  // Compares the key sequence, so the settings object must keep declaration order, not only hold
  // the same keys.
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(names), std::end(names)));

  // maxWidth null means the key is present with a null value, not left out.
  const auto fixed = boost::json::parse(R"({
      "label": "main", "url": "index.html", "width": 1100.0, "height": 720.0, "minWidth": 800.0,
      "minHeight": 600.0, "maxWidth": null, "title": "Quillora", "titleBarStyle": "overlay",
      "trafficLightPosition": {"x": 18.0, "y": 20.0}, "hiddenTitle": true, "incognito": false,
      "backgroundThrottling": "disabled", "zoomHotkeysEnabled": false, "useHttpsScheme": false})");
  for (const auto& [name, value] : fixed.as_object()) {
    EXPECT_EQ(settings.at(name), value) << name;
    if (value.is_double()) {
      // Besides equal value, a setting written as 1100.0 must be stored as a double rather than an
      // integer.
      EXPECT_TRUE(settings.at(name).is_double()) << name;
    }
  }

  // The typed window settings the shell applies must agree with the JSON values checked above.
  const shell::WindowSettings& w = context().config.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1100.0, 720.0));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800.0, 600.0));
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.visible && w.decorations && w.drag_drop_enabled);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled);
  EXPECT_EQ(w.background_throttling, "disabled");
}

TEST(Context, PolicyHasSevenDirectivesInOrder) {
  const std::string& policy = context().config.content_security_policy;
  const auto directives = parse_policy(policy);
  std::vector<std::string> names;
  for (const auto& d : directives) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "img-src", "frame-src", "style-src",
                                             "script-src", "font-src"}));
  // Separated by "; " and single spaces exactly.
  EXPECT_EQ(format_policy(directives), policy);

  const std::string files = "https://" + std::string(hosts::kFiles);
  const std::string ipc(hosts::kIpcHttpOrigin);
  // One source list per directive in the order above; connect-src carries the most, and frame-src
  // admits only the files host.
  const std::vector<std::vector<std::string>> expected = {
      {"'self'", "ipc:", ipc},
      {"'self'", "ipc:", ipc, std::string(hosts::kLocalDevelopmentApiOrigin),
       "https://" + std::string(hosts::kApi), "https://" + std::string(hosts::kDevelopmentApi),
       "https://*." + std::string(hosts::kCrashReportDomain), files,
       "https://" + std::string(hosts::kJobServiceApi), "https://*." + std::string(hosts::kJobServiceDomain),
       "wss://*." + std::string(hosts::kJobServiceDomain)},
      {"'self'", "blob:", "data:", files, "https://*." + std::string(hosts::kObjectStorageDomain)},
      {files},
      {"'self'", "'unsafe-inline'"},
      {"'self'"},
      {"'self'", "data:"},
  };
  ASSERT_EQ(directives.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(directives[i].sources, expected[i]) << names[i];
}

TEST(Context, UpdaterSettings) {
  const auto& services = context().config.services;
  // Only the updater service is configured, with exactly the keys endpoints and pubkey.
  ASSERT_EQ(services.size(), 1u);
  const auto& updater = services.at("updater").as_object();
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.at("endpoints"),
            (boost::json::array{"https://" + std::string(hosts::kRelease) + "/quillora/latest.json"}));

  // The public key: 152 characters of Base64 decoding to 114 bytes, two lines of 56.
  const std::string pubkey(updater.at("pubkey").as_string());
  EXPECT_EQ(pubkey.size(), 152u);
  const auto text = base64::decode(pubkey);
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_EQ(text->size(), 114u);
  // The 114 bytes are laid out as 56 comment bytes, a newline at index 56, a 56-byte key line from
  // index 57 and a final newline: 56 + 1 + 56 + 1.
  const std::string comment = text->substr(0, 56), key_line = text->substr(57, 56);
  EXPECT_EQ((*text)[56], '\n');
  EXPECT_EQ(text->back(), '\n');
  EXPECT_EQ(comment.find('\n'), std::string::npos);
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;

  // "Ed", the 8-byte key id, the 32-byte Ed25519 key.
  const auto key = base64::decode(key_line);
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  ASSERT_GE(sodium_init(), 0);
  // Offset 10 skips the 2-byte "Ed" tag and the 8-byte key id; libsodium returns 1 only for a
  // valid Ed25519 curve point.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(key->data()) + 10), 1);

  // The comment names the key id: its bytes read as a little-endian number, 16 hex digits.
  unsigned long long id = 0;
  // Reading bytes 9 down to 2 makes byte 2 the least significant, so the id is little-endian;
  // %016llX prints it zero-padded in upper-case hex.
  for (int i = 9; i >= 2; --i) id = (id << 8) | static_cast<unsigned char>((*key)[i]);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", id);
  EXPECT_TRUE(comment.ends_with(std::string(" ") + hex)) << comment << " / " << hex;

  // The updater reads the same key id and key.
  const auto parsed = shell::minisign::parse_public_key(pubkey);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(std::string(parsed->key_id.begin(), parsed->key_id.end()), key->substr(2, 8));
  EXPECT_EQ(std::string(parsed->key.begin(), parsed->key.end()), key->substr(10, 32));
}

TEST(Context, DefaultWindowIconIsTheBundlePng) {
  const shell::Icon& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 4096 bytes is 32 × 32 pixels × 4 RGBA bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // No separate application icon is set.
  EXPECT_FALSE(context().app_icon);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const auto path = std::filesystem::path(QUILLORA_SOURCE_DIR) / "icons/32x32.png";
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  // The format is set after begin_read so finish_read converts the file into the same RGBA layout
  // as the embedded icon; a row stride of 0 means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(pixels, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()));
}

TEST(Context, BuildAndBundleSections) {
  const Config& c = context().config;
  EXPECT_EQ(c.build.dev_url, "http://localhost:3003");
  EXPECT_EQ(c.bundle.icons.size(), 5u);
  for (const auto& icon : c.bundle.icons) {
    // Bundle icon paths are relative to the source directory and must each name an existing file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(QUILLORA_SOURCE_DIR) / icon)) << icon;
  }
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_TRUE(c.security.add_hashes_and_nonces);
  EXPECT_FALSE(c.security.asset_protocol.enabled);
  EXPECT_FALSE(c.security.development_content_security_policy);
}

TEST(Context, FilesServeTheEntryPage) {
  ASSERT_NE(context().files, nullptr);
  const auto served = context().files->serve("/");
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_NE(served->body.find("<h1>Quillora</h1>"), std::string::npos);
  EXPECT_NE(served->body.find("id=\"greeting\""), std::string::npos);
  ASSERT_TRUE(served->content_security_policy);
  // The entry page holds no inline script or style, so the policy needs no nonce or page hash.
  EXPECT_EQ(served->body.find("<style"), std::string::npos);
  EXPECT_EQ(served->body.find(" style="), std::string::npos);
  std::size_t at = 0;
  // Every script tag must carry a src attribute; the scan looks from each "<script" to the next
  // ">" and resumes from there.
  while ((at = served->body.find("<script", at)) != std::string::npos) {
    const std::size_t end = served->body.find('>', at);
    EXPECT_NE(served->body.substr(at, end - at).find(" src="), std::string::npos);
    at = end;
  }
}

}  // namespace
}  // namespace quillora::app
