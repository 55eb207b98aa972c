#include "shell/gtk/drops.hpp"

#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/owned.hpp"
#include "shell/text.hpp"

namespace quillora::shell::gtk {
namespace {

constexpr const char* kUriList = "text/uri-list";

// One drag from another application over the view. GTK asks for the dragged data
// asynchronously: the files are known only once it arrives (drag-data-received), first on
// the way in (to answer whether the drop would be taken) and again for the drop itself.
struct Drag {
  Owned<GdkDragContext> context;      // null between drags
  bool asked = false;                 // the files have been asked for on the way in
  bool known = false;                 // and have arrived
  bool dropping = false;              // dropped; the files are asked for once more
  std::vector<std::string> paths;
  int x = 0, y = 0;                   // last position over the view (logical)
  guint leaving = 0;                  // idle source of a leave that no drop followed
};

struct Drops {
  WebKitWebView* view;
  std::shared_ptr<EventService> events;
  Drag drag;

  ~Drops() { end_drag(); }
  // Forgets the drag followed (and a leave waiting to be reported).
  void end_drag() {
    if (drag.leaving) g_source_remove(drag.leaving);
    drag = Drag{};
  }
};

// A drag that began in this process (the page's own) belongs to the web view.
bool from_inside(GdkDragContext* context) { return gtk_drag_get_source_widget(context) != nullptr; }

bool offers_files(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

// The path of a file address that names a file on this machine: one without a host or with
// the host "localhost". "file://server/dir/a.jpg" names a file on another machine, whose
// path here would be some other file or none.
OwnedString local_path(const gchar* uri) {
  gchar* host_name = nullptr;
  OwnedString path{g_filename_from_uri(uri, &host_name, nullptr)};
  const OwnedString host(host_name);
  if (host && g_ascii_strcasecmp(host.get(), "localhost") != 0) return {};
  return path;
}

// The local files among the dragged addresses, as text.
std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  OwnedStrings uris(gtk_selection_data_get_uris(data));
  for (gchar** uri = uris.get(); uri && *uri; ++uri) {
    if (OwnedString path = local_path(*uri)) paths.push_back(lossy_utf8(path.get()));
  }
  return paths;
}

// The drag of `context`, now at (x, y): the one followed already, or followed from now on.
Drag& follow(Drops& drops, GdkDragContext* context, int x, int y) {
  if (drops.drag.context.get() != context) {
    drops.end_drag();
    drops.drag.context = take_ref(context);
  }
  drops.drag.x = x;
  drops.drag.y = y;
  return drops.drag;
}

// {paths, position}: the position over the window's content, in pixels.
boost::json::value payload(const Drops& drops) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(drops.view));
  boost::json::array paths;
  for (const auto& path : drops.drag.paths) paths.emplace_back(path);
  return boost::json::object{{"paths", std::move(paths)},
                             {"position", boost::json::object{{"x", drops.drag.x * scale}, {"y", drops.drag.y * scale}}}};
}

void answer_status(const Drops& drops, guint time) {
  gdk_drag_status(drops.drag.context.get(), drops.drag.paths.empty() ? GdkDragAction{} : GDK_ACTION_COPY, time);
}

gboolean on_motion(Drops& drops, GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
  if (from_inside(context)) return FALSE;
  Drag& drag = follow(drops, context, x, y);
  if (!offers_files(context)) {
    gdk_drag_status(context, GdkDragAction{}, time);
  } else if (!drag.asked) {
    // Whether the drop would be taken is answered once the files have arrived.
    drag.asked = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  } else if (drag.known) {
    if (!drag.paths.empty()) drops.events->emit(kDragMoved, payload(drops));
    answer_status(drops, time);
  }
  return TRUE;
}

gboolean on_drop(Drops& drops, GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
  if (from_inside(context)) return FALSE;
  Drag& drag = follow(drops, context, x, y);
  // GTK sends a leave just before the drop: it was no leave.
  if (drag.leaving) g_source_remove(std::exchange(drag.leaving, 0u));
  if (!offers_files(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    drops.end_drag();
    return TRUE;
  }
  drag.dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(Drops& drops, GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection, guint time) {
  if (from_inside(context)) return;
  // The web view asked for nothing of this drag: what arrives is the shell's.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Drag& drag = drops.drag;
  if (drag.context.get() != context) return;  // an answer for a drag that has ended
  const bool entering = !drag.known;
  drag.paths = paths_of(selection);
  drag.known = true;
  if (drag.dropping) {
    if (!drag.paths.empty()) drops.events->emit(kDragDropped, payload(drops));
    gtk_drag_finish(context, !drag.paths.empty(), FALSE, time);
    drops.end_drag();
    return;
  }
  if (entering && !drag.paths.empty()) drops.events->emit(kDragEntered, payload(drops));
  answer_status(drops, time);
}

void report_leave(Drops& drops) {
  drops.drag.leaving = 0;
  if (drops.drag.known && !drops.drag.paths.empty()) drops.events->emit(kDragLeft, nullptr);
  drops.end_drag();
}

void on_leave(Drops& drops, GtkWidget* widget, GdkDragContext* context) {
  if (from_inside(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // A drop may follow at once; the leave counts only if none did.
  if (drops.drag.context.get() == context && !drops.drag.leaving) {
    drops.drag.leaving = when_idle([&drops] { report_leave(drops); }, G_PRIORITY_DEFAULT_IDLE);
  }
}

}  // namespace

void take_file_drops(WebKitWebView* view, std::shared_ptr<EventService> events) {
  auto& drops = keep_on(view, "quillora-drops", std::unique_ptr<Drops>(new Drops{view, std::move(events), {}}));
  // Connected ahead of the view's own handling, which a drag taken here never reaches. A drag
  // whose handling throws is refused.
  connect(
      view, "drag-motion",
      [&drops](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
        return on_motion(drops, widget, context, x, y, time);
      },
      [](GtkWidget*, GdkDragContext* context, gint, gint, guint time) -> gboolean {
        gdk_drag_status(context, GdkDragAction{}, time);
        return TRUE;
      });
  connect(
      view, "drag-drop",
      [&drops](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
        return on_drop(drops, widget, context, x, y, time);
      },
      [](GtkWidget*, GdkDragContext* context, gint, gint, guint time) -> gboolean {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
      });
  connect(view, "drag-data-received",
          [&drops](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                   guint time) { on_data(drops, widget, context, selection, time); });
  connect(view, "drag-leave", [&drops](GtkWidget* widget, GdkDragContext* context, guint) {
    on_leave(drops, widget, context);
  });
}

}  // namespace quillora::shell::gtk
