/*
 * Declares, for each plug-in, the commands the main window's pages may invoke, plus two scope
 * permission names, and the URL and path patterns given to the opener. Both functions return plain
 * data by value, and build_context places them into the application context.
 */
#include "app/main_window_permissions.h"

namespace velloma::app {

// Each Grant pairs a plug-in name with the command names allowed on it, and a command not listed
// is not granted by this table. The fs grant holds only reading commands plus exists and mkdir,
// with no write command.
desktop::PermissionList main_window_permissions() {
    using Grant = desktop::PermissionList::Grant;
    return desktop::PermissionList(
        {
            Grant{"app",
                  {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                   "version", "framework_version"}},
            Grant{"analytics", {"track_event"}},
            Grant{"dialog", {"message", "open", "save"}},
            Grant{"event", {"emit", "emit_to", "listen", "unlisten"}},
            Grant{"fs",
                  {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                   "read_text_file_lines", "read_text_file_lines_next"}},
            Grant{"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
            Grant{"menu",
                  {"append", "create_default", "get", "insert", "is_checked", "is_enabled",
                   "items", "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                   "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                   "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                   "set_text", "text"}},
            Grant{"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
            Grant{"path",
                  {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                   "resolve_directory"}},
            Grant{"resources", {"close"}},
            Grant{"store",
                  {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length",
                   "load", "reload", "reset", "save", "set", "values"}},
            Grant{"tray",
                  {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                   "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                   "set_tooltip", "set_visible"}},
            Grant{"webview",
                  {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
            Grant{"window",
                  {"available_monitors", "close", "current_monitor", "cursor_position",
                   "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                   "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                   "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                   "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
                   "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                   "scale_factor", "set_theme", "start_dragging", "theme", "title",
                   "unmaximize"}},
        },
        // Named after the file-system plug-in's scope permissions; they grant no command.
        {"scope-app-index", "scope-app-recursive"});
}

// The URL patterns cover mailto, tel, http and https. The path patterns are meant to match
// absolute Unix-style paths, relative paths and drive-letter paths. Both file-system lists are
// left empty here.
desktop::Scopes main_window_scopes() {
    return desktop::Scopes{
        .opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"},
        .opener_paths = {"/**", "**/*", "*:/**"},
        .fs_allow = {},
        .fs_deny = {},
    };
}

}  // namespace velloma::app
