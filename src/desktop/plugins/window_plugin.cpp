/*
 * Registers the page's window and web-view commands. Each command turns the call's "label"
 * argument into a WindowControl from the shell and answers with JSON text or an error. on_window
 * wraps bodies that need only the window: it does the lookup, answers any lookup failure itself,
 * and otherwise passes on the body's Result. Commands with a further argument (monitor_from_point,
 * set_theme, start_resize_dragging) repeat that lookup themselves and then check the argument's
 * JSON kind before acting. Actions answer "null" on success; queries answer booleans, numbers,
 * objects or arrays built by the helpers below or json::Writer.
 */
#include "desktop/plugins/window_plugin.h"

#include <fmt/format.h>

#include "common/command_errors.h"
#include "common/json_writer.h"

namespace velloma::desktop {

namespace {

// The error text that window_of sends when the shell has no window under the given label.
constexpr std::string_view window_not_found = "window not found";

// Turns an action's Status into a command answer: a failure passes its error on unchanged, and
// success becomes the JSON text null.
Result<std::string> done(Status status) {
    if (!status)
        return fail(status.error());
    return std::string("null");
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

// The braces are doubled because fmt reads single braces as fields; Size{800, 600} gives
// {"width":800,"height":600}.
std::string size_json(Size size) {
    return fmt::format("{{\"width\":{},\"height\":{}}}", size.width, size.height);
}

std::string position_json(Position position) {
    return fmt::format("{{\"x\":{},\"y\":{}}}", position.x, position.y);
}

// Appends one complete object to the writer at its current place, so the same code serves a lone
// monitor and the members of an array. Size and position are inserted raw because they are already
// JSON text.
void write_monitor(json::Writer& out, const MonitorInfo& monitor) {
    out.begin_object().key("name").string(monitor.name);
    out.key("size")
        .raw(size_json(monitor.size))
        .key("position")
        .raw(position_json(monitor.position));
    out.key("scaleFactor").double_number(monitor.scale_factor).end_object();
}

// An absent monitor answers the JSON text null rather than an error.
std::string monitor_json(const std::optional<MonitorInfo>& monitor) {
    if (!monitor)
        return "null";
    json::Writer out;
    write_monitor(out, *monitor);
    return std::move(out).text();
}

// Only Dark gives "dark"; every other value answers "light".
std::string theme_json(Theme theme) {
    return theme == Theme::Dark ? "\"dark\"" : "\"light\"";
}

// How a refused variant is named: a text as it is, anything else by its JSON.
std::string variant_text(const json::Value& value) {
    return value.kind == json::Kind::String ? value.text : json::describe(value);
}

// Quoted in start_resize_dragging's refusal, so it has to list the same names that edge_named
// accepts.
constexpr std::string_view edge_names =
    "`North`, `South`, `East`, `West`, `NorthEast`, `NorthWest`, `SouthEast`, `SouthWest`";

// The match is exact and case-sensitive: "NorthEast" gives WindowEdge::NorthEast, while
// "northeast" or "North East" gives nothing.
std::optional<WindowEdge> edge_named(std::string_view name) {
    constexpr std::pair<std::string_view, WindowEdge> edges[] = {
        {"North", WindowEdge::North},         {"South", WindowEdge::South},
        {"East", WindowEdge::East},           {"West", WindowEdge::West},
        {"NorthEast", WindowEdge::NorthEast}, {"NorthWest", WindowEdge::NorthWest},
        {"SouthEast", WindowEdge::SouthEast}, {"SouthWest", WindowEdge::SouthWest},
    };
    for (const auto& [text, edge] : edges) {
        if (text == name)
            return edge;
    }
    return std::nullopt;
}

// A failing "label" argument passes its own error through. A label the shell does not know fails
// with window_not_found. The pointer comes from the shell and is used only within the call.
Result<WindowControl*> window_of(Shell& shell, const Invocation& call) {
    auto label = string_arg(call, "label");
    if (!label)
        return fail(label.error());
    WindowControl* window = shell.window(*label);
    if (window == nullptr)
        return fail(std::string(window_not_found));
    return window;
}

}  // namespace

// The body is moved into the handler and `this` is captured, so the shell is looked up anew on
// each call rather than at registration.
void WindowPlugin::on_window(std::string name, WindowBody body) {
    command(std::move(name), [this, body = std::move(body)](Invocation& call) {
        auto window = window_of(shell(), call);
        if (!window)
            return call.respond(fail(window.error()));
        // Whatever the body returns, JSON text or an error, goes to the caller unchanged.
        call.respond(body(**window));
    });
}

WindowPlugin::WindowPlugin() {
    on_window("minimize", [](WindowControl& w) { return done(w.minimize()); });
    on_window("maximize", [](WindowControl& w) { return done(w.maximize()); });
    on_window("unmaximize", [](WindowControl& w) { return done(w.unmaximize()); });
    // Reads the current state and calls the opposite action, so a maximized window is unmaximized;
    // either way the answer is null or the action's error.
    on_window("internal_toggle_maximize", [](WindowControl& w) {
        return done(w.is_maximized() ? w.unmaximize() : w.maximize());
    });
    on_window("close", [](WindowControl& w) { return done(w.close()); });
    on_window("start_dragging", [](WindowControl& w) { return done(w.start_dragging()); });
    on_window("is_maximized",
              [](WindowControl& w) -> Result<std::string> { return boolean(w.is_maximized()); });
    on_window("is_minimized",
              [](WindowControl& w) -> Result<std::string> { return boolean(w.is_minimized()); });
    on_window("is_fullscreen",
              [](WindowControl& w) -> Result<std::string> { return boolean(w.is_fullscreen()); });
    on_window("is_focused",
              [](WindowControl& w) -> Result<std::string> { return boolean(w.is_focused()); });
    on_window("is_decorated",
              [](WindowControl& w) -> Result<std::string> { return boolean(w.is_decorated()); });
    on_window("is_visible",
              [](WindowControl& w) -> Result<std::string> { return boolean(w.is_visible()); });
    on_window("is_resizable",
              [](WindowControl& w) -> Result<std::string> { return boolean(w.is_resizable()); });
    // The main window is configured maximizable, minimizable, closable and enabled.
    for (const char* query : {"is_maximizable", "is_minimizable", "is_closable", "is_enabled"}) {
        on_window(query, [](WindowControl&) -> Result<std::string> { return "true"; });
    }
    // Answered without asking the window.
    on_window("is_always_on_top", [](WindowControl&) -> Result<std::string> { return "false"; });
    // json::quote makes the title a JSON string literal, so a title containing quotes still yields
    // valid JSON.
    on_window("title",
              [](WindowControl& w) -> Result<std::string> { return json::quote(w.title()); });
    on_window("scale_factor", [](WindowControl& w) -> Result<std::string> {
        // fmt prints the shortest form that reads back as the same double, so a factor of 1.25
        // prints as 1.25 and 2.0 prints as 2; both are JSON numbers.
        return fmt::format("{}", w.scale_factor());
    });
    on_window("inner_size",
              [](WindowControl& w) -> Result<std::string> { return size_json(w.inner_size()); });
    on_window("outer_size",
              [](WindowControl& w) -> Result<std::string> { return size_json(w.outer_size()); });
    on_window("inner_position", [](WindowControl& w) -> Result<std::string> {
        return position_json(w.inner_position());
    });
    on_window("outer_position", [](WindowControl& w) -> Result<std::string> {
        return position_json(w.outer_position());
    });
    on_window("theme",
              [](WindowControl& w) -> Result<std::string> { return theme_json(w.theme()); });
    // An array of monitor objects; a window that reports no monitors answers [].
    on_window("available_monitors", [](WindowControl& w) -> Result<std::string> {
        json::Writer out;
        out.begin_array();
        for (const MonitorInfo& monitor : w.monitors())
            write_monitor(out, monitor);
        return std::move(out.end_array()).text();
    });
    on_window("current_monitor", [](WindowControl& w) -> Result<std::string> {
        return monitor_json(w.current_monitor());
    });
    on_window("primary_monitor", [](WindowControl& w) -> Result<std::string> {
        return monitor_json(w.primary_monitor());
    });
    on_window("cursor_position", [](WindowControl& w) -> Result<std::string> {
        return position_json(w.cursor_position());
    });
    // Both coordinates must be JSON numbers. The refusal describes x's value when x is not a
    // number, and otherwise y's value.
    command("monitor_from_point", [this](Invocation& call) {
        auto window = window_of(shell(), call);
        if (!window)
            return call.respond(fail(window.error()));
        const json::Value& x = value_arg(call, "x");
        const json::Value& y = value_arg(call, "y");
        if (!x.is_number() || !y.is_number()) {
            return call.respond(fail(invalid_args_text(
                "x", "monitor_from_point", json::invalid_type(x.is_number() ? y : x, "f64"))));
        }
        // The cast truncates toward zero, so x 10.7 and y -3.9 ask for the monitor at (10, -3). A
        // point on no monitor answers null.
        call.respond(monitor_json((*window)->monitor_at(Position{
            static_cast<std::int64_t>(x.number()), static_cast<std::int64_t>(y.number())})));
    });
    // Only the exact strings "light" and "dark" choose a theme. A JSON null leaves the optional
    // empty, which the window reads as following the system. Any other value, including "Dark" or
    // a number, is refused before the window is touched.
    command("set_theme", [this](Invocation& call) {
        auto window = window_of(shell(), call);
        if (!window)
            return call.respond(fail(window.error()));
        const json::Value& value = value_arg(call, "value");
        std::optional<Theme> theme;
        if (value.kind == json::Kind::String && value.text == "light") {
            theme = Theme::Light;
        } else if (value.kind == json::Kind::String && value.text == "dark") {
            theme = Theme::Dark;
        } else if (value.kind != json::Kind::Null) {
            return call.respond(fail(
                invalid_args_text("value", "set_theme",
                                  json::unknown_variant(variant_text(value), "`light`, `dark`"))));
        }
        call.respond(done((*window)->set_theme(theme)));
    });
    // The value must be a string naming one of the eight edges. Null, numbers and unknown names
    // are all refused with the list of accepted names, and the window is not called.
    command("start_resize_dragging", [this](Invocation& call) {
        auto window = window_of(shell(), call);
        if (!window)
            return call.respond(fail(window.error()));
        const json::Value& value = value_arg(call, "value");
        const std::optional<WindowEdge> edge =
            value.kind == json::Kind::String ? edge_named(value.text) : std::nullopt;
        if (!edge) {
            return call.respond(
                fail(invalid_args_text("value", "start_resize_dragging",
                                       json::unknown_variant(variant_text(value), edge_names))));
        }
        call.respond(done((*window)->start_resize_dragging(*edge)));
    });
    // Needs no label: answers the labels in the order the shell lists them, e.g. ["main"].
    command("get_all_windows", [this](Invocation& call) {
        json::Writer out;
        out.begin_array();
        for (const std::string& label : shell().window_labels())
            out.string(label);
        call.respond(std::move(out.end_array()).text());
    });
}

// The web-view commands map each view onto the window of the same label.
WebviewPlugin::WebviewPlugin() {
    command("get_all_webviews", [this](Invocation& call) {
        json::Writer out;
        out.begin_array();
        for (const std::string& label : shell().window_labels()) {
            // A window labelled "main" gives {"label":"main","windowLabel":"main"}.
            out.begin_object().key("label").string(label).key("windowLabel").string(label);
            out.end_object();
        }
        call.respond(std::move(out.end_array()).text());
    });
    command("webview_size", [this](Invocation& call) {
        auto window = window_of(shell(), call);
        if (!window)
            return call.respond(fail(window.error()));
        // The view's size is answered as its window's inner size.
        call.respond(size_json((*window)->inner_size()));
    });
    command("webview_position", [this](Invocation& call) {
        auto window = window_of(shell(), call);
        if (!window)
            return call.respond(fail(window.error()));
        call.respond(position_json(Position{}));  // the view fills its window
    });
}

}  // namespace velloma::desktop
