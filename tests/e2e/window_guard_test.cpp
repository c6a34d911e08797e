/*
 * Checks the desktop program from outside as well as through its page. It confirms that the
 * interface mounts and that title-bar presses maximise and move the window. It confirms that the
 * invoke bridge refuses arguments JSON cannot carry, and refuses messages posted around it, with
 * an answer instead of silence. It also checks that the main frame stays on the interface and that
 * a killed web process is replaced inside the same program. A second test drops two files, one
 * whose name is not valid text, and expects the readable one to load and the other to be named in
 * a toast.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Joins three facts with '|': the page address, whether the bridge's invoke is a function, and
// whether the title bar exists. Comparing the joined string tells apart a wrong page, a missing
// bridge and an unmounted interface.
const char* const page_state =
    "[location.href, typeof window.__VELLOMA__?.invoke, !!document.querySelector('.titlebar')]"
    ".join('|')";

TEST(DesktopProgram, KeepsItsInterfaceAndAnswersEveryCall) {
    auto session = start_session("window-guard", onboarded_settings);
    REQUIRE_SESSION(session);
    const std::string shown = "app://localhost/index.html|function|true";
    // The leading title-bar check keeps the expression falsy until the interface mounts, so
    // wait_for keeps polling and only then yields the page_state string.
    const std::string mounted = std::string("document.querySelector('.titlebar') && ") + page_state;
    ASSERT_EQ(text_of(wait_for(*session, mounted)), shown);

    // A double-click on the title bar's empty part maximises, as on a native title bar.
    auto rect = session->command("GET", "/window/rect");
    ASSERT_TRUE(rect) << rect.error();
    // The point is the window's horizontal middle, 16 px below its top. For a window at x 100 with
    // width 800 it lands at x 500.
    const int x = static_cast<int>(rect->find("x")->number() + rect->find("width")->number() / 2);
    const int y = static_cast<int>(rect->find("y")->number() + 16);
    ChildProcess pointer;
    // Moves to the point, pauses 0.3 s, then clicks button 1 twice 120 ms apart, close enough
    // together to count as one double-click.
    ASSERT_TRUE(pointer.start({"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                               "sleep", "0.3", "click", "--repeat", "2", "--delay", "120", "1"},
                              session->display_env(), session->work() / "double-click.log"));
    ASSERT_TRUE(pointer.wait(30s));
    EXPECT_TRUE(becomes_maximized(*session));
    // Restores the window before the drag so that the drag starts from a normal window. The pause
    // gives the window time to settle before its rect is read.
    ASSERT_TRUE(session->invoke("plugin:window|unmaximize", R"({"label":"main"})"));
    std::this_thread::sleep_for(500ms);

    // Pressing there and moving still drags the window.
    auto before = session->command("GET", "/window/rect");
    ASSERT_TRUE(before) << before.error();
    const int bx = static_cast<int>(before->find("x")->number());
    const int px = bx + static_cast<int>(before->find("width")->number() / 2);
    const int py = static_cast<int>(before->find("y")->number() + 16);
    ChildProcess drag;
    // Holds button 1 and moves left in two steps, 20 px and then 100 px, with pauses between them,
    // before releasing.
    ASSERT_TRUE(drag.start({"xdotool",
                            "mousemove",
                            std::to_string(px),
                            std::to_string(py),
                            "mousedown",
                            "1",
                            "sleep",
                            "0.2",
                            "mousemove",
                            std::to_string(px - 20),
                            std::to_string(py),
                            "sleep",
                            "0.2",
                            "mousemove",
                            std::to_string(px - 100),
                            std::to_string(py),
                            "sleep",
                            "0.3",
                            "mouseup",
                            "1"},
                           session->display_env(), session->work() / "drag-window.log"));
    ASSERT_TRUE(drag.wait(30s));
    std::this_thread::sleep_for(300ms);
    auto after = session->command("GET", "/window/rect");
    ASSERT_TRUE(after) << after.error();
    // Of the 100 px moved, more than 50 must show in the window's x, which leaves room for slack
    // in the window manager.
    EXPECT_LT(after->find("x")->number(), bx - 50);

    // Arguments that JSON cannot carry are refused at once instead of never answering.
    const std::pair<const char*, const char*> refused[] = {
        {"{ f: () => 1 }", "invalid args for command get_arch: the arguments hold a function"},
        {"{ s: Symbol('x') }", "invalid args for command get_arch: the arguments hold a symbol"},
        {"(() => { let v = {}; for (let i = 0; i < 5000; i++) v = { v }; return v; })()",
         "invalid args for command get_arch: the arguments hold nesting deeper than 100 levels"},
        {"(() => { const v = {}; v.self = v; return v; })()",
         "invalid args for command get_arch: the arguments hold a cycle"},
    };
    // fmt::format puts each args expression where the single {} stands, as invoke's second
    // argument, and turns the doubled braces into literal ones. The 2 s timer resolves 'pending'
    // only when no answer comes, so a hang fails the comparison instead of blocking.
    for (const auto& [args, text] : refused) {
        auto answer =
            session->run_script(fmt::format("const done = arguments[arguments.length - 1];"
                                            "const late = setTimeout(() => done('pending'), 2000);"
                                            "window.__VELLOMA__.invoke('get_arch', {}).then("
                                            "  () => {{ clearTimeout(late); done('resolved'); }},"
                                            "  (e) => {{ clearTimeout(late); done(String(e)); }});",
                                            args));
        EXPECT_EQ(text_of(answer), text) << args;
    }
    // An array nested six deep is still accepted and answered, so the limits above do not refuse
    // ordinary nesting.
    EXPECT_EQ(answer_of(session->invoke("get_arch", R"({"deep":[[[[[[1]]]]]]})")).text, "x86_64");

    // Messages posted past the bridge, without the page's token or a call id, are refused.
    auto forged = session->run_script(
        "const done = arguments[arguments.length - 1];"
        "const post = (m) => window.webkit.messageHandlers.velloma.postMessage(m).then("
        "  () => 'taken', (e) => String(e?.message ?? e));"
        "Promise.all([post({ id: 'a-1', cmd: 'get_arch', args: {} }),"
        "  post({ token: 'guess', id: 'a-2', cmd: 'get_arch', args: {} }),"
        "  post('get_arch')]).then((all) => done(all.join('|')));");
    // The three posts are one without a token, one with a made-up token and one bare string. Each
    // must be rejected with the same text; 'taken' would mean it was accepted.
    EXPECT_EQ(text_of(forged), "invalid message|invalid message|invalid message");

    // A blank page in the main frame is refused; frames inside the page may still be blank.
    ASSERT_TRUE(session->run_script(
        "const done = arguments[arguments.length - 1];"
        "const frame = document.createElement('iframe'); frame.src = 'about:blank';"
        "frame.id = 'blank-frame'; document.body.appendChild(frame); setTimeout(() => done(1), "
        "300);"));
    (void)session->run_script(
        "const done = arguments[arguments.length - 1]; location.href = 'about:blank';"
        "setTimeout(() => done(1), 100);");
    // Leaves time for the navigation to be acted on before checking that the same page, bridge and
    // title bar are still there.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(text_of(wait_for(*session, mounted)), shown);

    // The page's web process dies: the interface comes back in the same window.
    const pid_t program = session->program_pid();
    ASSERT_GT(program, 0);
    // Exactly one web process must belong to the program, so the one killed is the one serving the
    // interface.
    const std::vector<pid_t> web = children_of(program, "WebKitWebProcess");
    ASSERT_EQ(web.size(), 1u);
    ASSERT_EQ(::kill(web.front(), SIGKILL), 0);
    // The driver's session goes with the old web process, so the program is watched from
    // outside: it stays up and starts a new web process for the interface.
    std::vector<pid_t> restarted;
    // Polls every 100 ms for up to 10 s until a web process exists whose pid differs from the
    // killed one.
    for (int i = 0; i < 100 && (restarted.empty() || restarted.front() == web.front()); ++i) {
        std::this_thread::sleep_for(100ms);
        restarted = children_of(program, "WebKitWebProcess");
    }
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted.front(), web.front());
    // After 2 s the program must still run (signal 0 only probes) and still have the same single
    // web process, not a string of new ones.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(::kill(program, 0), 0) << "the program ended";
    EXPECT_EQ(children_of(program, "WebKitWebProcess"), restarted);
    // The session is told to forget the program, and the test then ends it with SIGTERM itself.
    session->forget_program();
    ::kill(program, SIGTERM);
}

TEST(DesktopProgram, ADropWithAnUnreadableNameDeliversTheGoodFilesAndNamesTheOther) {
    auto session = start_session("drop-unreadable", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    fs::create_directories(folder);
    const std::string corpus = std::string(VELLOMA_CORPUS_DIR) + "/ocrmypdf/3small.pdf";
    const std::string good = (folder / "good.pdf").string();
    // The name holds bytes that do not form valid UTF-8. Both files are copies of the same corpus
    // PDF, so only the name differs.
    const std::string bad = (folder / "r\xe9sum\xe9.pdf").string();  // Latin-1 bytes
    fs::copy_file(corpus, good);
    fs::copy_file(corpus, bad);
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-screen=idle], main')"));

    ASSERT_TRUE(drag_files(*session, {good, bad}, artefacts / "drop-unreadable"));
    // Joins the text of every alert, so an extra or missing toast changes the result.
    auto toast = wait_for(*session,
                          "[...document.querySelectorAll('[role=alert]')].map((a) => "
                          "a.textContent.trim()).join('\\n')");
    // Only one toast is expected, quoting the unreadable name in the form the page can show and
    // saying the file was skipped.
    EXPECT_EQ(text_of(toast),
              "\"r\xef\xbf\xbdsum\xef\xbf\xbd.pdf\" was skipped: its file name cannot be read.");
    // The good file was loaded as usual.
    EXPECT_EQ(
        text_of(wait_for(*session, "document.body.textContent.includes('good.pdf') && 'loaded'")),
        "loaded");
    save_screenshot(*session, artefacts / "drop-unreadable" / "toast.png");
}

}  // namespace
}  // namespace velloma::e2e
