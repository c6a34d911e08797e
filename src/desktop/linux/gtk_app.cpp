/*
 * Builds and runs the GTK application. The Builder collects the program's plug-ins, setup hook and
 * command handler. build() initialises GTK, assembles the plug-in list and starts the runtime,
 * which the App then owns.
 */
#include <fmt/format.h>

#include "desktop/application.h"
#include "desktop/linux/gtk_runtime.h"
#include "desktop/plugins/core_plugins.h"
#include "desktop/plugins/window_plugin.h"

namespace velloma::desktop {

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.add(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context, RunOptions options) {
    if (!gtk_init_check(nullptr, nullptr))
        return fail("failed to initialise GTK: cannot open display");
#ifndef VELLOMA_AUTOMATION_BUILD
    // Outside automation builds, the automation option is forced off, whatever the caller asked
    // for.
    options.automation = false;
#endif
    // The framework's own plug-ins come first, then the program's in their order.
    PluginList plugins;
    plugins.add(std::make_shared<AppPlugin>());
    plugins.add(std::make_shared<EventPlugin>());
    plugins.add(std::make_shared<PathPlugin>());
    plugins.add(std::make_shared<WindowPlugin>());
    plugins.add(std::make_shared<WebviewPlugin>());
    // These are added after the framework's plug-ins, so a program plug-in with the same name
    // replaces the framework's one in its slot.
    for (const auto& plugin : plugins_.all())
        plugins.add(plugin);

    std::unique_ptr<App> app(new App());
    app->states_ = std::move(states_);
    app->runtime_ = std::make_unique<AppRuntime>(std::move(context), std::move(plugins),
                                                 std::move(setup_), std::move(handler_), options);
    // A runtime that fails to start is discarded along with the App, and its error text is passed
    // on.
    if (Status started = app->runtime_->start(); !started)
        return fail(started.error());
    return app;
}

App::~App() = default;

Status App::run() {
    return runtime_->run();
}

AppServices& App::services() {
    return *runtime_;
}

}  // namespace velloma::desktop
