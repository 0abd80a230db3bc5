// Files dragged onto a window reach its page as shell:drag-enter,
// shell:drag-drop (payload {paths}) and shell:drag-leave. The web view never
// sees a drag: it would otherwise open a dropped file in place of the page.
#include "core.hpp"

namespace tarvik::app::shell::detail {

namespace {

// Holds the window's label and not a pointer to its record, so each callback looks the record up
// afresh and gets null once the window is no longer known.
struct DropTarget {
  Core* core;
  std::string label;
};

WindowRec* rec_of(gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  return t->core->find(t->label);
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    // Atoms are interned, so equal names have equal pointers and no strings need comparing.
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// Returns TRUE even when it refuses the drag: that ends the signal there, before the web view's
// own handler could act on it. Refusal is told to the source by a status with no action.
gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  WindowRec* rec = rec_of(data);
  if (rec == nullptr || !rec->config.drag_drop || !offers_files(context)) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (rec->drag.pending_leave != 0) {
    // Left and came back within one turn: no leave, no second enter.
    g_source_remove(rec->drag.pending_leave);
    rec->drag.pending_leave = 0;
  }
  // Motion events carry no paths, so the data is requested and on_data reports the enter when it
  // arrives. The asked flag keeps the many motions of one drag from each sending a request.
  if (!rec->drag.inside && !rec->drag.asked) {
    rec->drag.asked = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  // This signal has no return value that could end it, so it is stopped by name to keep the web
  // view's handler out.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  WindowRec* rec = rec_of(data);
  if (rec == nullptr || rec->drag.pending_leave != 0) return;
  // GTK sends a leave just before a drop; the leave only counts when no drop
  // follows in the same turn.
  auto* target = static_cast<DropTarget*>(data);
  rec->drag.pending_leave = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        WindowRec* rec = rec_of(d);
        if (rec == nullptr) return G_SOURCE_REMOVE;
        rec->drag.pending_leave = 0;
        // Read before the reset clears it. The page hears of a leave only if it was told of an
        // enter.
        bool was_inside = rec->drag.inside;
        rec->drag = DragState{};
        if (was_inside) static_cast<DropTarget*>(d)->core->emit_to(*rec, "shell:drag-leave", "null");
        return G_SOURCE_REMOVE;
      },
      target, nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  WindowRec* rec = rec_of(data);
  if (rec == nullptr || !rec->config.drag_drop || !offers_files(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Cancels the leave that came just ahead of this drop; if it ran, it would wipe the drag state
  // and tell the page that the files had gone.
  if (rec->drag.pending_leave != 0) {
    g_source_remove(rec->drag.pending_leave);
    rec->drag.pending_leave = 0;
  }
  // Marks the data requested next as belonging to the drop. The drag is finished in on_data, once
  // the paths are there.
  rec->drag.dropping = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  WindowRec* rec = rec_of(data);
  if (rec == nullptr) return;
  Core* core = static_cast<DropTarget*>(data)->core;
  nlohmann::json payload = {{"paths", paths_of(selection)}};
  if (rec->drag.dropping) {
    // A quick drop can get here before an enter was reported. Sending it first keeps the order the
    // same for the page: enter, then drop.
    if (!rec->drag.inside) core->emit_to(*rec, "shell:drag-enter", payload.dump());
    core->emit_to(*rec, "shell:drag-drop", payload.dump());
    rec->drag = DragState{};
    // The second flag is FALSE so that the source is not asked to delete the files, as it would be
    // for a move.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return;
  }
  if (!rec->drag.inside) {
    rec->drag.inside = true;
    core->emit_to(*rec, "shell:drag-enter", payload.dump());
  }
}

}  // namespace

void wire_drop(Core& core, WindowRec& rec) {
  GtkWidget* view = GTK_WIDGET(rec.view);
  auto connect = [&](const char* signal, GCallback callback) {
    // Each signal gets a DropTarget of its own, deleted with its closure, so no two connections
    // share one.
    g_signal_connect_data(view, signal, callback, new DropTarget{&core, rec.label},
                          [](gpointer t, GClosure*) { delete static_cast<DropTarget*>(t); }, GConnectFlags{});
  };
  connect("drag-motion", G_CALLBACK(on_motion));
  connect("drag-leave", G_CALLBACK(on_leave));
  connect("drag-drop", G_CALLBACK(on_drop));
  connect("drag-data-received", G_CALLBACK(on_data));
}

}  // namespace tarvik::app::shell::detail
