#include "app/run.h"

#include <fmt/format.h>

#include <mutex>

#include "app/build_context.h"
#include "app/embedded_assets.h"
#include "app/startup.h"
#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "commands/compression_state.h"
#include "desktop/plugins/analytics_plugin.h"
#include "desktop/plugins/store_plugin.h"
#include "desktop/plugins/system_plugins.h"

namespace velloma::app {

namespace {

// The command layer's view of the application: events go to the page through the shell.
// Jobs may outlive the window, so detaching waits for an emission in progress.
class ShellAppHandle : public AppHandle {
  public:
    void attach(desktop::AppServices* services) {
        std::lock_guard lock(mutex_);
        services_ = services;
    }
    Status emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mutex_);
        if (services_ == nullptr)
            return fail("the application is not running");
        return services_->emit(event, payload_json);
    }

  private:
    std::mutex mutex_;
    desktop::AppServices* services_ = nullptr;
};

}  // namespace

int run(desktop::RunOptions options) {
    auto handle = std::make_shared<ShellAppHandle>();
    auto compression = std::make_shared<CompressionState>();
    handle->manage(compression);

    desktop::Builder builder;
    builder.plugin(std::make_shared<desktop::OpenerPlugin>())
        .plugin(std::make_shared<desktop::DialogPlugin>())
        .plugin(std::make_shared<desktop::FsPlugin>())
        .plugin(std::make_shared<desktop::AnalyticsPlugin>(analytics_settings()))
        .plugin(std::make_shared<desktop::StorePlugin>())
        .setup(setup_main_window)
        .manage(compression)
        .invoke_handler([handle](desktop::Invocation& invocation) {
            CommandCall call{invocation.name, std::move(invocation.args), handle,
                             invocation.respond};
            return invoke_handler(call);
        });

    desktop::Context context = obtain_context(embedded_assets(), build_context);
    auto app = builder.build(std::move(context), options);
    if (!app)
        fatal(fmt::format("error while running application: {}", app.error()));
    handle->attach(&(*app)->services());
    (*app)->run();
    // Jobs still running must not reach the window that is going away.
    handle->attach(nullptr);
    compression->cancel_flag->raise();
    return 0;
}

}  // namespace velloma::app
