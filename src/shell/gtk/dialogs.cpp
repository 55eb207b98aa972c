#include "shell/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/main_thread.hpp"

namespace quillora::shell::gtk {
namespace {

// Runs the chooser modally and answers the chosen local path.
std::optional<std::filesystem::path> run_chooser(GtkFileChooserNative* chooser) {
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser))) {
      // A location without a local path (a remote mount) answers nothing.
      if (char* path = g_file_get_path(file)) {
        chosen = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  return chosen;
}

}  // namespace

GtkDialogs::GtkDialogs(MainLoop& loop, std::function<GtkWindow*()> parent) : loop_(loop), parent_(std::move(parent)) {}

std::optional<std::filesystem::path> GtkDialogs::on_main_thread(
    std::function<std::optional<std::filesystem::path>()> show) {
  // On the main thread itself there is nobody to wait for: run it here.
  if (is_main_thread()) return show();
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = answer->get_future();
  if (!loop_.post([answer, show = std::move(show)] { answer->set_value(show()); })) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended before the dialog ran
  }
}

std::optional<std::filesystem::path> GtkDialogs::pick_folder(const FolderDialog& dialog) {
  return on_main_thread([this, title = dialog.title] {
    auto* chooser = gtk_file_chooser_native_new(title.c_str(), parent_ ? parent_() : nullptr,
                                                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    return run_chooser(chooser);
  });
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const SaveDialog& dialog) {
  return on_main_thread([this, dialog] {
    auto* chooser = gtk_file_chooser_native_new(dialog.title.c_str(), parent_ ? parent_() : nullptr,
                                                GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    auto* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(as_chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    if (!dialog.proposed_name.empty()) gtk_file_chooser_set_current_name(as_chooser, dialog.proposed_name.c_str());
    for (const auto& filter : dialog.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(as_chooser, gtk_filter);  // takes the floating reference
    }
    return run_chooser(chooser);
  });
}

}  // namespace quillora::shell::gtk
