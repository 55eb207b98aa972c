#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/run.hpp"

namespace quillora {
namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Without a display the window could not open: a run that got that far would fail otherwise.
void without_display() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

TEST_F(Startup, AFailingContextFunctionEndsTheProcessWith101BeforeAnyWindowOpens) {
  EXPECT_EXIT(
      {
        without_display();
        run_with([]() -> app::Context { throw std::runtime_error("the tables are damaged"); });
      },
      ::testing::ExitedWithCode(101),
      "^the context function failed: the tables are damaged\n"
      "the generated application context failed during its creation\n$");
}

TEST_F(Startup, TheContextIsBuiltOnANamedThreadWithAn8MiBStack) {
  EXPECT_EXIT(
      {
        without_display();
        run_with([]() -> app::Context {
          pthread_attr_t attributes;
          pthread_getattr_np(pthread_self(), &attributes);
          std::size_t stack = 0;
          pthread_attr_getstacksize(&attributes, &stack);
          pthread_attr_destroy(&attributes);
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          throw std::runtime_error("stack " + std::to_string(stack) + " on " + name);
        });
      },
      ::testing::ExitedWithCode(101), "stack 8388608 on app-context-gen\n");
}

TEST_F(Startup, WithoutADisplayRunningFailsWith101) {
  EXPECT_EXIT(
      {
        without_display();
        run_with([] { return app::Context{}; });
      },
      ::testing::ExitedWithCode(101), "^error while running the application: GTK could not open the display.\n$");
}

// One page, served for every path.
class OnePage final : public shell::WebFiles {
 public:
  Result<shell::ServedFile> serve(std::string_view) const override {
    return shell::ServedFile{"<!doctype html><title>Quillora</title><p>page</p>", "text/html", std::nullopt};
  }
};

app::Context context_with_a_page() {
  app::Context context;
  context.config.identifier = "com.halvercomb.quillora.startup-test";
  context.files = std::make_shared<OnePage>();
  return context;
}

// Closes every window as soon as a page has loaded.
void close_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  g_list_free(windows);
}

TEST_F(Startup, RunReturnsWhenTheWindowClosesAndTheProcessEndsWith0) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the window needs a display (scripts/test starts Xvfb)";
  // The web view's storage goes to a folder of this test's own, removed at the end.
  // (The death test's child runs this test again: it finds the folder in its environment.)
  const auto home = std::filesystem::path(::testing::TempDir()) / ("quillora-startup-" + std::to_string(getpid()));
  setenv("QUILLORA_STARTUP_TEST_HOME", home.c_str(), 0);
  EXPECT_EXIT(
      {
        const std::filesystem::path given = std::getenv("QUILLORA_STARTUP_TEST_HOME");
        setenv("XDG_DATA_HOME", (given / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (given / "cache").c_str(), 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        run_with(context_with_a_page, close_windows);
        std::fprintf(stderr, "run returned\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "run returned");
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace quillora
