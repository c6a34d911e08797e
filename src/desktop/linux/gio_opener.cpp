/*
 * Opens URLs and files with the desktop's default handlers through GIO. It reveals a file by
 * asking the FileManager1 service on the session bus to show it. Paths are made absolute and
 * turned into file URIs first. GLib errors become the returned failure text.
 */
#include "desktop/linux/gio_opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>

namespace velloma::desktop {

namespace {

Status launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return {};
    // GIO may fail without setting an error, so a fallback text is used.
    std::string text = error != nullptr ? error->message : "cannot open";
    g_clear_error(&error);
    return fail(std::move(text));
}

Result<std::string> file_uri(std::string_view path) {
    GError* error = nullptr;
    char* uri = g_filename_to_uri(std::string(path).c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string text = error != nullptr ? error->message : "invalid path";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

}  // namespace

Status GioOpener::open_url(std::string_view url) {
    return launch_uri(std::string(url));
}

Status GioOpener::open_path(std::string_view path) {
    std::error_code ec;
    // A missing file fails early with a fixed message instead of whatever the launcher would
    // report.
    if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
        return fail("No such file or directory");
    }
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    auto uri = file_uri(absolute.string());
    if (!uri)
        return fail(uri.error());
    return launch_uri(*uri);
}

Status GioOpener::reveal_item_in_dir(std::string_view path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!std::filesystem::exists(absolute, ec))
        return fail("No such file or directory");
    auto uri = file_uri(absolute.string());
    if (!uri)
        return fail(uri.error());
    // The parent folder's URI is the fallback whenever the file manager cannot show the item.
    auto folder = file_uri(absolute.parent_path().string());
    if (!folder)
        return fail(folder.error());

    // Without a file manager on the bus, the folder opens without the item selected.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return launch_uri(*folder);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // ShowItems takes an array of URIs and a startup id, which is passed empty.
    g_variant_builder_add(&items, "s", uri->c_str());
    // The call is asynchronous, so reveal returns success before the file manager answers; if the
    // reply is a failure, the folder is opened instead.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The folder URI is copied to the heap for this callback, which owns it and frees it
            // in both branches.
            auto* folder_uri = static_cast<std::string*>(data);
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply != nullptr) {
                g_variant_unref(reply);
            } else {
                g_clear_error(&error);
                (void)launch_uri(*folder_uri);
            }
            delete folder_uri;
        },
        new std::string(*folder));
    g_object_unref(bus);
    return {};
}

}  // namespace velloma::desktop
