// Serving web files under the page scheme to a real web view. Needs a display (scripts/test
// starts Xvfb).
#include "shell/gtk/pages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/gtk/address.hpp"
#include "shell/gtk/owned.hpp"

namespace quillora::shell::gtk {
namespace {

constexpr const char* kMissing = "Asset not found: missing.html";

// A page for "served.html", a refusal for "missing.html", and a serving that throws for
// anything else.
class ScriptedFiles final : public WebFiles {
 public:
  Result<ServedFile> serve(std::string_view path) const override {
    if (path == "/served.html") return ServedFile{"<html><head><title>Served</title></head></html>", "text/html", {}};
    if (path == "/missing.html") return fail(kMissing);
    throw std::runtime_error("the files are out of reach");
  }
};

struct PageCase {
  const char* path;
  std::optional<std::string> failure;  // none: the page shows, titled "Served"
};

// What a view made a load of a page path end with: the sentence its load failed with, or the
// title of the page it shows; nothing when neither came (the request was never answered).
struct Loaded {
  std::optional<std::string> failure;
  std::string title;
};

Loaded load(WebKitWebContext* context, const char* path) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  Owned<WebKitWebView> kept(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  Loaded loaded;
  connect(view, "load-failed", [&loaded](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error) -> gboolean {
    loaded.failure = error->message;
    return FALSE;
  });
  connect(view, "notify::title", [&loaded](WebKitWebView* view, GParamSpec*) {
    const char* title = webkit_web_view_get_title(view);
    loaded.title = title ? title : "";
  });
  webkit_web_view_load_uri(view, page_address(path).c_str());
  // A request left unanswered leaves the load pending for good.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!loaded.failure && loaded.title.empty() && std::chrono::steady_clock::now() < limit) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return loaded;
}

TEST(PageScheme, EveryRequestIsAnsweredEvenWhenServingItThrows) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: set DISPLAY (scripts/test starts Xvfb)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Owned<WebKitWebContext> context(webkit_web_context_new());
  register_page_scheme(context.get(), std::make_shared<ScriptedFiles>());
  const PageCase cases[] = {
      {"served.html", std::nullopt},
      {"missing.html", kMissing},
      {"thrown.html", std::string(kNotServed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto loaded = load(context.get(), c.path);
    EXPECT_EQ(loaded.failure, c.failure);
    EXPECT_EQ(loaded.title, c.failure ? "" : "Served");
  }
}

}  // namespace
}  // namespace quillora::shell::gtk
