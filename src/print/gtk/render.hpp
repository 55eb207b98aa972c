#pragma once
// Rendering a web view's document through WebKit's print operation, one operation per web view
// at a time: the web process doesn't survive two print operations of one view at once, so a
// render that finds its view busy waits its turn, in the order asked. Main thread only.

#include <functional>
#include <string>
#include <webkit2/webkit2.h>

#include "shell/gtk/owned.hpp"

namespace quillora::print::gtk {

// How a render ended: whether WebKit reported success, and else its description of the
// failure (empty when it gave none).
struct Rendered {
  bool success = false;
  std::string failure;
};

// Prints the view's document with the settings and page setup (GTK's file printer writes it
// where the settings say). `done` is called once on the main thread, never from inside this
// call, with how it ended; a render that never got its turn because the view went away is
// unsuccessful.
void render(WebKitWebView* view, shell::gtk::Owned<GtkPrintSettings> settings,
            shell::gtk::Owned<GtkPageSetup> page_setup, std::function<void(Rendered)> done);

}  // namespace quillora::print::gtk
