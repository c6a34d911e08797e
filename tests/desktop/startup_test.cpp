/*
 * Tests the desktop program's start and its main window. It checks the context build_context
 * produces, and the fatal exits taken when the context, the startup thread or the display cannot
 * be had. It checks the setup hook that removes the window frame and focuses the window, and the
 * window plugin's decoding and answering of commands addressed by window label. ScriptedWindow
 * records each state-changing call by name and answers queries with fixed values, and Services
 * hands it out under the label main. The tests compare the recorded calls and the JSON answers
 * with expected lists.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/build_context.h"
#include "app/startup.h"
#include "desktop/plugins/window_plugin.h"
#include "fake_shell.h"

namespace velloma::app {
namespace {

// obtain_context takes the asset table and a builder callback. The last check requires that the
// context's entries point at the caller's static array itself, not at a copy.
TEST(Startup, TheContextCarriesTheMainWindowAndTheAssets) {
    static constexpr desktop::AssetEntry entries[] = {{"/index.html", "x", 1}};
    static constexpr std::uint16_t slots[] = {0};
    static constexpr std::uint32_t displacements[] = {0};
    const desktop::AssetTable assets(entries, slots, displacements, 3);
    const desktop::Context context =
        obtain_context(assets, [](desktop::AssetTable a) { return build_context(a); });
    EXPECT_EQ(context.name, "Velloma");
    EXPECT_EQ(context.version, "1.3.0");
    ASSERT_EQ(context.windows.size(), 1u);
    const desktop::WindowConfig& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Velloma");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(900, 710));
    EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(782, 500));
    EXPECT_TRUE(main.decorations && main.resizable && main.file_drops && main.centred);
    EXPECT_EQ(context.icon.rgba.size(), 1024u);
    ASSERT_EQ(context.bundle_icons.size(), 5u);
    EXPECT_EQ(context.bundle_icons.front(), "icons/32x32.png");
    EXPECT_EQ(context.bundle_icons.back(), "icons/icon-win.ico");
    // Each bundle icon is a path relative to VELLOMA_SOURCE_DIR and must exist there, so a renamed
    // or removed icon file fails here.
    for (const std::string& icon : context.bundle_icons) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VELLOMA_SOURCE_DIR) / icon))
            << icon;
    }
    EXPECT_EQ(context.assets.entries().data(), entries);
    // The same 124 commands pinned in the permissions test, so the context carries the main
    // window's grant.
    EXPECT_EQ(context.permissions.command_count(), 124u);
}

// EXPECT_EXIT runs the statement in a child process. A builder that fails makes obtain_context
// print one fixed line, without the builder's own error text, and exit with code 101; the anchored
// regex rejects any further output.
TEST(StartupDeathTest, AContextThatFailsToBuildEndsWithOneLineAndCode101) {
    EXPECT_EXIT(obtain_context({},
                               [](desktop::AssetTable) -> Result<desktop::Context> {
                                   return fail("invalid window label `ma in`");
                               }),
                ::testing::ExitedWithCode(101),
                "^The generated application context failed during its creation\n$");
}

// The third argument of obtain_context is the stack size of the thread that builds the context. An
// impossible size makes thread creation fail, and the message still names 8MiB, followed by the
// system's reason.
TEST(StartupDeathTest, AStartupThreadThatCannotBeMadeEndsWithCode101) {
    // No machine can reserve a stack of 2^46 bytes.
    EXPECT_EXIT(obtain_context({}, build_context, std::size_t{1} << 46),
                ::testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack: [^\n]+\n$");
}

// Both display variables are removed inside the child only, so GTK cannot open a display and build
// returns an error. The message passed to fatal appears unchanged with exit code 101, and
// std::exit(0) turns an unexpected success into a wrong exit code.
TEST(StartupDeathTest, ABuildWithoutADisplayEndsWithTheCauseAndCode101) {
    EXPECT_EXIT(
        {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            auto app =
                desktop::Builder().build(obtain_context({}, build_context), desktop::RunOptions{});
            if (!app)
                fatal("error while running application: " + app.error());
            std::exit(0);
        },
        ::testing::ExitedWithCode(101),
        "^error while running application: failed to initialise GTK: cannot open display\n$");
}

// A WindowControl that logs each action as text in calls and answers each query with a fixed
// value. fail_decorations makes set_decorations report failure after logging it, and maximized is
// what is_maximized returns.
class ScriptedWindow : public desktop::WindowControl {
  public:
    Status minimize() override { return log("minimize"); }
    Status maximize() override { return log("maximize"); }
    Status unmaximize() override { return log("unmaximize"); }
    Status close() override { return log("close"); }
    Status start_dragging() override { return log("start_dragging"); }
    Status start_resize_dragging(desktop::WindowEdge edge) override {
        // Only SouthEast is told apart; every other edge logs the same text.
        return log(edge == desktop::WindowEdge::SouthEast ? "resize south-east" : "resize other");
    }
    Status set_decorations(bool on) override {
        log(on ? "decorations on" : "decorations off");
        return fail_decorations ? fail("no window manager") : Status{};
    }
    Status focus() override { return log("focus"); }
    Status set_theme(std::optional<desktop::Theme> theme) override {
        // An empty optional means follow the system theme.
        return log(!theme                           ? "theme system"
                   : *theme == desktop::Theme::Dark ? "theme dark"
                                                    : "theme light");
    }
    desktop::Theme theme() const override { return desktop::Theme::Light; }
    bool is_maximized() const override { return maximized; }
    bool is_minimized() const override { return false; }
    bool is_fullscreen() const override { return false; }
    bool is_focused() const override { return true; }
    bool is_decorated() const override { return false; }
    bool is_visible() const override { return true; }
    bool is_resizable() const override { return true; }
    std::string title() const override { return "Velloma"; }
    double scale_factor() const override { return 1; }
    desktop::Size inner_size() const override { return {900, 710}; }
    desktop::Size outer_size() const override { return {900, 710}; }
    desktop::Position inner_position() const override { return {}; }
    desktop::Position outer_position() const override { return {}; }
    std::vector<desktop::MonitorInfo> monitors() const override { return {screen}; }
    std::optional<desktop::MonitorInfo> current_monitor() const override { return screen; }
    std::optional<desktop::MonitorInfo> primary_monitor() const override { return screen; }
    // Only points inside the single 1280 x 900 screen at the origin find a monitor, so the plugin
    // test's point at x 2000 gets none.
    std::optional<desktop::MonitorInfo> monitor_at(desktop::Position p) const override {
        if (p.x < 0 || p.y < 0 || p.x >= 1280 || p.y >= 900)
            return std::nullopt;
        return screen;
    }
    desktop::Position cursor_position() const override { return {5, 6}; }
    desktop::MonitorInfo screen{"screen", {1280, 900}, {0, 0}, 1};

    // Returns a successful Status so each action override can return it directly.
    Status log(std::string what) {
        calls.push_back(std::move(what));
        return {};
    }
    std::vector<std::string> calls;
    bool fail_decorations = false;
    bool maximized = false;
};

// AppServices that resolves only the label main, to whatever main points at, and accepts every
// emitted event without doing anything.
class Services : public desktop::AppServices {
  public:
    desktop::WindowControl* window(std::string_view label) override {
        return label == "main" ? main : nullptr;
    }
    Status emit(std::string_view, std::string_view) override { return {}; }
    desktop::WindowControl* main = nullptr;
};

TEST(SetupHook, TakesTheFrameOffThenFocusesAndNeverFails) {
    ScriptedWindow window;
    window.fail_decorations = true;  // a failed first step does not skip the second
    Services services;
    services.main = &window;
    // The hook succeeds even though removing the decorations failed, and the recorded order shows
    // focus is still called afterwards.
    EXPECT_TRUE(setup_main_window(services));
    EXPECT_EQ(window.calls, (std::vector<std::string>{"decorations off", "focus"}));

    // With no main window, window() gives nullptr and the hook still succeeds.
    Services without_window;
    EXPECT_TRUE(setup_main_window(without_window));
}

// Each name's command part goes straight to the plugin, which must claim it; every answer is JSON
// text.
TEST(WindowPlugin, WindowCallsFindTheirWindowByLabel) {
    ScriptedWindow window;
    testing::FakeShell shell;
    shell.main_window = &window;
    desktop::WindowPlugin plugin;
    plugin.initialise(shell);
    const auto call = [&](desktop::Invocation& c) {
        ASSERT_TRUE(plugin.invoke(desktop::command_part(c.name), c)) << c.name;
    };
    // The answers, in order: is_maximized gives false and the four actions give null. inner_size
    // gives width and height, the point at x 2000 lies off the screen and gives null, and the
    // primary monitor uses camelCase scaleFactor written as 1.0.
    const std::pair<std::string, std::string> answered[] = {
        {"plugin:window|is_maximized", R"({"label":"main"})"},
        {"plugin:window|internal_toggle_maximize", R"({"label":"main"})"},
        {"plugin:window|set_theme", R"({"label":"main","value":"dark"})"},
        {"plugin:window|set_theme", R"({"label":"main","value":null})"},
        {"plugin:window|start_resize_dragging", R"({"label":"main","value":"SouthEast"})"},
        {"plugin:window|inner_size", R"({"label":"main"})"},
        {"plugin:window|monitor_from_point", R"({"label":"main","x":2000,"y":10})"},
        {"plugin:window|primary_monitor", R"({"label":"main"})"},
    };
    std::vector<std::string> answers;
    for (const auto& [name, args] : answered) {
        auto answer = testing::call_now(call, name, args);
        ASSERT_TRUE(answer) << name << ": " << answer.error();
        answers.push_back(*answer);
    }
    EXPECT_EQ(
        answers,
        (std::vector<std::string>{
            "false", "null", "null", "null", "null", R"({"width":900,"height":710})", "null",
            R"({"name":"screen","size":{"width":1280,"height":900},"position":{"x":0,"y":0},"scaleFactor":1.0})"}));
    // internal_toggle_maximize called maximize because is_maximized was false; the set_theme
    // values dark and null became the dark and system themes.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"maximize", "theme dark", "theme system",
                                                      "resize south-east"}));
    EXPECT_EQ(testing::call_now(call, "plugin:window|minimize", R"({"label":"other"})"),
              fail("window not found"));
    // Enum arguments are decoded by name: set_theme takes lowercase light and dark, while
    // start_resize_dragging takes the eight capitalised edge names, and each error lists what it
    // expected.
    EXPECT_EQ(
        testing::call_now(call, "plugin:window|set_theme", R"({"label":"main","value":"blue"})"),
        fail("invalid args `value` for command `set_theme`: unknown variant `blue`, expected "
             "`light`, `dark`"));
    EXPECT_EQ(testing::call_now(call, "plugin:window|start_resize_dragging",
                                R"({"label":"main","value":"Middle"})"),
              fail("invalid args `value` for command `start_resize_dragging`: unknown variant "
                   "`Middle`, expected `North`, `South`, `East`, `West`, `NorthEast`, "
                   "`NorthWest`, `SouthEast`, `SouthWest`"));
}

}  // namespace
}  // namespace velloma::app
