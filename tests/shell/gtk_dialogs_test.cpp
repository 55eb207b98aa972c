#include "shell/gtk/dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A user at the save dialog: types `typed` into the chooser and accepts; answers a question
// about replacing a file with `reply`; cancels the chooser when it shows again afterwards.
// `appears`, when set, is a file that another program writes just before the user accepts (so
// the chooser's completion of the typed name doesn't know it).
struct SaveUser {
  fs::path typed;
  int reply = GTK_RESPONSE_CANCEL;
  fs::path appears;
  int questions = 0;
  bool typed_in = false;
  fs::path shown_again;  // what the chooser held when it showed again
  int ticks_shown_again = 0;

  static gboolean tick(gpointer data) {
    auto* user = static_cast<SaveUser*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      if (!gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      if (GTK_IS_MESSAGE_DIALOG(item->data)) {
        // A question counts once, however many ticks see it before it closes.
        if (!g_object_get_data(G_OBJECT(item->data), "answered")) ++user->questions;
        g_object_set_data(G_OBJECT(item->data), "answered", item->data);
        gtk_dialog_response(GTK_DIALOG(item->data), user->reply);
      } else if (GTK_IS_FILE_CHOOSER_DIALOG(item->data)) {
        user->answer(GTK_FILE_CHOOSER(item->data));
      }
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }

  void answer(GtkFileChooser* chooser) {
    if (questions > 0) {
      // Shown again after the question: once it shows the folder where it was left (it changes
      // folder in the background), or after 5 s, the user gives up.
      char* shown = gtk_file_chooser_get_filename(chooser);
      shown_again = shown ? shown : "";
      g_free(shown);
      if (shown_again.parent_path() == typed.parent_path() || ++ticks_shown_again > 250) {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      }
    } else if (!typed_in) {
      gtk_file_chooser_set_current_folder(chooser, typed.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, typed.filename().c_str());
      typed_in = true;
    } else {
      char* chosen = gtk_file_chooser_get_filename(chooser);
      if (chosen && typed == chosen) {
        if (!appears.empty() && !fs::exists(appears)) std::ofstream(appears) << "last week's marks";
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      }
      g_free(chosen);
    }
  }
};

TEST_F(GtkDialogsTest, SaveDialogAsksBeforeReplacingTheFileThatWillBeWritten) {
  std::ofstream(folder_ / "Notes") << "notes";
  const SaveDialog dialog{"Save as PDF", "Results.pdf", {{"PDF", {"pdf"}}}, [](fs::path path) {
                            path.replace_extension("pdf");
                            return path;
                          }};
  struct Case {
    const char* typed;
    const char* appears;
    int reply;
    int questions;
    std::optional<fs::path> written;  // the path the caller writes to
  };
  const Case cases[] = {
      {"Results", "Results.pdf", GTK_RESPONSE_CANCEL, 1, std::nullopt},  // not replaced; the chooser shows again
      {"Results", "Results.pdf", GTK_RESPONSE_ACCEPT, 1, folder_ / "Results.pdf"},  // replaced
      {"Notes", "", GTK_RESPONSE_CANCEL, 0, folder_ / "Notes.pdf"},                 // Notes.pdf is free
  };
  for (const auto& c : cases) {
    SaveUser user{folder_ / c.typed, c.reply, *c.appears ? folder_ / c.appears : fs::path()};
    GtkDialogs dialogs(loop_, [] { return static_cast<GtkWindow*>(nullptr); });
    const guint timer = g_timeout_add(20, SaveUser::tick, &user);
    auto answered = std::async(std::launch::async, [&] { return dialogs.save_file(dialog); });
    while (answered.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_source_remove(timer);
    // The chooser may complete the typed name from a folder listing it still remembers
    // ("Results" to "Results.pdf"); either way the same file is written.
    const auto answer = answered.get();
    EXPECT_EQ(answer ? std::optional(dialog.final_path(*answer)) : std::nullopt, c.written) << c.typed;
    EXPECT_EQ(user.questions, c.questions) << c.typed;
    if (!c.written) {
      // Where the user left it; the name as typed, or as the chooser completes it now that
      // the file exists.
      EXPECT_EQ(user.shown_again.parent_path(), folder_);
      EXPECT_EQ(user.shown_again.filename().string().rfind(c.typed, 0), 0u) << user.shown_again;
    }
    std::error_code ignored;
    if (*c.appears) fs::remove(folder_ / c.appears, ignored);
  }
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
