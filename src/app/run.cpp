#include "app/run.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/build_context.h"
#include "app/embedded_assets.h"
#include "app/startup.h"
#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "commands/compression_state.h"
#include "desktop/plugins/analytics_plugin.h"
#include "desktop/plugins/disk_plugin.h"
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

// Compression jobs whose answer has not gone out yet. A job answers only after its own
// clean-up, so an exit that waits for none to be left leaves no half-written intermediate.
class RunningJobs : public std::enable_shared_from_this<RunningJobs> {
  public:
    desktop::Responder track(desktop::Responder respond) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        return
            [self = shared_from_this(), respond = std::move(respond)](Result<std::string> answer) {
                respond(std::move(answer));
                std::lock_guard lock(self->mutex_);
                if (--self->running_ == 0)
                    self->idle_.notify_all();
            };
    }
    // False when jobs were still running at the limit.
    bool wait_until_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

// How long the exit waits for cancelled jobs to remove what they wrote.
constexpr std::chrono::seconds exit_clean_up_limit{10};

}  // namespace

int run(desktop::RunOptions options) {
    auto handle = std::make_shared<ShellAppHandle>();
    auto compression = std::make_shared<CompressionState>();
    handle->manage(compression);
    auto jobs = std::make_shared<RunningJobs>();

    desktop::Builder builder;
    builder.plugin(std::make_shared<desktop::OpenerPlugin>())
        .plugin(std::make_shared<desktop::DialogPlugin>())
        .plugin(std::make_shared<desktop::FsPlugin>())
        .plugin(std::make_shared<desktop::AnalyticsPlugin>(analytics_settings()))
        .plugin(std::make_shared<desktop::StorePlugin>())
        .plugin(std::make_shared<desktop::DiskPlugin>())
        .setup(setup_main_window)
        .manage(compression)
        .invoke_handler([handle, jobs](desktop::Invocation& invocation) {
            desktop::Responder respond = invocation.name == "compress_pdf"
                                             ? jobs->track(invocation.respond)
                                             : invocation.respond;
            CommandCall call{invocation.name, std::move(invocation.args), handle,
                             std::move(respond)};
            return invoke_handler(call);
        });

    desktop::Context context = obtain_context(embedded_assets(), build_context);
    auto app = builder.build(std::move(context), options);
    if (!app)
        fatal(fmt::format("error while running application: {}", app.error()));
    handle->attach(&(*app)->services());
    const Status ran = (*app)->run();
    // Jobs still running must not reach the window that is going away; they are cancelled and
    // given a few seconds to remove their intermediates before the process ends.
    handle->attach(nullptr);
    compression->cancel_flag->raise();
    if (!jobs->wait_until_idle(exit_clean_up_limit))
        fmt::print(stderr, "Compression still running at exit\n");
    if (!ran) {
        fmt::print(stderr, "error while running application: {}\n", ran.error());
        return 101;
    }
    return 0;
}

}  // namespace velloma::app
