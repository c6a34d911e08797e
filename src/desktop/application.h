#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "desktop/asset_table.h"
#include "desktop/command_router.h"
#include "desktop/permission_list.h"
#include "desktop/plugin.h"
#include "desktop/shell.h"

namespace velloma::desktop {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page = "index.html";
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool centred = true;
    bool focus = true;
    bool file_drops = true;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Everything the application is built from; compiled in, never read at run time.
struct Context {
    std::string name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    WindowIcon icon;
    std::vector<std::string> bundle_icons;  // for installers, in their order
    PermissionList permissions;             // for the pages of the windows, local content only
    Scopes scopes;
    AssetTable assets;
};

// Options of one run that come from the command line.
struct RunOptions {
    bool automation = false;  // honoured only by builds made with automation
};

class App;

// What commands and the setup hook see of the running application.
class AppServices {
  public:
    virtual ~AppServices() = default;
    virtual WindowControl* window(std::string_view label) = 0;
    // Thread-safe: queued to the main loop, delivered to the page in order.
    virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

using SetupHook = std::function<Status(AppServices&)>;

// Assembles an application: plug-ins in order, a setup hook, managed state, one command
// handler; build() then creates the event loop and the web view environment.
class Builder {
  public:
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);

    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        states_[std::type_index(typeid(T))] = std::move(value);
        return *this;
    }

    // Fails with the cause when the event loop or the web view environment cannot be made.
    Result<std::unique_ptr<App>> build(Context context, RunOptions options);

  private:
    friend class App;
    PluginList plugins_;
    SetupHook setup_;
    CommandHandler handler_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class AppRuntime;

class App {
  public:
    ~App();
    // Creates the configured windows, runs the setup hook once and runs the event loop
    // until the last window closes; then tells the plug-ins that the application exits.
    // Fails when the interface was lost and could not be shown again.
    Status run();

    AppServices& services();

    template <typename T>
    std::shared_ptr<T> state() const {
        const auto found = states_.find(std::type_index(typeid(T)));
        return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

  private:
    friend class Builder;
    App() = default;
    std::unique_ptr<AppRuntime> runtime_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The injected page script with this run's token.
std::string bridge_script(std::string_view token);

}  // namespace velloma::desktop
