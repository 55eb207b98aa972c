#include "shell/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "shell/gtk/owned.hpp"
#include "shell/main_thread.hpp"

namespace quillora::shell::gtk {
namespace {

void close_chooser(GtkFileChooserNative* chooser) {
  Owned<GtkFileChooserNative> last(chooser);  // goes once the dialog is destroyed
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
}

// A chooser that is closed when its owner goes.
using Chooser = Held<GtkFileChooserNative, close_chooser>;

// Shows the chooser modally and answers the chosen local path.
std::optional<std::filesystem::path> show_chooser(GtkFileChooserNative* chooser) {
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  Owned<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
  // A location without a local path (a remote mount) answers nothing.
  OwnedString path(file ? g_file_get_path(file.get()) : nullptr);
  if (!path) return std::nullopt;
  return std::filesystem::path(path.get());
}

// Asks whether the existing file at `path` may be replaced, in GTK's own words.
bool confirm_replace(GtkWindow* parent, const std::filesystem::path& path) {
  OwnedString name(g_filename_display_basename(path.c_str()));
  OwnedString folder(g_filename_display_basename(path.parent_path().c_str()));
  GtkWidget* question = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, g_dgettext("gtk30", "A file named “%s” already exists.  Do you want to replace it?"),
      name.get());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(question),
      g_dgettext("gtk30", "The file already exists in “%s”.  Replacing it will overwrite its contents."), folder.get());
  gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext("gtk30", "_Replace"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  const bool replace = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(question);
  return replace;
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
    Chooser chooser(gtk_file_chooser_native_new(title.c_str(), parent_ ? parent_() : nullptr,
                                                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel"));
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser.get()), TRUE);
    return show_chooser(chooser.get());
  });
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const SaveDialog& dialog) {
  return on_main_thread([this, dialog] {
    Chooser chooser(gtk_file_chooser_native_new(dialog.title.c_str(), parent_ ? parent_() : nullptr,
                                                GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    auto* as_chooser = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_local_only(as_chooser, TRUE);
    // The chooser itself asks about the name typed; when the caller writes elsewhere, the
    // question is asked below about the path written to.
    gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, !dialog.final_path);
    if (!dialog.proposed_name.empty()) gtk_file_chooser_set_current_name(as_chooser, dialog.proposed_name.c_str());
    for (const auto& filter : dialog.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(as_chooser, gtk_filter);  // takes the floating reference
    }
    if (!dialog.final_path) return show_chooser(chooser.get());
    // Shown again, as it was left, until the user cancels, picks a free name, or agrees to
    // replace the file that would be written.
    std::optional<std::filesystem::path> chosen;
    while ((chosen = show_chooser(chooser.get()))) {
      const auto written = dialog.final_path(*chosen);
      std::error_code unknown;  // a path that can't be looked at is taken as free
      if (!std::filesystem::exists(written, unknown) || confirm_replace(parent_ ? parent_() : nullptr, written)) break;
      gtk_file_chooser_set_current_folder(as_chooser, chosen->parent_path().c_str());
      gtk_file_chooser_set_current_name(as_chooser, chosen->filename().c_str());
    }
    return chosen;
  });
}

}  // namespace quillora::shell::gtk
