#include "shell/gtk/dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include "shell/gtk/main_loop.hpp"
#include "shell/main_thread.hpp"

namespace quillora::shell::gtk {
namespace {

namespace fs = std::filesystem;

// How the test answers the dialog once it shows; called again on later ticks until it answers
// true (the chooser loads folders in the background).
using Answer = std::function<bool(GtkFileChooser*)>;

struct Answering {
  Answer answer;
  bool shown = false;
};

// Finds the file chooser among the toplevel windows and answers it.
gboolean answer_dialog(gpointer data) {
  auto* answering = static_cast<Answering*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    answering->shown = true;
    const bool answered = answering->answer(GTK_FILE_CHOOSER(item->data));
    g_list_free(windows);
    return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the dialogs need a display (scripts/test starts Xvfb)";
    setenv("GSETTINGS_BACKEND", "memory", 0);  // no session bus here to store settings on
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shell::mark_main_thread();
    folder_ = fs::temp_directory_path() / ("quillora-dialogs-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  // Runs `ask` on a worker thread while the main thread runs the loop and answers the dialog.
  std::optional<fs::path> ask(std::function<std::optional<fs::path>(Dialogs&)> ask, Answer answer, bool* shown = nullptr) {
    GtkDialogs dialogs(loop_, [] { return static_cast<GtkWindow*>(nullptr); });
    Answering answering{std::move(answer)};
    const guint timer = g_timeout_add(20, answer_dialog, &answering);
    auto answered = std::async(std::launch::async, [&] { return ask(dialogs); });
    while (answered.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!answering.shown) g_source_remove(timer);
    if (shown) *shown = answering.shown;
    return answered.get();
  }

  GtkMainLoop loop_;
  fs::path folder_;
};

// Chooses `path` and accepts once the chooser shows it as chosen.
Answer choose(fs::path path) {
  return [path, asked = false](GtkFileChooser* chooser) mutable {
    if (!asked) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
      asked = true;
      return false;
    }
    char* chosen = gtk_file_chooser_get_filename(chooser);
    const bool ready = chosen && path == chosen;
    g_free(chosen);
    if (ready) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return ready;
  };
}

Answer respond(int response) {
  return [response](GtkFileChooser* chooser) {
    gtk_dialog_response(GTK_DIALOG(chooser), response);
    return true;
  };
}

TEST_F(GtkDialogsTest, FolderPickerAnswersTheChosenFolderOrNothingWhenCancelled) {
  const auto chosen = ask([](Dialogs& d) { return d.pick_folder({"Choose the scan folder"}); }, choose(folder_));
  EXPECT_EQ(chosen, folder_);

  const auto cancelled =
      ask([](Dialogs& d) { return d.pick_folder({"Choose the scan folder"}); }, respond(GTK_RESPONSE_CANCEL));
  EXPECT_EQ(cancelled, std::nullopt);
}

TEST_F(GtkDialogsTest, SaveDialogProposesTheNameAndAnswersThePath) {
  std::string proposed;
  const auto chosen = ask(
      [](Dialogs& d) { return d.save_file({"Save as PDF", "marks.pdf", {{"PDF", {"pdf"}}}}); },
      [&, chooses = choose(folder_ / "marks.pdf")](GtkFileChooser* chooser) mutable {
        if (proposed.empty()) {
          char* name = gtk_file_chooser_get_current_name(chooser);
          proposed = name ? name : "-";
          g_free(name);
        }
        return chooses(chooser);
      });
  EXPECT_EQ(proposed, "marks.pdf");
  EXPECT_EQ(chosen, folder_ / "marks.pdf");

  const auto cancelled =
      ask([](Dialogs& d) { return d.save_file({"Save as PDF", "marks.pdf", {}}); }, respond(GTK_RESPONSE_DELETE_EVENT));
  EXPECT_EQ(cancelled, std::nullopt);
}

TEST_F(GtkDialogsTest, NoDialogOnceTheLoopHasEnded) {
  loop_.end();
  bool shown = true;
  const auto chosen = ask([](Dialogs& d) { return d.pick_folder({"Choose"}); }, respond(GTK_RESPONSE_ACCEPT), &shown);
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace quillora::shell::gtk
