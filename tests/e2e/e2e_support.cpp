/*
 * Helpers the end-to-end tests use to drive a running DesktopSession. They start it, read the
 * replies to driver commands and page scripts, move and resize the window, and act as a person
 * would through xdotool child processes on the session's display. Page checks run as asynchronous
 * scripts that call their last argument. wait_for's polling underlies settle, which runs before
 * layout_faults measures and before shoot takes its picture. Native dialogs are answered by
 * waiting for a window with the title, activating it, then sending keys.
 */
#include "e2e_support.h"

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "common/json_writer.h"

namespace velloma::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path artefacts = fs::path(VELLOMA_BUILD_DIR) / "e2e-artifacts";

std::unique_ptr<DesktopSession> start_session(std::string_view name, std::string_view settings_json,
                                              std::vector<std::string> program_env) {
    // Without the automation build there is nothing to drive. The null result lets REQUIRE_SESSION
    // skip the test instead of failing it.
    if (!automation_build)
        return nullptr;
    auto session = std::make_unique<DesktopSession>();
    session->set_program_environment(std::move(program_env));
    Status started = session->start(artefacts / name, settings_json);
    // A failed start is recorded as a test failure with the driver's reason, and the null result
    // then also fails REQUIRE_SESSION's ASSERT_NE.
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started)
        return nullptr;
    return session;
}

std::string text_of(const Result<json::Value>& value) {
    if (!value)
        return "error: " + value.error();
    if (value->kind == json::Kind::String)
        return value->text;
    return json::describe(*value);
}

// A transport error, or a reply whose ok is missing or false, marks the test failed, with the
// page's message when there is one. The caller still gets a value, empty when the reply carried
// none, so the test can go on.
json::Value answer_of(const Result<json::Value>& reply) {
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    if (!reply)
        return {};
    const json::Value* ok = reply->find("ok");
    EXPECT_TRUE(ok && ok->boolean) << (reply->find("message") ? reply->find("message")->text : "");
    const json::Value* value = reply->find("value");
    return value != nullptr ? *value : json::Value{};
}

std::string error_of(const Result<json::Value>& reply) {
    if (!reply)
        return "driver: " + reply.error();
    const json::Value* ok = reply->find("ok");
    // A missing ok counts as success here too, so the answer is the message text only when ok is
    // present and false.
    if (ok == nullptr || ok->boolean)
        return "<succeeded>";
    return reply->find("message")->text;
}

WindowSize window_size(DesktopSession& session) {
    auto rect = session.command("GET", "/window/rect");
    if (!rect)
        return {-1, -1};
    return {static_cast<std::int64_t>(rect->find("width")->number()),
            static_cast<std::int64_t>(rect->find("height")->number())};
}

WindowRect window_rect(DesktopSession& session) {
    auto rect = session.command("GET", "/window/rect");
    if (!rect)
        return {0, 0, 0, 0};
    const auto at = [&](const char* key) { return static_cast<int>(rect->find(key)->number()); };
    return {at("x"), at("y"), at("width"), at("height")};
}

// Polls 30 times at 100 ms, so a window that maximises within about three seconds passes; a failed
// reply also fails the test through answer_of.
bool becomes_maximized(DesktopSession& session) {
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(100ms);
        if (answer_of(session.invoke("plugin:window|is_maximized", R"({"label":"main"})")).boolean)
            return true;
    }
    return false;
}

// The request's own result is ignored; what counts is the size read back. It is polled up to 30
// times at 100 ms, and the final 200 ms lets the page lay out at the new size.
void resize(DesktopSession& session, int width, int height) {
    (void)session.command("POST", "/window/rect",
                          fmt::format(R"({{"width":{},"height":{}}})", width, height));
    for (int i = 0; i < 30 && window_size(session) != WindowSize(width, height); ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(200ms);
}

// Starts the drag source with the files, waits until its window shows, then moves a real pointer
// from it to the drop point. Each xdotool run logs into logs, and a process that fails to start
// ends the drag with its status.
Status drag_files(DesktopSession& session, const std::vector<std::string>& files,
                  const fs::path& logs, ScreenPoint drop) {
    fs::create_directories(logs);
    std::vector<std::string> argv{drag_source_path};
    argv.insert(argv.end(), files.begin(), files.end());
    ChildProcess source;
    if (Status started = source.start(argv, session.display_env(), logs / "drag-source.log");
        !started)
        return started;
    ChildProcess shown;
    if (Status started =
            shown.start({"xdotool", "search", "--sync", "--onlyvisible", "--name", "drag-source"},
                        session.display_env(), logs / "xdotool-search.log");
        !started)
        return started;
    // xdotool search --sync blocks until the window exists, so waiting on that process is waiting
    // for the window; 300 ms more gives it time to draw before the press.
    if (!shown.wait(30s))
        return fail("the drag source window did not appear");
    std::this_thread::sleep_for(300ms);
    ChildProcess pointer;
    const std::string x = std::to_string(drop.x), y = std::to_string(drop.y);
    // The last move before the release lands 40 px to one side of the drop point, so the window
    // under it sees the pointer move onto the point. A drop at 640 moves in from 600; one at 20,
    // too near the left edge, from 60.
    const std::string near_x = std::to_string(drop.x > 40 ? drop.x - 40 : drop.x + 40);
    // The press lands at 75,75, the centre of the 150 px source window at the screen's origin. The
    // pointer then moves in short steps with pauses, so the drag starts before the pointer leaves
    // for the program's window.
    if (Status started =
            pointer.start({"xdotool",   "mousemove", "75",        "75",    "mousedown", "1",
                           "sleep",     "0.2",       "mousemove", "90",    "90",        "sleep",
                           "0.2",       "mousemove", "300",       "300",   "sleep",     "0.3",
                           "mousemove", near_x,      y,           "sleep", "0.3",       "mousemove",
                           x,           y,           "sleep",     "0.5",   "mouseup",   "1"},
                          session.display_env(), logs / "xdotool.log");
        !started)
        return started;
    if (!pointer.wait(30s))
        return fail("the drag did not finish");
    std::this_thread::sleep_for(300ms);
    return {};
}

// The script's last argument is its completion callback. It re-evaluates the expression every 50
// ms until the value is truthy or limit_ms has passed. An expression that throws counts as null,
// so one that reads an element not yet present keeps waiting. Doubled braces are fmt's escapes for
// the script's braces.
Result<json::Value> wait_for(DesktopSession& session, std::string_view expression, int limit_ms) {
    auto value = session.run_script(fmt::format(
        "const done = arguments[arguments.length - 1]; const started = Date.now();"
        "const check = () => {{ let value; try {{ value = ({}); }} catch (e) {{ value = null; }}"
        "  if (value || Date.now() - started > {}) done(value ?? null); else setTimeout(check, "
        "50); }};"
        "check();",
        expression, limit_ms));
    // A timeout hands back null, or the false the expression last gave. Both become an error
    // naming the limit and the expression.
    if (value &&
        (value->kind == json::Kind::Null || (value->kind == json::Kind::Bool && !value->boolean))) {
        return fail(fmt::format("not seen within {} ms: {}", limit_ms, expression));
    }
    return value;
}

// Paused and finished animations do not hold the wait either; only running ones with a finite end
// do.
Status settle(DesktopSession& session, int limit_ms) {
    // Spinners and striped bars run for ever; every other transition or animation must end.
    auto still = wait_for(session,
                          "document.getAnimations().every((a) => a.playState !== 'running' ||"
                          " a.effect?.getComputedTiming().endTime === Infinity)",
                          limit_ms);
    // On timeout, a second script lists each running finite animation or transition with the first
    // 80 characters of its element's markup.
    if (!still)
        return fail("still moving: " +
                    shown(session,
                          "document.getAnimations().filter((a) => a.playState === 'running'"
                          " && a.effect?.getComputedTiming().endTime !== Infinity).map((a) =>"
                          " (a.animationName || a.transitionProperty) + ' on ' +"
                          " a.effect?.target?.outerHTML.slice(0, 80)).join('; ')"));
    return {};
}

Status click_button(DesktopSession& session, std::string_view label) {
    // json::quote makes the label a script string literal. A null offsetParent marks an element
    // that is not rendered, so hidden buttons, switches and menu items are passed over. The script
    // answers whether it found and clicked one.
    auto clicked = session.run_script(fmt::format(
        "const done = arguments[arguments.length - 1]; const label = {};"
        "const button = [...document.querySelectorAll('button,[role=menuitem],[role=switch]')]"
        "  .find((b) => b.offsetParent !== null && (b.textContent.trim() === label ||"
        "    b.getAttribute('aria-label') === label || b.title === label));"
        "if (button) button.click(); done(!!button);",
        json::quote(label)));
    if (!clicked)
        return fail(clicked.error());
    if (!clicked->boolean)
        return fail(fmt::format("no button \"{}\" on the page", label));
    return {};
}

// windowactivate --sync gives the found window the keyboard before any key is sent, and the 500 ms
// pause lets it settle. xdotool_keys is the whole argument list after the program name, so it may
// mix key, type and sleep commands.
Status answer_native_dialog(DesktopSession& session, std::string_view title,
                            const std::vector<std::string>& xdotool_keys, const fs::path& logs) {
    fs::create_directories(logs);
    ChildProcess found;
    if (Status started = found.start({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                      std::string(title), "windowactivate", "--sync"},
                                     session.display_env(), logs / "dialog-search.log");
        !started)
        return started;
    if (!found.wait(30s))
        return fail(fmt::format("no native dialog \"{}\" appeared", title));
    std::this_thread::sleep_for(500ms);
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), xdotool_keys.begin(), xdotool_keys.end());
    ChildProcess keys;
    if (Status started = keys.start(argv, session.display_env(), logs / "dialog-keys.log");
        !started)
        return started;
    if (!keys.wait(30s))
        return fail("the keys did not reach the dialog");
    return {};
}

// Targets the program's own window title, so the keys go to the activated main window with 150 ms
// between them, logged under the session's work folder. The 400 ms after gives the page time to
// react, even when sending failed.
Status press(DesktopSession& session, const std::vector<std::string>& keys, std::string_view log) {
    std::vector<std::string> argv{"key", "--delay", "150"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    Status sent = answer_native_dialog(session, "Velloma", argv, session.work() / log);
    std::this_thread::sleep_for(400ms);
    return sent;
}

std::string shown(DesktopSession& session, std::string_view expression) {
    // String() makes any value text, so undefined and objects come back as their script string
    // instead of as a non-string value.
    return text_of(session.run_script(fmt::format("arguments[0](String({}))", expression)));
}

Status choose_folder_in_dialog(DesktopSession& session, std::string_view title,
                               const fs::path& folder, const fs::path& logs) {
    // The dialog opens on Recent, where Open stays greyed out: Alt+Home browses the home
    // folder first. Ctrl+L opens the location entry, whose completion adds a selected "/" to a
    // folder's name; Delete takes it off, so Return chooses the folder instead of entering it.
    if (Status typed =
            answer_native_dialog(session, title,
                                 {"key", "alt+Home", "sleep", "0.5", "key", "ctrl+l", "sleep",
                                  "0.5", "type", "--delay", "20", folder.string()},
                                 logs);
        !typed)
        return typed;
    // The second call searches for the dialog and activates it again before deleting the completed
    // slash and pressing Return.
    return answer_native_dialog(session, title, {"key", "Delete", "sleep", "0.3", "key", "Return"},
                                logs);
}

// Each step waits for the page text the next step needs: the start screen's Drop, then Compress
// PDF once the file is in. Only then does it click and accept the save dialog's default name with
// Return.
Status drop_and_compress(DesktopSession& session, const fs::path& input) {
    if (auto start = wait_for(session, "document.body.innerText.includes('Drop')"); !start)
        return fail(start.error());
    if (Status dropped = drag_files(session, {input.string()}, session.work() / "drag-one");
        !dropped)
        return dropped;
    if (auto loaded = wait_for(session, "document.body.innerText.includes('Compress PDF')");
        !loaded)
        return fail(loaded.error());
    if (Status clicked = click_button(session, "Compress PDF"); !clicked)
        return clicked;
    return answer_native_dialog(session, "Save compressed PDF", {"key", "Return"},
                                session.work() / "save");
}

// Objects are numbered from 1 in vector order: the catalog is 1, the page tree 2, and page i takes
// 3 + 2i with its content stream right after. For pages = 2 the kids read 3 0 R 5 0 R, and objects
// 4 and 6 hold the streams. The page tree stays a blank slot until the loop has gathered the kids.
std::string drawn_pdf(int pages, int text_page) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    const std::string drawing = "0 0 1 rg 72 72 200 100 re f 1 0 0 rg 300 400 120 60 re f";
    const std::string text = drawing + " BT /F1 24 Tf 72 700 Td (This page has its own text) Tj ET";
    for (int i = 0; i < pages; ++i) {
        const int page = 3 + 2 * i;
        // Pages count from 1 against text_page, so the default 0 matches no page. Only the text
        // page gets the font resource its F1 needs.
        const bool has_text = i + 1 == text_page;
        const std::string& content = has_text ? text : drawing;
        kids += fmt::format("{} 0 R ", page);
        objects.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R{} >>", page + 1,
            has_text ? " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                       "/Helvetica >> >> >>"
                     : ""));
        objects.push_back(
            fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is the byte position of the object's header, taken before the object is
        // appended, for the cross-reference table below.
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    // The table has a free entry for object 0 plus one per object, hence size + 1 in both the
    // header and the trailer. Each entry line is 20 bytes, including its ten-digit offset.
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t offset : offsets)
        pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return pdf;
}

fs::path write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A page still moving yields one fault, the settle error, without measuring. Otherwise a script
// reports shown, non-empty elements wider than their unclipped box or past the window's sides. It
// also reports shown dialogs reaching above the title bar or past the window, or holding content
// past their bottom with nothing to scroll. All checks allow 1 px of slack.
std::vector<std::string> layout_faults(DesktopSession& session) {
    if (Status still = settle(session); !still)
        return {still.error()};
    auto found = session.run_script(R"(
const done = arguments[arguments.length - 1];
const faults = [];
const width = innerWidth, height = innerHeight;
// Bubbles of tooltips not shown take no part in the layout a person sees.
const hidden = [...document.querySelectorAll('.tooltip-bubble:not(.visible)')];
for (const bubble of hidden) bubble.style.display = 'none';
const describe = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string'
  ? '.' + el.className.trim().split(/\s+/).slice(0, 3).join('.') : '') +
  ' "' + (el.textContent || '').trim().slice(0, 30) + '"';
const shown = (el) => { for (let e = el; e; e = e.parentElement) { const s = getComputedStyle(e);
  if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) return false; } return true; };
for (const el of document.querySelectorAll('body *')) {
  if (!shown(el)) continue;
  const style = getComputedStyle(el);
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) continue;
  // Content wider than its box shows unless the box clips it on purpose (an ellipsis).
  if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && style.overflowX !== 'hidden' && style.overflowX !== 'clip')
    faults.push('wider than its container: ' + describe(el) + ' ' + el.scrollWidth + ' > ' + el.clientWidth);
  if (box.right > width + 1 || box.left < -1)
    faults.push('outside the window: ' + describe(el) + ' ' + Math.round(box.left) + '..' + Math.round(box.right));
}
const bar = document.querySelector('.titlebar')?.getBoundingClientRect();
for (const dialog of document.querySelectorAll('[role=dialog]')) {
  if (!shown(dialog)) continue;
  const box = dialog.getBoundingClientRect();
  const top = bar ? bar.bottom : 0;
  if (box.top < top - 1 || box.bottom > height + 1 || box.left < -1 || box.right > width + 1)
    faults.push('dialog outside the window: ' + describe(dialog) + ' ' + JSON.stringify([box.left, box.top, box.right, box.bottom]));
  // Whatever does not fit must be reachable by scrolling inside the dialog.
  const scrolls = [dialog, ...dialog.querySelectorAll('*')].some((e) => { const s = getComputedStyle(e);
    return (s.overflowY === 'auto' || s.overflowY === 'scroll') && e.scrollHeight > e.clientHeight; });
  const content = Math.max(...[...dialog.querySelectorAll('*')].map((e) => e.getBoundingClientRect().bottom));
  if (content > box.bottom + 1 && !scrolls)
    faults.push('dialog content cut off: ' + describe(dialog));
}
for (const bubble of hidden) bubble.style.display = '';
done(faults);)");
    std::vector<std::string> faults;
    // A driver failure comes back as a single fault, so a test comparing the result with an empty
    // list fails and prints it.
    if (!found) {
        faults.push_back("driver: " + found.error());
        return faults;
    }
    for (const json::Value& item : found->items)
        faults.push_back(item.text);
    return faults;
}

void save_screenshot(DesktopSession& session, const fs::path& file) {
    auto shot = session.command("GET", "/screenshot");
    if (!shot)
        return;
    // The screenshot arrives as base64 text of PNG bytes; when the command fails, nothing is
    // written.
    const std::vector<std::uint8_t> png = decode_base64(shot->text);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

void shoot(DesktopSession& session, const fs::path& file) {
    // A page that never comes to rest is reported on stderr but still photographed, so the picture
    // shows what was moving.
    if (Status still = settle(session); !still)
        std::fprintf(stderr, "%s: %s\n", file.filename().c_str(), still.error().c_str());
    (void)session.run_script(
        "requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](1)))");
    std::this_thread::sleep_for(700ms);
    save_screenshot(session, file);
}

}  // namespace velloma::e2e
