/*
 * Builds resize handles for a window without a frame. An overlay places eight invisible event
 * boxes over the content's sides and corners, and a primary press on one starts the window
 * manager's resize drag from the matching edge. The boxes are kept in an array attached to the
 * window, and update_zones shows or hides them whenever decoration, resizability or window state
 * changes. Each box carries a ZoneData pointing back to the window and its static Zone, and the
 * cursor switches to the zone's resize cursor while the pointer is inside.
 */
#include "desktop/linux/gtk_resize_edges.h"

#include <array>

namespace velloma::desktop {

namespace {

// Thin enough to leave the page's own controls alone (the corner buttons sit 12 px in).
constexpr int edge_thickness = 4;
// Corners are 10 by 10 px, reaching past the 4 px strips they overlap.
constexpr int corner_size = 10;

struct Zone {
    GdkWindowEdge edge;
    GtkAlign halign;
    GtkAlign valign;
    int width;   // -1: the whole side
    int height;  // -1: the whole side
    const char* cursor;
};

// Corners last, so they lie above the edges they meet.
constexpr std::array<Zone, 8> zones{{
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, edge_thickness, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, edge_thickness, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, edge_thickness, -1, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, edge_thickness, -1, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, corner_size, corner_size,
     "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, corner_size, corner_size,
     "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, corner_size, corner_size,
     "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, corner_size, corner_size,
     "se-resize"},
}};

// Callback data for one zone; the Zone address stays valid because zones is a namespace-scope
// constant.
struct ZoneData {
    GtkWindow* window;
    const Zone* zone;
};

// Key under which the window holds the array of zone widgets; update_zones returns early on
// windows without it.
constexpr const char* zones_key = "velloma-resize-zones";

// The zones take the pointer only while nothing else offers a way to resize.
void update_zones(GtkWindow* window) {
    auto* list = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(window), zones_key));
    if (list == nullptr)
        return;
    // Example: a resizable undecorated window that is maximised leaves wanted false, so all eight
    // boxes hide; before the window is realised there is no GdkWindow and only the two properties
    // count.
    bool wanted = gtk_window_get_resizable(window) && !gtk_window_get_decorated(window);
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
        const GdkWindowState state = gdk_window_get_state(surface);
        wanted = wanted && (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                     GDK_WINDOW_STATE_TILED)) == 0;
    }
    for (guint i = 0; i < list->len; ++i)
        gtk_widget_set_visible(GTK_WIDGET(g_ptr_array_index(list, i)), wanted ? TRUE : FALSE);
}

void set_cursor(GtkWidget* zone, const char* name) {
    GdkWindow* surface = gtk_widget_get_window(zone);
    if (surface == nullptr)
        return;
    // A null name passes null to gdk_window_set_cursor, which falls back to the parent's cursor;
    // the surface keeps its own reference, so the local one is dropped.
    GdkCursor* cursor =
        name != nullptr ? gdk_cursor_new_from_name(gdk_window_get_display(surface), name) : nullptr;
    gdk_window_set_cursor(surface, cursor);
    if (cursor != nullptr)
        g_object_unref(cursor);
}

GtkWidget* make_zone(GtkWindow* window, const Zone& zone) {
    GtkWidget* box = gtk_event_box_new();
    // Shown and hidden only by update_zones, whatever shows the window's widgets.
    gtk_widget_set_no_show_all(box, TRUE);
    // Input only: the page shows through, the zone takes the pointer.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
    gtk_widget_set_halign(box, zone.halign);
    gtk_widget_set_valign(box, zone.valign);
    // A -1 leaves that dimension unrequested, so with FILL alignment the box stretches along the
    // whole side.
    gtk_widget_set_size_request(box, zone.width, zone.height);
    gtk_widget_add_events(box,
                          GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    // Freed together with the box, and the same pointer is the user data of the press and enter
    // handlers, so it lives exactly as long as they can run.
    auto* data = new ZoneData{window, &zone};
    g_object_set_data_full(
        G_OBJECT(box), "velloma-zone", data, +[](gpointer p) { delete static_cast<ZoneData*>(p); });
    g_signal_connect(box, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* press, gpointer p) -> gboolean {
                         // Double and triple clicks arrive as other event types; they and other
                         // buttons return FALSE so the event keeps propagating.
                         if (press->type != GDK_BUTTON_PRESS || press->button != GDK_BUTTON_PRIMARY)
                             return FALSE;
                         auto* d = static_cast<ZoneData*>(p);
                         gtk_window_begin_resize_drag(
                             d->window, d->zone->edge, static_cast<gint>(press->button),
                             static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                             press->time);
                         // Marks the press handled so it propagates no further once the drag has
                         // started.
                         return TRUE;
                     }),
                     data);
    g_signal_connect(box, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventCrossing*, gpointer p) -> gboolean {
                         set_cursor(w, static_cast<ZoneData*>(p)->zone->cursor);
                         return FALSE;
                     }),
                     data);
    g_signal_connect(box, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventCrossing*, gpointer) -> gboolean {
                         set_cursor(w, nullptr);
                         return FALSE;
                     }),
                     nullptr);
    return box;
}

}  // namespace

GtkWidget* with_resize_edges(GtkWindow* window, GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    // The array holds no references: the overlay owns the boxes, and unreffing the array frees
    // only the array.
    GPtrArray* list = g_ptr_array_new();
    for (const Zone& zone : zones) {
        GtkWidget* box = make_zone(window, zone);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
        g_ptr_array_add(list, box);
    }
    g_object_set_data_full(
        G_OBJECT(window), zones_key, list,
        +[](gpointer p) { g_ptr_array_unref(static_cast<GPtrArray*>(p)); });
    // Only the overlay is shown here; the boxes are no-show-all and become visible solely through
    // update_zones.
    gtk_widget_show(overlay);
    // One handler serves both property notifications; the window-state handler returns FALSE so
    // other handlers still see the event.
    auto update = G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer) { update_zones(w); });
    g_signal_connect(window, "notify::decorated", update, nullptr);
    g_signal_connect(window, "notify::resizable", update, nullptr);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWindow* w, GdkEventWindowState*, gpointer) -> gboolean {
                         update_zones(w);
                         return FALSE;
                     }),
                     nullptr);
    // Sets the first visibility from the current properties, since values set before these
    // connections raise no notification.
    update_zones(window);
    return overlay;
}

}  // namespace velloma::desktop
