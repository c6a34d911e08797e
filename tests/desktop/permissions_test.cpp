/*
 * Tests the desktop shell's access rules from several sides. It checks which plugin commands the
 * main window's permission list grants, and whether that depends on the calling page being the
 * application's own. It checks which addresses and paths the opener and file-system scopes admit,
 * and how glob patterns treat single and double stars. It checks how the command router sends a
 * call to a plugin, to the program's own handler or to a refusal, and how plugins reject a path
 * holding a NUL. It also checks which navigations the guard loads, refuses or hands to the
 * browser; the plugin cases run against the fake shell.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/main_window_permissions.h"
#include "desktop/command_router.h"
#include "desktop/navigation_guard.h"
#include "desktop/plugins/store_plugin.h"
#include "desktop/plugins/system_plugins.h"
#include "fake_shell.h"

namespace velloma::desktop {
namespace {

// Pins the size of the main window's grant, so any added or dropped command fails this test, not
// only the ones listed below; the allowed and refused tables then check single entries.
TEST(Permissions, TheMainWindowGrantsExactlyItsListedCommands) {
    const PermissionList list = app::main_window_permissions();
    EXPECT_EQ(list.command_count(), 124u);
    // The two named scopes must come in this order; a scope name is not a command, which the
    // refused table checks by asking for scope-app-index as an fs command.
    EXPECT_EQ(list.named_scopes(),
              (std::vector<std::string>{"scope-app-index", "scope-app-recursive"}));

    // What the interface calls.
    const std::pair<std::string_view, std::string_view> allowed[] = {
        {"window", "minimize"},
        {"window", "maximize"},
        {"window", "unmaximize"},
        {"window", "internal_toggle_maximize"},
        {"window", "close"},
        {"window", "start_dragging"},
        {"window", "start_resize_dragging"},
        {"window", "is_maximized"},
        {"window", "set_theme"},
        {"app", "version"},
        {"app", "name"},
        {"app", "identifier"},
        {"dialog", "open"},
        {"dialog", "save"},
        {"dialog", "message"},
        {"opener", "open_url"},
        {"opener", "open_path"},
        {"opener", "reveal_item_in_dir"},
        {"store", "load"},
        {"store", "get"},
        {"store", "set"},
        {"store", "delete"},
        {"analytics", "track_event"},
        {"fs", "read_text_file"},
        {"disk", "exists"},
    };
    // The third argument of check says whether the calling page is the application's own; each
    // pair must be granted when it is true and refused when it is false.
    for (const auto& [plugin, command] : allowed) {
        EXPECT_TRUE(list.check(plugin, command, true)) << plugin << "|" << command;
        // A page the application does not serve itself gets none of them.
        EXPECT_FALSE(list.check(plugin, command, false)) << plugin << "|" << command;
    }

    // Near misses of granted commands. toggle_maximize is refused although
    // internal_toggle_maximize is granted. An empty command under the granted store plugin and an
    // unknown plugin with the granted name version are refused too, so matching is on the exact
    // pair.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"window", "set_decorations"},
        {"window", "set_focus"},
        {"window", "set_title"},
        {"window", "set_size"},
        {"window", "toggle_maximize"},
        {"window", "create"},
        {"webview", "create_webview"},
        {"dialog", "confirm"},
        {"dialog", "ask"},
        {"fs", "write_file"},
        {"fs", "remove"},
        {"fs", "rename"},
        {"fs", "watch"},
        {"fs", "stat"},
        {"fs", "scope-app-index"},
        {"store", ""},
        {"nosuch", "version"},
    };
    for (const auto& [plugin, command] : refused) {
        Status checked = list.check(plugin, command, true);
        // ASSERT stops at a wrongly granted pair, so error() below is only read from a failed
        // Status.
        ASSERT_FALSE(checked) << plugin << "|" << command;
        // The refusal text embeds the plugin and command as given: plugin fs with command watch
        // gives "Command plugin:fs|watch not allowed by ACL".
        EXPECT_EQ(checked.error(),
                  fmt::format("Command plugin:{}|{} not allowed by ACL", plugin, command));
    }
}

TEST(Permissions, OpenerScopesAllowWebAddressesAndEveryPath) {
    const Scopes scopes = app::main_window_scopes();
    const std::pair<std::string_view, bool> urls[] = {
        {"https://velloma.example/?utm_source=velloma", true},
        {"http://example.org/a/b", true},
        {"mailto:help@example.org", true},
        {"tel:+441234", true},
        {"/home/user/folder", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"app://localhost/index.html", false},
        {"ftp://example.org", false},
    };
    for (const auto& [url, ok] : urls)
        EXPECT_EQ(url_in_scope(scopes.opener_urls, url), ok) << url;

    for (std::string_view path :
         {"/home/user/out.pdf", "/a", "relative/out.pdf", "C:/Users/x.pdf"}) {
        // The empty braces are the deny list: opener paths have none, so the allow patterns alone
        // decide, and relative and drive-letter paths pass as well.
        EXPECT_TRUE(path_in_scope(scopes.opener_paths, {}, path)) << path;
    }
    // The file-system plug-in's scope is empty: it reaches no path at all.
    for (std::string_view path : {"/home/user/out.pdf", "relative", ""}) {
        EXPECT_FALSE(path_in_scope(scopes.fs_allow, scopes.fs_deny, path)) << path;
    }
}

TEST(Permissions, GlobPatternsKeepSingleStarsInsideOneFolder) {
    EXPECT_TRUE(glob_matches("/data/*.json", "/data/a.json", false));
    EXPECT_FALSE(glob_matches("/data/*.json", "/data/sub/a.json", false));
    EXPECT_TRUE(glob_matches("/data/**", "/data/sub/a.json", false));
    EXPECT_TRUE(glob_matches("**/*", "a/b", false));
    EXPECT_FALSE(glob_matches("*:/**", "/no/drive", false));
    EXPECT_TRUE(path_in_scope({"/data/**"}, {"/data/secret/**"}, "/data/a"));
    EXPECT_FALSE(path_in_scope({"/data/**"}, {"/data/secret/**"}, "/data/secret/key"));
}

// A plugin with a chosen name and a single version command that answers the JSON text "1.3.0"; the
// routing and replacement tests use it so they can be observed without a real plugin.
class NamedPlugin : public TablePlugin {
  public:
    explicit NamedPlugin(std::string name) : name_(std::move(name)) {
        // command registers a handler under a name in the table plugin; respond takes text that is
        // already JSON, hence the inner quotes.
        command("version", [](Invocation& call) { call.respond(std::string("\"1.3.0\"")); });
    }
    std::string_view name() const override { return name_; }

  private:
    std::string name_;
};

// Walks one router through each outcome: a granted plugin command, the program's own command, an
// unknown bare name, ACL refusals, granted names with nothing behind them, and malformed plugin:
// names.
TEST(CommandRouting, CallsReachPluginsOrTheProgramOrAreRefused) {
    const PermissionList permissions = app::main_window_permissions();
    PluginList plugins;
    plugins.add(std::make_shared<NamedPlugin>("app"));
    std::vector<std::string> seen;
    // The fallback receives the bare command names; returning false declines the call, which the
    // router then reports as not found. seen records which names got this far.
    const CommandRouter router(permissions, plugins, [&](Invocation& call) {
        seen.push_back(call.name);
        if (call.name != "probe_pdf")
            return false;
        call.respond(std::string("{}"));
        return true;
    });
    // The second argument of route marks the call as coming from the application's own page (true)
    // or from anywhere else (false).
    const auto local = [&](Invocation& call) { router.route(std::move(call), true); };
    const auto remote = [&](Invocation& call) { router.route(std::move(call), false); };

    // A granted command with no plugin behind it, such as menu|new, or with no such command in its
    // plugin, such as app|register_listener, is "not supported". A name with no command after
    // plugin:app, or with an empty plugin, is "not found".
    const std::pair<std::string, Result<std::string>> cases[] = {
        {"plugin:app|version", std::string("\"1.3.0\"")},
        // The program's own commands need no permission entry.
        {"probe_pdf", std::string("{}")},
        {"no_such_command", fail("Command no_such_command not found")},
        {"plugin:window|set_decorations",
         fail("Command plugin:window|set_decorations not allowed by ACL")},
        {"plugin:window|toggle_maximize",
         fail("Command plugin:window|toggle_maximize not allowed by ACL")},
        {"plugin:dialog|confirm", fail("Command plugin:dialog|confirm not allowed by ACL")},
        // Allowed, but this framework has no menus.
        {"plugin:menu|new", fail("Command plugin:menu|new not supported")},
        {"plugin:app|register_listener",
         fail("Command plugin:app|register_listener not supported")},
        {"plugin:app", fail("Command plugin:app not found")},
        {"plugin:|version", fail("Command plugin:|version not found")},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(testing::call_now(local, name), expected) << name;
    }
    // Only the two bare names reached the fallback; none of the plugin: names here was passed to
    // it, whether it succeeded, was refused or was unsupported.
    EXPECT_EQ(seen, (std::vector<std::string>{"probe_pdf", "no_such_command"}));

    // A page from anywhere else reaches nothing, not even the program's commands.
    seen.clear();
    // From an outside page, even the program's own probe_pdf is refused by the ACL before the
    // fallback runs, as the empty seen below confirms.
    EXPECT_EQ(testing::call_now(remote, "probe_pdf"), fail("Command probe_pdf not allowed by ACL"));
    EXPECT_EQ(testing::call_now(remote, "plugin:app|version"),
              fail("Command plugin:app|version not allowed by ACL"));
    EXPECT_TRUE(seen.empty());
}

// Each call goes straight to the plugin's invoke, without the router, so only the plugin's own
// argument decoding stands between the JSON and the action.
TEST(PluginCommands, PathsHoldingANulAreRefusedBeforeAnythingUsesThem) {
    // The fake shell's opener aborts when called, so reaching it fails the test.
    testing::FakeShell shell;
    shell.identity_.data_folder = "/nonexistent";
    OpenerPlugin opener;
    FsPlugin files;
    StorePlugin store;
    for (Plugin* plugin : std::initializer_list<Plugin*>{&opener, &files, &store})
        plugin->initialise(shell);
    // Adapts a plugin to the call shape call_now expects; the plugin must claim the command, so a
    // false from invoke fails the test instead of being read as an answer.
    const auto on = [](Plugin& plugin) {
        return [&plugin](Invocation& call) {
            ASSERT_TRUE(plugin.invoke(command_part(call.name), call)) << call.name;
        };
    };
    const std::tuple<Plugin*, std::string, std::string> cases[] = {
        {&opener, "plugin:opener|open_path", "open_path"},
        {&opener, "plugin:opener|reveal_item_in_dir", "reveal_item_in_dir"},
        {&files, "plugin:fs|exists", "exists"},
        {&store, "plugin:store|load", "load"},
    };
    for (const auto& [plugin, name, command] : cases) {
        EXPECT_EQ(testing::call_now(on(*plugin), name, R"({"path":"/tmp/a.pdf\u0000.txt"})"),
                  fail(fmt::format("invalid args `path` for command `{}`: invalid value: string "
                                   "\"/tmp/a.pdf\\0.txt\", expected a path without NUL "
                                   "characters",
                                   command)))
            << name;
    }
}

// Adding a plugin whose name is taken replaces the older entry in its place. The list keeps two
// plugins, "store" resolves to the second object, and that object sits at the front, where the
// first store was added, ahead of dialog.
TEST(CommandRouting, ALaterPluginReplacesOneOfTheSameName) {
    PluginList plugins;
    auto first = std::make_shared<NamedPlugin>("store");
    auto second = std::make_shared<NamedPlugin>("store");
    plugins.add(first);
    plugins.add(std::make_shared<NamedPlugin>("dialog"));
    plugins.add(second);
    ASSERT_EQ(plugins.all().size(), 2u);
    EXPECT_EQ(plugins.find("store"), second.get());
    EXPECT_EQ(plugins.all().front().get(), second.get());
}

TEST(NavigationGuard, OnlyLocalPagesLoadInTheWindowAndOnlyAClickedLinkOpensTheBrowser) {
    struct Case {
        std::string_view uri;
        bool new_window;
        bool clicked;
        NavigationVerdict verdict;
    };
    const Case cases[] = {
        {"app://localhost/", false, false, NavigationVerdict::Load},
        {"app://localhost/index.html#x", false, true, NavigationVerdict::Load},
        {"app://localhost", false, false, NavigationVerdict::Load},
        {"about:blank", false, false, NavigationVerdict::Load},
        {"app://localhost.evil.example/", false, true, NavigationVerdict::Refuse},
        {"app://other/", false, false, NavigationVerdict::Refuse},
        {"https://evil.example/", false, true, NavigationVerdict::OpenInBrowser},
        {"http://localhost:1420/", false, true, NavigationVerdict::OpenInBrowser},
        {"mailto:a@example.org", true, true, NavigationVerdict::OpenInBrowser},
        // A frame's address, a refresh or a script's navigation: no click, no browser.
        {"https://evil.example/", false, false, NavigationVerdict::Refuse},
        {"https://evil.example/", true, false, NavigationVerdict::Refuse},
        {"tel:123", false, false, NavigationVerdict::Refuse},
        {"file:///home/user/dropped.pdf", false, true, NavigationVerdict::Refuse},
        {"data:text/html,<script>", false, false, NavigationVerdict::Refuse},
        {"app://localhost/", true, true, NavigationVerdict::Refuse},  // no second window
    };
    for (const Case& c : cases) {
        EXPECT_EQ(navigation_verdict({c.uri, c.new_window, c.clicked}), c.verdict)
            << c.uri << " new window " << c.new_window << " clicked " << c.clicked;
    }
}

// main_frame_may_show takes the address and whether the interface has loaded. Before that,
// about:blank may show; afterwards about:blank, about:srcdoc and an empty address are refused,
// while the index page shows in both states.
TEST(NavigationGuard, OnceTheInterfaceHasLoadedOnlyItMayFillTheMainFrame) {
    const std::tuple<std::string_view, bool, bool> cases[] = {
        {"about:blank", false, true},  // the view's first document
        {"about:blank", true, false},
        {"about:srcdoc", true, false},
        {"", true, false},
        {"app://localhost/index.html", true, true},
        {"app://localhost/index.html", false, true},
    };
    for (const auto& [uri, loaded, shown] : cases)
        EXPECT_EQ(main_frame_may_show(uri, loaded), shown) << uri << " " << loaded;
}

}  // namespace
}  // namespace velloma::desktop
