/*
 * Declares the window control, which holds the top-level window and its web view and answers the
 * WindowControl interface from them, together with the recorded button press used for drags and
 * the dark-theme preference read at construction.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "desktop/shell.h"

namespace velloma::desktop {

// One top-level GTK window holding the page's web view.
class GtkWindowControl : public WindowControl {
  public:
    // Both pointers are dereferenced on every call, so the window and the view must outlive this
    // object.
    GtkWindowControl(GtkWindow* window, WebKitWebView* view);

    Status minimize() override;
    Status maximize() override;
    Status unmaximize() override;
    Status close() override;
    Status start_dragging() override;
    Status start_resize_dragging(WindowEdge edge) override;
    Status set_decorations(bool decorated) override;
    Status focus() override;
    Status set_theme(std::optional<Theme> theme) override;
    Theme theme() const override;

    bool is_maximized() const override;
    bool is_minimized() const override;
    bool is_fullscreen() const override;
    bool is_focused() const override;
    bool is_decorated() const override;
    bool is_visible() const override;
    bool is_resizable() const override;
    std::string title() const override;
    double scale_factor() const override;
    Size inner_size() const override;
    Size outer_size() const override;
    Position inner_position() const override;
    Position outer_position() const override;
    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> current_monitor() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::optional<MonitorInfo> monitor_at(Position point) const override;
    Position cursor_position() const override;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // The web view's last button press, the starting point of a window drag.
    void remember_press(const GdkEventButton& press);

  private:
    GtkWindow* window_;
    WebKitWebView* view_;
    // Empty until the first remember_press, and while it is empty start_dragging and
    // start_resize_dragging both fail.
    std::optional<GdkEventButton> last_press_;
    // Read from GTK's settings in the constructor, and used when set_theme is given no theme.
    bool system_prefers_dark_ = false;
};

}  // namespace velloma::desktop
