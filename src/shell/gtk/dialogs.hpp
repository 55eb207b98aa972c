#pragma once
// The shell's file dialogs on GTK: each runs on the main thread while the calling (blocking
// worker) thread waits for its answer.

#include <functional>

#include "shell/dialogs.hpp"
#include "shell/main_loop.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quillora::shell::gtk {

class GtkDialogs final : public Dialogs {
 public:
  // `parent` answers, on the main thread, the window the dialogs belong to (may be null).
  GtkDialogs(MainLoop& loop, std::function<GtkWindow*()> parent);

  std::optional<std::filesystem::path> pick_folder(const FolderDialog& dialog) override;
  std::optional<std::filesystem::path> save_file(const SaveDialog& dialog) override;

 private:
  // Runs `show` on the main thread and waits for its answer; nothing when the loop can no
  // longer run it.
  std::optional<std::filesystem::path> on_main_thread(std::function<std::optional<std::filesystem::path>()> show);

  MainLoop& loop_;
  std::function<GtkWindow*()> parent_;
};

}  // namespace quillora::shell::gtk
