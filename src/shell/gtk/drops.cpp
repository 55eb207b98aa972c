#include "shell/gtk/drops.hpp"

#include <string>
#include <utility>
#include <vector>

#include "shell/text.hpp"

namespace quillora::shell::gtk {
namespace {

constexpr const char* kUriList = "text/uri-list";

// One drag from another application over the view. GTK asks for the dragged data
// asynchronously: the files are known only once it arrives (drag-data-received), first on
// the way in (to answer whether the drop would be taken) and again for the drop itself.
struct Drag {
  GdkDragContext* context = nullptr;  // owned reference; null between drags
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

// The local files among the dragged addresses, as text.
std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.push_back(lossy_utf8(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

void end_drag(Drops& drops) {
  Drag& drag = drops.drag;
  if (drag.leaving) g_source_remove(drag.leaving);
  if (drag.context) g_object_unref(drag.context);
  drag = Drag{};
}

// The drag of `context`, now at (x, y): the one followed already, or followed from now on.
Drag& follow(Drops& drops, GdkDragContext* context, int x, int y) {
  if (drops.drag.context != context) {
    end_drag(drops);
    drops.drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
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
  gdk_drag_status(drops.drag.context, drops.drag.paths.empty() ? GdkDragAction{} : GDK_ACTION_COPY, time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (from_inside(context)) return FALSE;
  try {
    auto& drops = *static_cast<Drops*>(data);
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
  } catch (...) {
    gdk_drag_status(context, GdkDragAction{}, time);
  }
  return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (from_inside(context)) return FALSE;
  try {
    auto& drops = *static_cast<Drops*>(data);
    Drag& drag = follow(drops, context, x, y);
    // GTK sends a leave just before the drop: it was no leave.
    if (drag.leaving) g_source_remove(std::exchange(drag.leaving, 0u));
    if (!offers_files(context)) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      end_drag(drops);
      return TRUE;
    }
    drag.dropping = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  } catch (...) {
    gtk_drag_finish(context, FALSE, FALSE, time);
  }
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  if (from_inside(context)) return;
  // The web view asked for nothing of this drag: what arrives is the shell's.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  try {
    auto& drops = *static_cast<Drops*>(data);
    Drag& drag = drops.drag;
    if (drag.context != context) return;  // an answer for a drag that has ended
    const bool entering = !drag.known;
    drag.paths = paths_of(selection);
    drag.known = true;
    if (drag.dropping) {
      if (!drag.paths.empty()) drops.events->emit(kDragDropped, payload(drops));
      gtk_drag_finish(context, !drag.paths.empty(), FALSE, time);
      end_drag(drops);
      return;
    }
    if (entering && !drag.paths.empty()) drops.events->emit(kDragEntered, payload(drops));
    answer_status(drops, time);
  } catch (...) {
  }
}

gboolean report_leave(gpointer data) {
  try {
    auto& drops = *static_cast<Drops*>(data);
    drops.drag.leaving = 0;
    if (drops.drag.known && !drops.drag.paths.empty()) drops.events->emit(kDragLeft, nullptr);
    end_drag(drops);
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (from_inside(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto& drops = *static_cast<Drops*>(data);
  // A drop may follow at once; the leave counts only if none did.
  if (drops.drag.context == context && !drops.drag.leaving) drops.drag.leaving = g_idle_add(report_leave, &drops);
}

}  // namespace

void take_file_drops(WebKitWebView* view, std::shared_ptr<EventService> events) {
  auto* drops = new Drops{view, std::move(events), {}};
  g_object_set_data_full(G_OBJECT(view), "quillora-drops", drops, [](gpointer data) {
    auto* held = static_cast<Drops*>(data);
    end_drag(*held);
    delete held;
  });
  // Connected ahead of the view's own handling, which a drag taken here never reaches.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drops);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drops);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drops);
}

}  // namespace quillora::shell::gtk
