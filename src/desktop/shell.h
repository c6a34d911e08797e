#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/permission_list.h"

namespace velloma::desktop {

enum class Theme { Light, Dark };

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
struct Position {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct MonitorInfo {
    std::string name;
    Size size;
    Position position;
    double scale_factor = 1;
};

enum class WindowEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// A window of the application, found by its label. Every call happens on the main thread.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual Status minimize() = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    virtual Status close() = 0;
    virtual Status start_dragging() = 0;
    // Starts the window manager's resize by that edge or corner for the press being held;
    // fails while the window has its frame or is maximised, tiled or full screen.
    virtual Status start_resize_dragging(WindowEdge edge) = 0;
    virtual Status set_decorations(bool decorated) = 0;
    virtual Status focus() = 0;
    // No theme follows the system.
    virtual Status set_theme(std::optional<Theme> theme) = 0;
    virtual Theme theme() const = 0;

    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_decorated() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_resizable() const = 0;
    virtual std::string title() const = 0;
    virtual double scale_factor() const = 0;
    virtual Size inner_size() const = 0;
    virtual Size outer_size() const = 0;
    virtual Position inner_position() const = 0;
    virtual Position outer_position() const = 0;

    // The screens, as this window's display knows them; physical pixels.
    virtual std::vector<MonitorInfo> monitors() const = 0;
    virtual std::optional<MonitorInfo> current_monitor() const = 0;
    virtual std::optional<MonitorInfo> primary_monitor() const = 0;
    virtual std::optional<MonitorInfo> monitor_at(Position point) const = 0;
    virtual Position cursor_position() const = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::string default_path;
    std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
    std::string title;
    std::string default_path;
    std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

// Native dialogs. They never block the main loop: the answer comes through the callback.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Empty when cancelled.
    virtual void open(OpenDialogOptions options,
                      std::function<void(std::vector<std::string>)> done) = 0;
    virtual void save(SaveDialogOptions options,
                      std::function<void(std::optional<std::string>)> done) = 0;
    virtual void message(std::string text, std::string title, MessageKind kind,
                         std::function<void()> done) = 0;
};

// Hands addresses and paths to the desktop's default handlers, never through a shell.
class SystemOpener {
  public:
    virtual ~SystemOpener() = default;
    virtual Status open_url(std::string_view url) = 0;
    virtual Status open_path(std::string_view path) = 0;
    virtual Status reveal_item_in_dir(std::string_view path) = 0;
};

// The main loop, reachable from any thread.
class MainLoop {
  public:
    virtual ~MainLoop() = default;
    virtual void post(std::function<void()> task) = 0;
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// A JSON POST over HTTPS; done receives the outcome on the main loop.
class HttpsClient {
  public:
    virtual ~HttpsClient() = default;
    virtual void post_json(std::string url, std::string body, std::function<void(Status)> done) = 0;
    // For the way out, when the main loop no longer runs.
    virtual Status post_json_now(std::string_view url, std::string_view body) = 0;
};

struct AppIdentity {
    std::string name;
    std::string version;
    std::string identifier;
    std::string data_folder;  // $XDG_DATA_HOME/<identifier>
};

// What the framework offers its plug-ins.
class Shell {
  public:
    virtual ~Shell() = default;
    virtual WindowControl* window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Dialogs& dialogs() = 0;
    virtual SystemOpener& opener() = 0;
    virtual MainLoop& loop() = 0;
    virtual HttpsClient& https() = 0;
    virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
    virtual const AppIdentity& identity() const = 0;
    virtual const Scopes& scopes() const = 0;
};

}  // namespace velloma::desktop
