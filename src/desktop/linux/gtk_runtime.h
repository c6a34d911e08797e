#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/application.h"
#include "desktop/command_router.h"
#include "desktop/drop_events.h"
#include "desktop/linux/gio_opener.h"
#include "desktop/linux/gtk_dialogs.h"
#include "desktop/linux/gtk_main_loop.h"
#include "desktop/linux/gtk_window_control.h"
#include "desktop/linux/soup_https.h"

namespace velloma::desktop {

// The running application over GTK 3 and WebKitGTK: the web context with the "app" scheme,
// the windows and their views, the page bridge, drops and the navigation guard.
class AppRuntime : public Shell, public AppServices {
  public:
    AppRuntime(Context context, PluginList plugins, SetupHook setup, CommandHandler handler,
               RunOptions options);
    ~AppRuntime() override;

    // Web context, data folder and plug-ins; GTK must be initialised.
    Status start();
    Status run();

    // Shell and AppServices.
    WindowControl* window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    Dialogs& dialogs() override { return dialogs_; }
    SystemOpener& opener() override { return opener_; }
    MainLoop& loop() override { return loop_; }
    HttpsClient& https() override { return https_; }
    Status emit(std::string_view event, std::string_view payload_json) override;
    const AppIdentity& identity() const override { return identity_; }
    const Scopes& scopes() const override { return context_.scopes; }

    struct OpenWindow {
        AppRuntime* runtime;
        std::string label;
        std::unique_ptr<GtkWindowControl> control;
        WebKitUserContentManager* content;
        DropTracker drops;
        std::string page;               // the interface's address
        bool interface_loaded = false;  // the interface finished loading at least once
        bool restoring = false;         // reloaded after its web process ended
        bool closed = false;            // its window is gone, and the view with it
        std::uint64_t document = 0;     // counts the documents shown, each with its own bridge
    };

    void serve(WebKitURISchemeRequest* request);
    void on_message(OpenWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void window_closed();
    void on_load_changed(OpenWindow& window, WebKitLoadEvent event);
    void on_web_process_ended(OpenWindow& window, WebKitWebProcessTerminationReason reason);
    // The interface cannot be shown again: the program ends with this reason.
    void lose_interface(OpenWindow& window, std::string reason);
    WebKitWebView* main_view() const;

  private:
    void create_window(const WindowConfig& config);
    void connect_drops(OpenWindow& window);
    void deliver(OpenWindow& window, const std::vector<PageEvent>& events);
    static void run_script(OpenWindow& window, const std::string& script);

    Context context_;
    PluginList plugins_;
    SetupHook setup_;
    RunOptions options_;
    std::unique_ptr<CommandRouter> router_;
    AppIdentity identity_;
    GtkMainLoop loop_;
    GtkDialogs dialogs_;
    GioOpener opener_;
    SoupHttps https_;
    std::string token_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<OpenWindow>> windows_;
    int open_windows_ = 0;
    std::atomic<bool> ended_{false};
    std::string lost_;
};

}  // namespace velloma::desktop
