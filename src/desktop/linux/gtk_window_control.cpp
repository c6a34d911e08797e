/*
 * Implements the window controls over one GtkWindow and its web view by asking GTK and GDK on each
 * call; only the last button press and the dark-theme preference seen at construction are kept.
 * Sizes, positions and monitor rectangles are multiplied by the integer scale factor, so they come
 * out in device pixels and can be compared with one another. Drags start from the press the owner
 * records with remember_press. Theme changes write the process-wide GTK setting, so they reach
 * every window.
 */
#include "desktop/linux/gtk_window_control.h"

namespace velloma::desktop {

namespace {
// Before the window is realised it has no GdkWindow, and the empty state makes is_minimized,
// is_fullscreen and the resize check all read false.
GdkWindowState state_of(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}
// GDK gives the geometry in logical pixels and multiplying by the scale gives device pixels: a
// 1920×1080 area at x 1920 with scale 2 becomes 3840×2160 at x 3840. A monitor with no model gets
// an empty name.
MonitorInfo monitor_info(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return MonitorInfo{model != nullptr ? model : "", Size{area.width * scale, area.height * scale},
                       Position{area.x * scale, area.y * scale}, static_cast<double>(scale)};
}

// SouthWest has no return inside the switch, so it reaches the final return, as does any value the
// switch does not list.
GdkWindowEdge gdk_edge(WindowEdge edge) {
    switch (edge) {
        case WindowEdge::North:
            return GDK_WINDOW_EDGE_NORTH;
        case WindowEdge::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case WindowEdge::East:
            return GDK_WINDOW_EDGE_EAST;
        case WindowEdge::West:
            return GDK_WINDOW_EDGE_WEST;
        case WindowEdge::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case WindowEdge::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case WindowEdge::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        case WindowEdge::SouthWest:
            break;
    }
    return GDK_WINDOW_EDGE_SOUTH_WEST;
}

// A null monitor, such as a display with no primary monitor, becomes an empty optional and is
// never dereferenced.
std::optional<MonitorInfo> info_of(GdkMonitor* monitor) {
    if (monitor == nullptr)
        return std::nullopt;
    return monitor_info(monitor);
}

}  // namespace

// The preference is read once, so a later set_theme with no theme restores the value GTK held when
// this control was made.
GtkWindowControl::GtkWindowControl(GtkWindow* window, WebKitWebView* view)
    : window_(window), view_(view) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    system_prefers_dark_ = dark != FALSE;
}

Status GtkWindowControl::minimize() {
    gtk_window_iconify(window_);
    return {};
}

Status GtkWindowControl::maximize() {
    gtk_window_maximize(window_);
    return {};
}

Status GtkWindowControl::unmaximize() {
    gtk_window_unmaximize(window_);
    return {};
}

Status GtkWindowControl::close() {
    gtk_window_close(window_);
    return {};
}

// GTK starts the move from the recorded press's button, root coordinates and time, so the call
// fails when no press has been recorded.
Status GtkWindowControl::start_dragging() {
    if (!last_press_)
        return fail("no mouse button is pressed on the window");
    gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button),
                               static_cast<gint>(last_press_->x_root),
                               static_cast<gint>(last_press_->y_root), last_press_->time);
    return {};
}

Status GtkWindowControl::start_resize_dragging(WindowEdge edge) {
    if (!last_press_)
        return fail("no mouse button is pressed on the window");
    // With its frame, or maximised, tiled or full screen, the window has no edge of ours to pull.
    const bool framed = gtk_window_get_decorated(window_) != FALSE;
    const bool fitted =
        (state_of(window_) &
         (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
    if (framed || fitted || gtk_window_get_resizable(window_) == FALSE)
        return fail("the window is not resized by its edges now");
    gtk_window_begin_resize_drag(window_, gdk_edge(edge), static_cast<gint>(last_press_->button),
                                 static_cast<gint>(last_press_->x_root),
                                 static_cast<gint>(last_press_->y_root), last_press_->time);
    return {};
}

Status GtkWindowControl::set_decorations(bool decorated) {
    gtk_window_set_decorated(window_, decorated ? TRUE : FALSE);
    return {};
}

Status GtkWindowControl::focus() {
    gtk_window_present(window_);
    return {};
}

// With no theme, the preference read in the constructor is used.
Status GtkWindowControl::set_theme(std::optional<Theme> theme) {
    const bool dark = theme ? *theme == Theme::Dark : system_prefers_dark_;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
    return {};
}

Theme GtkWindowControl::theme() const {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? Theme::Dark : Theme::Light;
}

bool GtkWindowControl::is_maximized() const {
    return gtk_window_is_maximized(window_) != FALSE;
}
bool GtkWindowControl::is_minimized() const {
    return (state_of(window_) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
bool GtkWindowControl::is_fullscreen() const {
    return (state_of(window_) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
bool GtkWindowControl::is_focused() const {
    return gtk_window_is_active(window_) != FALSE;
}
bool GtkWindowControl::is_decorated() const {
    return gtk_window_get_decorated(window_) != FALSE;
}
bool GtkWindowControl::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}
bool GtkWindowControl::is_resizable() const {
    return gtk_window_get_resizable(window_) != FALSE;
}
std::string GtkWindowControl::title() const {
    const char* title = gtk_window_get_title(window_);
    return title != nullptr ? title : "";
}
double GtkWindowControl::scale_factor() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

// The inner size is the web view's allocation, so it leaves out any frame or title bar the window
// draws: an 800×600 view at scale 2 reports 1600×1200.
Size GtkWindowControl::inner_size() const {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Size{gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
                gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale};
}

Size GtkWindowControl::outer_size() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Size{width * scale, height * scale};
}

Position GtkWindowControl::inner_position() const {
    return outer_position();
}

Position GtkWindowControl::outer_position() const {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Position{x * scale, y * scale};
}

std::vector<MonitorInfo> GtkWindowControl::monitors() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<MonitorInfo> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    }
    return out;
}

// A window that is not realised has no GdkWindow to place, so it has no current monitor.
std::optional<MonitorInfo> GtkWindowControl::current_monitor() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr)
        return std::nullopt;
    return info_of(
        gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), gdk));
}

std::optional<MonitorInfo> GtkWindowControl::primary_monitor() const {
    return info_of(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_))));
}

// The point is in device pixels, the same unit monitor_info uses. Each rectangle is half-open, so
// with monitors 3840 wide at x 0 and x 3840, a point at x 3840 is on the second. The first monitor
// that contains the point is returned, and a point outside every monitor gives none.
std::optional<MonitorInfo> GtkWindowControl::monitor_at(Position point) const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        const MonitorInfo info = monitor_info(gdk_display_get_monitor(display, i));
        if (point.x >= info.position.x && point.x < info.position.x + info.size.width &&
            point.y >= info.position.y && point.y < info.position.y + info.size.height) {
            return info;
        }
    }
    return std::nullopt;
}

// If the seat has no pointer device, the position stays (0, 0).
Position GtkWindowControl::cursor_position() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    if (pointer != nullptr)
        gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Position{x * scale, y * scale};
}

// The event is copied, so it stays usable after GTK frees its own, and each later press replaces
// it.
void GtkWindowControl::remember_press(const GdkEventButton& press) {
    last_press_ = press;
}

}  // namespace velloma::desktop
