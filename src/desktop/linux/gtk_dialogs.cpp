/*
 * Shows native file choosers and message boxes over the window that parent_() returns, without
 * blocking. Each method configures its dialog and stores the completion callback in a
 * heap-allocated Pending. It then connects a "response" handler that reads the result, calls the
 * callback once and frees both the Pending and the dialog. Filters become glob patterns. The
 * default path picks the starting folder and, when saving, the suggested name.
 */
#include "desktop/linux/gtk_dialogs.h"

#include <filesystem>

namespace velloma::desktop {

namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            // A "*" extension adds a pattern that matches everything, instead of "*.*".
            if (extension == "*") {
                gtk_file_filter_add_pattern(gtk_filter, "*");
                continue;
            }
            // Patterns are matched case-sensitively; accept both cases of the extension.
            std::string pattern = "*.";
            // Each letter becomes a bracket pair, so "Png" gives "*.[pP][nN][gG]"; digits and
            // other characters pass through unchanged.
            for (char c : extension) {
                const char lower = g_ascii_tolower(c);
                const char upper = g_ascii_toupper(c);
                if (lower == upper) {
                    pattern += c;
                } else {
                    pattern += '[';
                    pattern += lower;
                    pattern += upper;
                    pattern += ']';
                }
            }
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
    if (default_path.empty())
        return;
    std::error_code ec;
    const std::filesystem::path path(default_path);
    // An existing folder is opened as it is, and no name is suggested, even when saving.
    if (std::filesystem::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // Otherwise the parent folder is used when it exists; a bare name such as "report.txt" keeps
    // the chooser's own folder.
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    // Only the save dialog takes the file name as its suggestion, whether or not the folder
    // existed.
    if (saving)
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

// Carries a completion callback through GLib's void* user data to the response handler.
template <typename Done>
struct Pending {
    Done done;
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    // GTK hands over the list and every string in it, so both are freed here after copying.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item != nullptr; item = item->next) {
        paths.emplace_back(static_cast<char*>(item->data));
        g_free(item->data);
    }
    g_slist_free(files);
    return paths;
}

}  // namespace

void GtkDialogs::open(OpenDialogOptions options,
                      std::function<void(std::vector<std::string>)> done) {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                    parent_(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    add_filters(chooser, options.filters);
    apply_default_path(chooser, options.default_path, false);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    // Freed by the response handler after the callback runs, together with the dialog reference
    // from gtk_file_chooser_native_new.
    auto* pending = new Pending<std::function<void(std::vector<std::string>)>>{std::move(done)};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         auto* p = static_cast<decltype(pending)>(data);
                         std::vector<std::string> paths;
                         // Cancel, close and any other response report an empty list.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             paths = chosen_paths(GTK_FILE_CHOOSER(native));
                         }
                         p->done(std::move(paths));
                         delete p;
                         g_object_unref(native);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDialogs::save(SaveDialogOptions options,
                      std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                    parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK itself asks before an existing file is replaced.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    apply_default_path(chooser, options.default_path, true);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    auto* pending = new Pending<std::function<void(std::optional<std::string>)>>{std::move(done)};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         auto* p = static_cast<decltype(pending)>(data);
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // Only the first chosen path is used, and an accepted save with no
                             // path reports nothing.
                             auto paths = chosen_paths(GTK_FILE_CHOOSER(native));
                             if (!paths.empty())
                                 path = paths.front();
                         }
                         p->done(std::move(path));
                         delete p;
                         g_object_unref(native);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDialogs::message(std::string text, std::string title, MessageKind kind,
                         std::function<void()> done) {
    // Any kind other than Error or Warning is shown as information.
    const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
    // The text goes through "%s", so percent signs in it are not read as format directives.
    GtkWidget* dialog = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    if (!title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* pending = new Pending<std::function<void()>>{std::move(done)};
    // Every response, including closing the window, runs the callback and destroys the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                         auto* p = static_cast<decltype(pending)>(data);
                         p->done();
                         delete p;
                         gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     pending);
    // This only shows the dialog and returns before the user answers.
    gtk_widget_show(dialog);
}

}  // namespace velloma::desktop
