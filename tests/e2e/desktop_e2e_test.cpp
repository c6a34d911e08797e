#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/json_writer.h"
#include "desktop_session.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DesktopProgram, ShowsTheEmbeddedPageInAWindowOf900By710ThatStopsAt782By500) {
    auto session = start_session("window");
    REQUIRE_SESSION(session);

    // run_script passes no arguments, so arguments[0] is the driver's callback. The title, the
    // address, the app element and the two bridge functions come back as one pipe-joined string
    // and are compared in one check.
    auto page = session->run_script(
        "arguments[0]([document.title, location.href, !!document.getElementById('app'),"
        " typeof window.__VELLOMA__?.invoke, typeof window.__VELLOMA__?.listen].join('|'))");
    EXPECT_EQ(text_of(page), "Velloma|app://localhost/index.html|true|function|function");

    EXPECT_EQ(window_size(*session), WindowSize(900, 710));
    // The window opens at 900 x 710, and a request for 500 x 300 leaves it at 782 x 500, so
    // smaller sizes stop at that minimum. The pause gives the resize time to take effect before it
    // is read back. The last request restores the first size for the checks that follow.
    ASSERT_TRUE(session->command("POST", "/window/rect", R"({"width":500,"height":300})"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window_size(*session), WindowSize(782, 500));
    ASSERT_TRUE(session->command("POST", "/window/rect", R"({"width":900,"height":710})"));

    EXPECT_EQ(answer_of(session->invoke("plugin:app|version", "{}")).text, "1.3.0");
    EXPECT_EQ(answer_of(session->invoke("plugin:app|name", "{}")).text, "Velloma");
    const json::Value screen =
        answer_of(session->invoke("plugin:window|current_monitor", R"({"label":"main"})"));
    // The monitor's 1280 x 900 is the screen size that DesktopSession::start_display gives Xvfb.
    ASSERT_EQ(screen.kind, json::Kind::Object);
    EXPECT_EQ(screen.find("size")->find("width")->number(), 1280);
    EXPECT_EQ(screen.find("size")->find("height")->number(), 900);
    // The setup hook took the native frame off.
    EXPECT_FALSE(
        answer_of(session->invoke("plugin:window|is_decorated", R"({"label":"main"})")).boolean);

    // becomes_maximized is asked only after the maximize command succeeded. Unmaximizing returns
    // the window to its normal size before the screenshot.
    ASSERT_TRUE(session->invoke("plugin:window|maximize", R"({"label":"main"})"));
    EXPECT_TRUE(becomes_maximized(*session));
    ASSERT_TRUE(session->invoke("plugin:window|unmaximize", R"({"label":"main"})"));

    std::this_thread::sleep_for(500ms);
    // The screenshot comes back as base64 text. Byte 1 of a PNG signature is 'P', so more than 8
    // bytes with that byte mark an image. The file is kept under artefacts for inspection.
    auto shot = session->command("GET", "/screenshot");
    ASSERT_TRUE(shot) << shot.error();
    const std::vector<std::uint8_t> png = decode_base64(shot->text);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    std::ofstream(artefacts / "window.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(DesktopProgram, AnswersCommandsAndEventsThroughTheBridge) {
    auto session = start_session("commands");
    REQUIRE_SESSION(session);
    const std::string input = std::string(VELLOMA_CORPUS_DIR) + "/ocrmypdf/3small.pdf";

    // json::quote turns the path into a JSON string, so quotes or backslashes in it cannot break
    // the argument object.
    auto probed = session->invoke("probe_pdf", "{\"path\":" + json::quote(input) + "}");
    const json::Value probe = answer_of(probed);
    ASSERT_EQ(probe.kind, json::Kind::Object);
    // These names come from the list that invoke builds inside the page, so the comparison checks
    // the order in which the command itself laid out all eleven fields.
    std::vector<std::string> keys;
    for (const json::Value& key : probed->find("keys")->items)
        keys.push_back(key.text);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"pageCount", "imageCount", "fileSize", "textPageCount",
                                        "isEncrypted", "filePath", "fileName", "lossyImageRatio",
                                        "isLinearized", "usesObjectStreams", "likelyOptimized"}));
    EXPECT_EQ(probe.find("fileName")->text, "3small.pdf");
    EXPECT_GT(probe.find("pageCount")->number(), 0);

    // compress_pdf with listen(): progress events arrive before the answer.
    const std::string output = (artefacts / "commands" / "out.pdf").string();
    // Builds {"settings":{"inputPath":…,"outputPath":…,"preset":"balanced","ocr":false}} as
    // compress_pdf's argument.
    json::Writer settings;
    settings.begin_object().key("settings").begin_object();
    settings.key("inputPath").string(input).key("outputPath").string(output);
    settings.key("preset").string("balanced").key("ocr").boolean(false);
    settings.end_object().end_object();
    // The listener is registered first, and invoke runs only after listen's promise resolves, so
    // no progress event is missed. unlisten runs once the answer arrives. The script reports the
    // event count, the first event, whether percents never go down and whether they stay within
    // 0..100. A rejection comes back as {error}.
    auto compressed = session->run_script(
        "const done = arguments[arguments.length - 1];"
        "const seen = [];"
        "window.__VELLOMA__.listen('compress-progress', (e) => seen.push(e)).then((unlisten) =>"
        "  window.__VELLOMA__.invoke('compress_pdf', " +
        settings.text() +
        ").then("
        "    (result) => { unlisten(); done({result, events: seen.length, first: seen[0],"
        "      ordered: seen.every((e, i) => i === 0 || e.payload.percent >= seen[i - "
        "1].payload.percent),"
        "      inRange: seen.every((e) => e.payload.percent >= 0 && e.payload.percent <= 100)}); },"
        "    (error) => done({error: String(error)})));");
    ASSERT_TRUE(compressed) << compressed.error();
    // The streamed message reads the error text only when the assertion fails, which is exactly
    // when "error" is present.
    ASSERT_EQ(compressed->find("error"), nullptr) << compressed->find("error")->text;
    EXPECT_GT(compressed->find("events")->number(), 0);
    EXPECT_EQ(compressed->find("first")->find("event")->text, "compress-progress");
    EXPECT_TRUE(compressed->find("ordered")->boolean);
    EXPECT_TRUE(compressed->find("inRange")->boolean);
    EXPECT_EQ(compressed->find("result")->find("outputPath")->text, output);
    EXPECT_TRUE(fs::exists(output));

    // Three different refusals: a command the ACL forbids, a name that no handler has, and a
    // plugin command the program does not support.
    EXPECT_EQ(error_of(session->invoke("plugin:window|set_decorations",
                                       R"({"label":"main","decorations":true})")),
              "Command plugin:window|set_decorations not allowed by ACL");
    EXPECT_EQ(error_of(session->invoke("no_such_command", "{}")),
              "Command no_such_command not found");
    EXPECT_EQ(error_of(session->invoke("plugin:menu|new", "{}")),
              "Command plugin:menu|new not supported");

    // The store writes settings.json under the data folder by itself shortly after a change.
    const json::Value rid =
        answer_of(session->invoke("plugin:store|load", R"({"path":"settings.json"})"));
    // load answers a resource id, which set must name. In fmt the doubled braces are literal JSON
    // braces.
    ASSERT_TRUE(rid.is_integer());
    ASSERT_TRUE(session->invoke(
        "plugin:store|set",
        fmt::format(R"({{"rid":{},"key":"e2eCheck","value":[1,"two"]}})", rid.unsigned_value)));
    // This is the same path that DesktopSession::start writes given settings to.
    const fs::path stored = session->data_home() / "org.example.velloma" / "settings.json";
    std::string content;
    // Polls at most 30 times at 100 ms, about 3 s, and stops as soon as the key shows. A file that
    // does not exist yet reads as empty.
    for (int i = 0; i < 30 && content.find("e2eCheck") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream in(stored);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(content.find(R"("e2eCheck":[1,"two"])"), std::string::npos) << content;
}

TEST(DesktopProgram, SendsOtherOriginsToTheBrowserAndKeepsTheWindowOnItsPage) {
    auto session = start_session("navigation");
    REQUIRE_SESSION(session);

    // An https address is allowed and answers null, while a relative address is refused with the
    // given message.
    EXPECT_TRUE(
        answer_of(session->invoke("plugin:opener|open_url",
                                  R"({"url":"https://velloma.example/?utm_source=velloma"})"))
            .kind == json::Kind::Null);
    EXPECT_EQ(error_of(session->invoke("plugin:opener|open_url", R"({"url":"/home"})")),
              "Not allowed to open url /home");

    // Addresses that no click asked for: a frame's, a refresh's, a script's navigation, a
    // script's click on a link and window.open. None reaches the browser (the clicked links
    // below are the only addresses after the first) and the page stays.
    auto unasked = session->run_script(
        "const done = arguments[arguments.length - 1];"
        "const frame = document.createElement('iframe');"
        "frame.src = 'https://velloma.example/frame'; document.body.appendChild(frame);"
        "const refresh = document.createElement('meta'); refresh.httpEquiv = 'refresh';"
        "refresh.content = '0;url=https://velloma.example/refresh';"
        "document.head.appendChild(refresh);"
        "const link = document.createElement('a');"
        "link.href = 'https://velloma.example/script-click'; link.target = '_blank';"
        "document.body.appendChild(link);"
        // The driver's own script counts as the user's act: the click comes from a load later.
        "const image = new Image(); image.onload = () => { link.click(); link.remove(); };"
        "image.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAACAUwAOw==';"
        "const opened = window.open('https://velloma.example/popup');"
        "setTimeout(() => { location.href = 'https://velloma.example/script'; }, 0);"
        "done(String(opened === null));");
    // "true" means window.open gave the script no window. Whether any of these addresses reached
    // the browser is checked later against the list of opened addresses.
    EXPECT_EQ(text_of(unasked), "true");

    // A link the user really clicks inside a frame of the page does not leave the window.
    ASSERT_TRUE(session->run_script(
        "const frame = document.createElement('iframe'); frame.id = 'framed';"
        "frame.style.cssText = 'position:fixed;left:300px;top:320px;width:240px;height:140px;"
        "z-index:9999';"
        "frame.srcdoc = '<meta http-equiv=refresh content=\"0;url=https://velloma.example/"
        "refresh\"><a href=\"https://velloma.example/framed\" style=\"display:block;"
        "width:200px;height:100px\">framed</a>';"
        "frame.onload = () => arguments[0](1); document.body.appendChild(frame);"));
    // The frame sits at 300,320 in the page and its link fills 200 x 100, so the window position
    // plus 360,370 lands inside the link. xdotool moves the real pointer on the session's display,
    // waits 0.3 s and clicks button 1.
    const WindowRect window = window_rect(*session);
    ChildProcess pointer;
    ASSERT_TRUE(pointer.start({"xdotool", "mousemove", std::to_string(window.x + 300 + 60),
                               std::to_string(window.y + 320 + 50), "sleep", "0.3", "click", "1"},
                              session->display_env(), session->work() / "frame-click.log"));
    // ChildProcess::wait stops xdotool if it has not finished within 30 s.
    ASSERT_TRUE(pointer.wait(30s));
    // Finds an element by CSS selector and returns the reference under the WebDriver standard's
    // element key. On failure it returns an empty string and records a failed expectation, so the
    // click that follows fails with a readable reason.
    const auto element_id = [&](std::string_view selector) -> std::string {
        auto found =
            session->command("POST", "/element",
                             fmt::format(R"({{"using":"css selector","value":"{}"}})", selector));
        const json::Value* element =
            found ? found->find("element-6066-11e4-a52e-4f735466cecf") : nullptr;
        EXPECT_NE(element, nullptr) << selector << (found ? "" : found.error());
        return element != nullptr ? element->text : "";
    };

    // Links the user clicks, for a new window and for this one, go to the browser.
    ASSERT_TRUE(session->run_script(
        "const add = (id, href, target) => { const a = document.createElement('a'); a.id = id;"
        "  a.href = href; a.target = target; a.textContent = id;"
        "  a.style.cssText = 'position:fixed;left:300px;z-index:9999;font-size:24px;top:' +"
        "    (id === 'blank' ? '200px' : '260px');"
        "  a.addEventListener('click', () => setTimeout(() => a.remove(), 0));"
        "  document.body.appendChild(a); };"
        "add('blank', 'https://velloma.example/blank', '_blank');"
        "add('same', 'https://velloma.example/same', '');"
        "arguments[0](1);"));
    // Clicks sent through WebDriver count as the user's. Each link removes itself just after its
    // click.
    for (const char* id : {"#blank", "#same"}) {
        auto clicked =
            session->command("POST", fmt::format("/element/{}/click", element_id(id)), "{}");
        ASSERT_TRUE(clicked) << id << ": " << clicked.error();
    }
    // Polls up to 100 times at 100 ms, 10 s in all, until three addresses are listed. Exactly
    // these three in order shows that neither the unasked addresses nor the framed click reached
    // the browser.
    std::vector<std::string> opened;
    for (int i = 0; i < 100 && opened.size() < 3; ++i) {
        std::this_thread::sleep_for(100ms);
        opened = session->opened_urls();
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://velloma.example/?utm_source=velloma",
                                                "https://velloma.example/blank",
                                                "https://velloma.example/same"}));
    // The page is still the app page, and a single window handle shows that no new window was
    // opened.
    EXPECT_EQ(text_of(session->run_script("arguments[0](location.href)")),
              "app://localhost/index.html");
    auto handles = session->command("GET", "/window/handles");
    ASSERT_TRUE(handles) << handles.error();
    EXPECT_EQ(handles->items.size(), 1u);
}

TEST(DesktopProgram, FilesDroppedOnTheWindowReachThePageWithTheirPaths) {
    auto session = start_session("drop");
    REQUIRE_SESSION(session);
    const std::string input = std::string(VELLOMA_CORPUS_DIR) + "/ocrmypdf/3small.pdf";

    // Listeners for all four drag events are registered before the drag. "listening" comes back
    // only after every listen promise has resolved.
    ASSERT_EQ(text_of(session->run_script(
                  "const done = arguments[arguments.length - 1]; window.seenDrops = [];"
                  "Promise.all(['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'].map((name) =>"
                  "  window.__VELLOMA__.listen(name, (e) => window.seenDrops.push(e))))"
                  ".then(() => done('listening'));")),
              "listening");

    // A real drag from another window: pressed at its centre, carried over the program's
    // window (centred on the 1280 x 900 screen) and released there.
    ASSERT_TRUE(drag_files(*session, {input}, artefacts / "drop"));

    // Wait (bounded) for the drop to arrive, then read everything the page saw.
    auto seen = session->run_script(
        "const done = arguments[arguments.length - 1]; const started = Date.now();"
        "const check = () => (window.seenDrops.some((e) => e.event === 'drag-drop') ||"
        "    Date.now() - started > 10000)"
        "  ? done(window.seenDrops.map((e) => e.event + ' ' + JSON.stringify(e.payload.paths ?? "
        "null)))"
        "  : setTimeout(check, 100);"
        "check();");
    // Each item is an event name followed by its JSON-encoded paths, or null when the payload has
    // none.
    ASSERT_TRUE(seen) << seen.error();
    std::vector<std::string> events;
    for (const json::Value& item : seen->items)
        events.push_back(item.text);
    // The drag must start with drag-enter and end with drag-drop, both carrying the path, with
    // only drag-over and no paths in between. A drag-leave anywhere fails these checks.
    ASSERT_GE(events.size(), 2u);
    // A JSON array holding the one quoted input path, built to match what JSON.stringify produced
    // in the page.
    const std::string paths = "[" + json::quote(input) + "]";
    EXPECT_EQ(events.front(), "drag-enter " + paths);
    EXPECT_EQ(events.back(), "drag-drop " + paths);
    for (std::size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i], "drag-over null");
    // The drop did not navigate the window to the file.
    EXPECT_EQ(text_of(session->run_script("arguments[0](location.href)")),
              "app://localhost/index.html");
}

}  // namespace
}  // namespace velloma::e2e
