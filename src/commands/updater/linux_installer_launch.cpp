/*
 * Opens a file with GIO's default application: the path becomes a file URI, which is then
 * launched, and any GError is freed by its unique_ptr on every return.
 */
#include "commands/updater/installer_launch.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace velloma::updater {

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Status open_installer(const std::filesystem::path& path) {
    GError* raw_error = nullptr;
    std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
    // Takes ownership at once so an error from the URI conversion is freed on every path.
    std::unique_ptr<GError, GErrorDeleter> error(raw_error);
    if (!uri)
        return fail(error ? error->message : "the path cannot be written as an address");
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) {
        // The launch writes into raw_error again; reset hands that new error to the owner.
        error.reset(raw_error);
        return fail(error ? error->message : "no application opens this file");
    }
    return {};
}

}  // namespace velloma::updater
