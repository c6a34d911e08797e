/*
 * Runs the desktop application on GTK and WebKitGTK: start builds one shared web context with its
 * data folders and an app: scheme served from the bundled assets, and run opens the configured
 * windows, calls the setup hook and stays in gtk_main until the last window is destroyed. Each
 * window is an OpenWindow with its own user content manager, which injects the bridge script and
 * receives the page's messages on the velloma channel. Messages are checked against a per-run
 * token and routed as commands; their answers, like emitted events, come back as scripts posted to
 * the main loop. Navigation policy, load events and web process terminations keep the main frame
 * on the local page, reloading it once after a crash and ending the run if that fails. File drops
 * are tracked per window and delivered to the page as events.
 */
#include "desktop/linux/gtk_runtime.h"

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "common/json_value.h"
#include "common/json_writer.h"
#include "desktop/asset_serving.h"
#include "desktop/navigation_guard.h"
#include "desktop/path_text.h"

namespace velloma::desktop {

namespace {

constexpr const char* channel_name = "velloma";

// Injected into every frame at document start: in any frame that is not the top one, a capturing
// click listener cancels following a link or area with an href.
constexpr const char* frame_links_script =
    "if (window !== window.top) document.addEventListener('click', (event) => {"
    " if (event.target instanceof Element && event.target.closest('a[href], area[href]'))"
    " event.preventDefault(); }, true);";

// Per-run secret embedded in the bridge script; on_message refuses any message that does not carry
// it. Four draws of std::random_device, each printed as at least eight hex digits.
std::string random_token() {
    std::random_device random;
    return fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
}

// The page's answer: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string answer_json(const Result<std::string>& result) {
    // An empty success stands for no value and becomes null; any other value is inserted raw,
    // already checked as JSON by the responder. Example: a result of "42" gives
    // {"ok":true,"value":42}.
    json::Writer out;
    out.begin_object();
    if (result) {
        out.key("ok").boolean(true).key("value").raw(result->empty() ? "null" : *result);
    } else {
        out.key("ok").boolean(false).key("error").string(result.error());
    }
    return std::move(out.end_object()).text();
}

// Turns a dropped URI list into local file names; URIs g_filename_from_uri cannot convert are
// skipped, and no URI list gives an empty result.
std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr)
        return paths;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path != nullptr) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

GdkAtom uri_list_target() {
    return gdk_atom_intern_static_string("text/uri-list");
}

}  // namespace

// The dialogs look up their parent at each call as the first window's GtkWindow, so they have none
// before any window exists; the token is drawn once and shared by every window.
AppRuntime::AppRuntime(Context context, PluginList plugins, SetupHook setup, CommandHandler handler,
                       RunOptions options)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      options_(options),
      dialogs_([this] { return windows_.empty() ? nullptr : windows_.front()->control->window(); }),
      token_(random_token()) {
    router_ = std::make_unique<CommandRouter>(context_.permissions, plugins_, std::move(handler));
    // The data folder is the identifier under the user data directory; start also uses it as
    // WebKit's base data directory.
    identity_ =
        AppIdentity{context_.name, context_.version, context_.identifier,
                    (std::filesystem::path(g_get_user_data_dir()) / context_.identifier).string()};
}

AppRuntime::~AppRuntime() {
    if (web_context_ != nullptr)
        g_object_unref(web_context_);
}

Status AppRuntime::start() {
    const std::filesystem::path data = identity_.data_folder;
    const std::filesystem::path cache =
        std::filesystem::path(g_get_user_cache_dir()) / context_.identifier;
    // Website data goes under the data folder and the cache under the user cache directory, both
    // in a folder named by the identifier.
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The web context keeps its own reference to the manager, so the local one is released.
    g_object_unref(manager);
    if (web_context_ == nullptr)
        return fail("cannot create the web view environment");

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Registered as secure, pages on the app scheme count as a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    // The built page loads its module script with crossorigin, which needs CORS on the scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    // Every app: request from any window goes to serve on this runtime, so the runtime must
    // outlive the web context.
    webkit_web_context_register_uri_scheme(
        web_context_, "app",
        +[](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<AppRuntime*>(self)->serve(request);
        },
        this, nullptr);

#ifdef VELLOMA_AUTOMATION_BUILD
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(
            web_context_, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                auto* runtime = static_cast<AppRuntime*>(self);
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, runtime->context_.name.c_str());
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                // An automation session that asks for a new web view is given the first window's
                // view.
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                     return static_cast<AppRuntime*>(data)->main_view();
                                 }),
                                 runtime);
            }),
            this);
    }
#endif

    // Plugins initialise once the web context exists but before run creates any window.
    for (const auto& plugin : plugins_.all())
        plugin->initialise(*this);
    return {};
}

Status AppRuntime::run() {
    // Windows exist before the setup hook runs, so window() can find them by label from inside it.
    for (const WindowConfig& config : context_.windows)
        create_window(config);
    if (setup_) {
        if (Status ready = setup_(*this); !ready) {
            fmt::print(stderr, "error while running application: {}\n", ready.error());
            std::fflush(stderr);
            // A failed setup ends the process at once with status 101, without gtk_main, plugin
            // exit hooks or destructors.
            std::_Exit(101);
        }
    }
    // With no window open gtk_main is skipped, since nothing would ever call gtk_main_quit.
    if (open_windows_ > 0)
        gtk_main();
    // Set before plugins exit, so later emits fail and web process terminations are ignored.
    ended_ = true;
    for (const auto& plugin : plugins_.all())
        plugin->on_exit();
    // A lost interface turns the run into a failure carrying its reason.
    if (!lost_.empty())
        return fail(lost_);
    return {};
}

WebKitWebView* AppRuntime::main_view() const {
    return windows_.empty() ? nullptr : windows_.front()->control->view();
}

void AppRuntime::create_window(const WindowConfig& config) {
    auto open = std::make_unique<OpenWindow>();
    open->runtime = this;
    open->label = config.label;
    open->content = webkit_user_content_manager_new();

    const std::string script = bridge_script(token_);
    const char* const local_pages[] = {"app://localhost/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, local_pages, nullptr);
    webkit_user_content_manager_add_script(open->content, user_script);
    webkit_user_script_unref(user_script);
    // The browser opens only for links of the page itself: the navigation policy cannot tell
    // a frame's click from the page's, so a frame's links are followed nowhere.
    WebKitUserScript* frame_links =
        webkit_user_script_new(frame_links_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(open->content, frame_links);
    webkit_user_script_unref(frame_links);
    // open.get() stays valid for these handlers because windows_ keeps every OpenWindow for the
    // runtime's life, closed or not.
    g_signal_connect(open->content, "script-message-with-reply-received::velloma",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                         auto* window = static_cast<OpenWindow*>(data);
                         window->runtime->on_message(*window, value, reply);
                         return TRUE;
                     }),
                     open.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(open->content,
                                                                           channel_name, nullptr);

    // All views share the one web context, and with it the app scheme handler and the stored
    // website data.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", open->content,
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    // Minimum size hints are set only when a minimum is configured; a zero in the other dimension
    // is passed as it is.
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
    if (config.centred)
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (!context_.icon.rgba.empty()) {
        // The pixbuf only borrows the icon bytes (no destroy function), so the window gets an
        // owning copy; rows are width times 4 bytes of 8-bit RGBA.
        GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(
            context_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, context_.icon.width,
            context_.icon.height, context_.icon.width * 4, nullptr, nullptr);
        GdkPixbuf* icon = gdk_pixbuf_copy(borrowed);
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
        g_object_unref(borrowed);
    }
    // The page resizes the frameless window by its edges (start_resize_dragging), so the
    // controls and scroll bars at the border keep their presses and drops land everywhere.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    open->control = std::make_unique<GtkWindowControl>(GTK_WINDOW(window), view);

    // Returning TRUE tells WebKit the decision is taken; on_navigation settles it with use or
    // ignore.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                         static_cast<AppRuntime*>(self)->on_navigation(decision, type);
                         return TRUE;
                     }),
                     this);
    // Returning no view refuses every request for a new web view, such as window.open.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    // The page's window.close() and automation's window close end the window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                         gtk_window_close(GTK_WINDOW(window));
                     }),
                     window);
    // The window control records each press; returning FALSE leaves the press to the page.
    g_signal_connect(view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* press, gpointer data) -> gboolean {
                         static_cast<OpenWindow*>(data)->control->remember_press(*press);
                         return FALSE;
                     }),
                     open.get());
    // Destruction, by the user, window.close() or lose_interface, marks the window closed for
    // queued scripts and counts it toward gtk_main_quit; the OpenWindow itself stays in windows_.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* w = static_cast<OpenWindow*>(data);
                         w->closed = true;
                         w->runtime->window_closed();
                     }),
                     open.get());
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* w = static_cast<OpenWindow*>(data);
                         w->runtime->on_load_changed(*w, event);
                     }),
                     open.get());
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                    gpointer data) -> gboolean {
                         auto* w = static_cast<OpenWindow*>(data);
                         // Only a failed reload after a crash ends the run; other load failures
                         // get WebKit's default handling.
                         if (w->restoring)
                             w->runtime->lose_interface(
                                 *w, fmt::format("the interface could not be loaded again: {}",
                                                 error != nullptr ? error->message : "unknown"));
                         return FALSE;
                     }),
                     open.get());
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* w = static_cast<OpenWindow*>(data);
            w->runtime->on_web_process_ended(*w, reason);
        }),
        open.get());
    if (config.file_drops)
        connect_drops(*open);

    // Example: a config page of index.html loads local_origin followed by /index.html; page is
    // kept for reloads after a crash or a refused commit.
    open->page = fmt::format("{}/{}", local_origin, config.page);
    webkit_web_view_load_uri(view, open->page.c_str());
    gtk_widget_show_all(window);
    if (config.focus)
        gtk_window_present(GTK_WINDOW(window));
    ++open_windows_;
    windows_.push_back(std::move(open));
}

void AppRuntime::on_load_changed(OpenWindow& window, WebKitLoadEvent event) {
    WebKitWebView* view = window.control->view();
    const char* uri = webkit_web_view_get_uri(view);
    const std::string_view shown = uri != nullptr ? uri : "";
    // Each commit raises the document count, so answers to calls made by an earlier document are
    // dropped by the responder.
    if (event == WEBKIT_LOAD_COMMITTED)
        ++window.document;
    // Finishing on a local page marks the interface loaded and ends any crash recovery.
    if (event == WEBKIT_LOAD_FINISHED && is_local_page(shown)) {
        window.interface_loaded = true;
        window.restoring = false;
        return;
    }
    // main_frame_may_show is asked with interface_loaded, so what the main frame may show can
    // differ before and after the first local page has finished.
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) &&
        !main_frame_may_show(shown, window.interface_loaded)) {
        // Refused: stopped before it replaces the page, or, once it has, the page comes back.
        webkit_web_view_stop_loading(view);
        if (event == WEBKIT_LOAD_COMMITTED)
            webkit_web_view_load_uri(view, window.page.c_str());
    }
}

void AppRuntime::on_web_process_ended(OpenWindow& window,
                                      WebKitWebProcessTerminationReason reason) {
    // Terminations the program requested, and any after run has ended, need no recovery.
    if (ended_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    const char* why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    // A second termination while still reloading gives up rather than reloading again.
    if (window.restoring) {
        return lose_interface(window, fmt::format("the interface's web process {} again", why));
    }
    fmt::print(stderr, "The interface's web process {}; loading the interface again\n", why);
    window.restoring = true;
    webkit_web_view_load_uri(window.control->view(), window.page.c_str());
}

// Only the first reason is kept; destroying the window leads through window_closed to
// gtk_main_quit once none is left, and run then returns the failure.
void AppRuntime::lose_interface(OpenWindow& window, std::string reason) {
    if (!lost_.empty())
        return;
    lost_ = std::move(reason);
    gtk_widget_destroy(GTK_WIDGET(window.control->window()));
}

void AppRuntime::window_closed() {
    // Each destroyed window decrements once, and gtk_main_quit runs when the count reaches zero.
    if (--open_windows_ == 0)
        gtk_main_quit();
}

void AppRuntime::connect_drops(OpenWindow& window) {
    GtkWidget* view = GTK_WIDGET(window.control->view());
    // Connected before WebKit's own handlers, which give the page no paths and navigate to
    // a file dropped outside a drop target.
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                    guint time, gpointer data) -> gboolean {
                         auto* w = static_cast<OpenWindow*>(data);
                         std::vector<PageEvent> events;
                         // When the tracker asks for paths during the hover, the URI list is
                         // requested and arrives through drag-data-received.
                         if (w->drops.motion(x, y, events) == DropTracker::Next::RequestPaths) {
                             gtk_drag_get_data(widget, drag, uri_list_target(), time);
                         }
                         // Every motion is accepted as a copy, so the drop stays possible anywhere
                         // over the view.
                         gdk_drag_status(drag, GDK_ACTION_COPY, time);
                         w->runtime->deliver(*w, events);
                         return TRUE;
                     }),
                     &window);
    g_signal_connect(view, "drag-leave",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
                         auto* w = static_cast<OpenWindow*>(data);
                         w->drops.leave();
                         // GTK emits drag-leave right before drag-drop too, so leave_settled is
                         // deferred to an idle callback, letting the drop handler run first.
                         g_idle_add(
                             +[](gpointer d) -> gboolean {
                                 auto* settled = static_cast<OpenWindow*>(d);
                                 std::vector<PageEvent> events;
                                 settled->drops.leave_settled(events);
                                 settled->runtime->deliver(*settled, events);
                                 return G_SOURCE_REMOVE;
                             },
                             w);
                         // Stopping the emission keeps WebKit's own drag-leave handler from
                         // running.
                         g_signal_stop_emission_by_name(widget, "drag-leave");
                     }),
                     &window);
    g_signal_connect(view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                    guint time, gpointer data) -> gboolean {
                         auto* w = static_cast<OpenWindow*>(data);
                         w->drops.drop(x, y);
                         // The drop fetches the URI list; the drag is finished in
                         // drag-data-received once the paths arrive.
                         gtk_drag_get_data(widget, drag, uri_list_target(), time);
                         return TRUE;
                     }),
                     &window);
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
                         auto* w = static_cast<OpenWindow*>(data);
                         const bool dropping = w->drops.dropping();
                         std::vector<PageEvent> events;
                         // Paths that cannot be represented for the page are split off and, only
                         // on a drop, reported as one extra event listing their names.
                         HandedPaths handed = split_unrepresentable(dropped_paths(selection));
                         w->drops.paths_received(std::move(handed.paths), events);
                         if (dropping && !handed.unreadable_names.empty()) {
                             events.push_back({unreadable_paths_event,
                                               unreadable_paths_payload(handed.unreadable_names)});
                         }
                         // Only a drop is finished, as a success without deleting the source; data
                         // fetched while hovering leaves the drag open.
                         if (dropping)
                             gtk_drag_finish(drag, TRUE, FALSE, time);
                         w->runtime->deliver(*w, events);
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                     }),
                     &window);
}

void AppRuntime::deliver(OpenWindow&, const std::vector<PageEvent>& events) {
    for (const PageEvent& event : events)
        (void)emit(event.name, event.payload_json);
}

Status AppRuntime::emit(std::string_view event, std::string_view payload_json) {
    if (ended_)
        return fail("the application has ended");
    // The payload becomes part of a script, so it must be one JSON value and nothing else.
    if (!json::parse(payload_json))
        return fail("event payload is not JSON");
    // Example: event "ready" with payload {"n":1} runs
    // window.__VELLOMA__&&window.__VELLOMA__.__dispatch("ready",{"n":1}); which does nothing on a
    // page without the bridge.
    std::string script = fmt::format("window.__VELLOMA__&&window.__VELLOMA__.__dispatch({},{});",
                                     json::quote(event), payload_json);
    // The script runs later on the main loop, in posting order, in each window not yet closed.
    loop_.post([this, script = std::move(script)] {
        for (const auto& window : windows_) {
            if (!window->closed)
                run_script(*window, script);
        }
    });
    return {};
}

// WebKit hands the message over in a script context of its own, which it lets go 10 s after
// its last use and then replaces. An answer made later in that context is serialised by WebKit
// in the newer one, whose string table is then left holding a string freed with the old
// context; releasing the newer context read that freed memory and crashed the program. So
// nothing of WebKit's script contexts is kept past this handler: the answer goes back as a
// script in the page, in order with the events, and the reply only says the call was taken.
void AppRuntime::on_message(OpenWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    char* text = jsc_value_to_json(value, 0);
    auto message = json::parse(text != nullptr ? text : "");
    g_free(text);
    const json::Value* token = message ? message->find("token") : nullptr;
    const json::Value* id = message ? message->find("id") : nullptr;
    const json::Value* cmd = message ? message->find("cmd") : nullptr;
    // Anything but an object with a string token equal to this run's, a string id of at most 64
    // bytes and a string cmd gets an error reply.
    if (token == nullptr || token->kind != json::Kind::String || token->text != token_ ||
        id == nullptr || id->kind != json::Kind::String || id->text.size() > 64 || cmd == nullptr ||
        cmd->kind != json::Kind::String) {
        webkit_script_message_reply_return_error_message(reply, "invalid message");
        return;
    }
    // Shared by every copy of the responder so only the first call answers; later calls, from any
    // thread, return at once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Captures the asking window, its document count at the time of the call and the id already
    // quoted as a JSON string.
    Responder respond = [this, asker = &window, document = window.document,
                         call = json::quote(id->text), answered](Result<std::string> result) {
        if (answered->exchange(true))
            return;
        // The answer becomes part of a script, so a value that is not JSON is not sent as one.
        if (result && !result->empty() && !json::parse(*result))
            result = fail("the command's answer is not JSON");
        // Example: id "7" with result "true" gives
        // window.__VELLOMA__&&window.__VELLOMA__.__answer("7",{"ok":true,"value":true}); an empty
        // success is sent as null without parsing.
        std::string script = fmt::format("window.__VELLOMA__&&window.__VELLOMA__.__answer({},{});",
                                         call, answer_json(result));
        loop_.post([asker, document, script = std::move(script)] {
            // A page loaded since (or no page at all) did not ask.
            if (!asker->closed && asker->document == document)
                run_script(*asker, script);
        });
    };
    Invocation call{cmd->text, {}, respond};
    // Arguments that are missing or not an object become an empty object.
    if (const json::Value* args = message->find("args"); args && args->kind == json::Kind::Object) {
        call.args = *args;
    } else {
        call.args.kind = json::Kind::Object;
    }
    const char* uri = webkit_web_view_get_uri(window.control->view());
    // The router is told whether the call came from a local page, judged by the view's URI at the
    // time of routing.
    router_->route(std::move(call), uri != nullptr && is_local_page(uri));
}

void AppRuntime::run_script(OpenWindow& window, const std::string& script) {
    // No cancellable and no callback, so the script's result and errors are not observed.
    webkit_web_view_evaluate_javascript(window.control->view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void AppRuntime::on_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Responses are always allowed; only navigation and new-window actions are judged.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    // A navigation counts as a link click only when it is a clicked link with a user gesture;
    // new-window actions are flagged separately.
    const Navigation navigation{target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                webkit_navigation_action_get_navigation_type(action) ==
                                        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                                    webkit_navigation_action_is_user_gesture(action) != FALSE};
    switch (navigation_verdict(navigation)) {
        case NavigationVerdict::Load:
            webkit_policy_decision_use(decision);
            return;
        case NavigationVerdict::OpenInBrowser:
            webkit_policy_decision_ignore(decision);
            // The browser opens only URLs within the configured opener scopes; any other one is
            // just dropped.
            if (url_in_scope(context_.scopes.opener_urls, target))
                (void)opener_.open_url(target);
            return;
        case NavigationVerdict::Refuse:
            webkit_policy_decision_ignore(decision);
            return;
    }
}

void AppRuntime::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<ServedAsset> asset = fail("not found");
    // Assets are served only to requests whose URI is a local page; anything else gets not-found.
    if (uri != nullptr && is_local_page(uri))
        asset = serve_asset(context_.assets, path ? path : "");
    if (!asset) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes move to the heap and GBytes frees them with its last reference, so the stream can
    // outlive this call.
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(),
        +[](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The request holds what it needs of the response, so the local response, stream and bytes are
    // released.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// Returns the control of the first window with this label, or null; closed windows stay in
// windows_ and can still be found.
WindowControl* AppRuntime::window(std::string_view label) {
    for (const auto& open : windows_) {
        if (open->label == label)
            return open->control.get();
    }
    return nullptr;
}

// Labels in creation order, closed windows included.
std::vector<std::string> AppRuntime::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& open : windows_)
        labels.push_back(open->label);
    return labels;
}

}  // namespace velloma::desktop
