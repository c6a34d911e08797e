#pragma once

#include <gtk/gtk.h>

namespace velloma::desktop {

// A window without the system's frame has no border to resize it by: thin input-only zones
// over the content's edges and corners start the window manager's resize drag, as a frame
// would. They stand aside while the window has its frame or is maximised, tiled or full
// screen. Answers the widget to put into the window in place of the content.
GtkWidget* with_resize_edges(GtkWindow* window, GtkWidget* content);

}  // namespace velloma::desktop
