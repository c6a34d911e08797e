/*
 * Runs posted tasks on GLib's default main context: each task is moved to the heap, run once by an
 * idle or timeout source, then freed.
 */
#include "desktop/linux/gtk_main_loop.h"

#include <glib.h>

namespace velloma::desktop {

namespace {

using Task = std::function<void()>;

gboolean run_once(gpointer data) {
    (*static_cast<Task*>(data))();
    // Removing the source makes GLib call destroy_task, so each task is freed exactly once.
    return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
    delete static_cast<Task*>(data);
}

}  // namespace

void GtkMainLoop::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Task(std::move(task)), destroy_task);
}

void GtkMainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once,
                       new Task(std::move(task)), destroy_task);
}

}  // namespace velloma::desktop
