// The keyboard in the real program: the notices text scrolled by its keys, controls reached by
// Tab kept clear of the update banner, the guided tour holding the focus; and what the screens
// look like and keep: the start screen after Start over, the licence text's own headings, the
// title bar over a scrolled screen and the light look's amber and green texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;

// Answers the page's next calls of one command as the native side would, with the given value
// (a script expression), and lets every other call through.
Status answer_command(DesktopSession& session, std::string_view cmd, std::string_view value) {
    auto done = session.run_script(fmt::format(R"(
        const done = arguments[0];
        const channel = window.webkit.messageHandlers.velloma;
        const post = channel.postMessage.bind(channel);
        channel.postMessage = (message) => {{
          if (message.cmd !== {}) return post(message);
          setTimeout(() => window.__VELLOMA__.__answer(message.id, {{ ok: true, value: {} }}), 0);
          return Promise.resolve(null);
        }};
        done(1);)",
                                               json::quote(cmd), value));
    if (!done)
        return fail(done.error());
    return {};
}

// Opens the program's own context menu and chooses the entry.
Status choose_from_menu(DesktopSession& session, std::string_view entry) {
    auto chosen = session.run_script(fmt::format(R"(
        const done = arguments[0];
        document.body.dispatchEvent(new MouseEvent('contextmenu', {{ bubbles: true, clientX: 300,
          clientY: 300 }}));
        setTimeout(() => {{ const item = [...document.querySelectorAll('[role=menuitem]')].find((e) =>
          e.textContent.trim() === {}); item?.click(); done(!!item); }}, 100);)",
                                                 json::quote(entry)));
    if (!chosen)
        return fail(chosen.error());
    if (!chosen->boolean)
        return fail(fmt::format("no menu entry \"{}\"", entry));
    return {};
}

// An update check answered as the native side answers when a newer version exists; the
// release server is out of reach here.
Status offer_update(DesktopSession& session) {
    if (Status answered = answer_command(
            session, "check_for_updates",
            "{ updateAvailable: true, currentVersion: '1.3.0', latestVersion: '1.4.0',"
            " downloadUrl: 'https://example.invalid/velloma-1.4.0.exe', releaseNotes: '',"
            " releaseDate: '2026-12-01' }");
        !answered)
        return answered;
    if (Status chosen = choose_from_menu(session, "Check for Updates"); !chosen)
        return chosen;
    if (auto shown = wait_for(session, "document.querySelector('[role=status] button')"); !shown)
        return fail(shown.error());
    return settle(session);
}

Status open_notices(DesktopSession& session) {
    if (Status clicked = click_button(session, "About"); !clicked)
        return clicked;
    if (auto about = wait_for(session, "document.body.innerText.includes('Notices')"); !about)
        return fail(about.error());
    if (Status clicked = click_button(session, "Notices & Acknowledgements"); !clicked)
        return clicked;
    if (auto text = wait_for(session, "document.querySelector('.oss-prose > *')"); !text)
        return fail(text.error());
    return {};
}

constexpr std::string_view notices_scroll =
    "document.querySelector('[role=dialog] .oss-prose').parentElement";

TEST(KeyboardReach, TheNoticesTextScrollsByItsKeysAndKeepsEveryHeadingButTheFirst) {
    auto session = start_session("keys-notices", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path work = artefacts / "keys-notices";
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    {
        Status opened = open_notices(*session);
        ASSERT_TRUE(opened) << opened.error();
    }
    ASSERT_TRUE(
        wait_for(*session, fmt::format("{0}.scrollHeight > 4 * {0}.clientHeight", notices_scroll)));
    const auto scrolled = [&] {
        return shown(*session, fmt::format("{}.scrollTop", notices_scroll));
    };
    // The window takes the keyboard first (a lone Shift does nothing in the page): a key sent
    // as it is being activated can be lost.
    ASSERT_TRUE(press(*session, {"shift"}, "activate"));
    ASSERT_TRUE(wait_for(*session, "document.hasFocus()", 5000));
    // Each key moves the text further; End takes it to its end.
    for (const char* key : {"Down", "Next", "space"}) {
        const std::string before = scrolled();
        ASSERT_TRUE(press(*session, {key}, key));
        EXPECT_TRUE(
            wait_for(*session, fmt::format("{}.scrollTop > {}", notices_scroll, before), 3000))
            << key << " left the text at " << scrolled() << " (focus on "
            << shown(*session, "document.activeElement?.outerHTML.slice(0, 80)") << ")";
    }
    shoot(*session, work / "after-down-pagedown-space.png");
    ASSERT_TRUE(press(*session, {"End"}, "end"));
    EXPECT_TRUE(wait_for(
        *session,
        fmt::format("{0}.scrollTop >= {0}.scrollHeight - {0}.clientHeight - 1", notices_scroll),
        5000))
        << "End left the text at " << scrolled();
    shoot(*session, work / "after-end.png");
    ASSERT_TRUE(press(*session, {"Escape"}, "escape"));
    ASSERT_TRUE(wait_for(*session, "!document.querySelector('[role=dialog]')"));

    // A text that begins with two level-1 headings loses the first only.
    ASSERT_TRUE(answer_command(
        *session, "read_third_party_licenses",
        "'# Third-party notices\\n\\n# Bundled components\\n\\nIntro\\n\\n## zlib\\n\\nText\\n'"));
    {
        Status opened = open_notices(*session);
        ASSERT_TRUE(opened) << opened.error();
    }
    EXPECT_EQ(shown(*session,
                    "[...document.querySelectorAll('.oss-prose h1, .oss-prose h2')]"
                    ".map((h) => h.tagName + ' ' + h.textContent).join(' | ')"),
              "H1 Bundled components | H2 zlib");
    shoot(*session, work / "two-leading-headings.png");
}

// Where the focused control is against the update banner, the title bar and the main area's
// view: "clear", or what covers it.
constexpr std::string_view focused_clear = R"((() => {
    const el = document.activeElement, box = el.getBoundingClientRect();
    const name = el.textContent.trim() || el.getAttribute('aria-label');
    const banner = document.querySelector('[role=status]').getBoundingClientRect();
    const bar = document.querySelector('.titlebar').getBoundingClientRect();
    const main = document.querySelector('main'), view = main.getBoundingClientRect();
    const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    if (over(box, banner)) return name + ' under the banner: ' + Math.round(box.top) + '..' + Math.round(box.bottom);
    if (box.top < bar.bottom) return name + ' under the title bar at ' + Math.round(box.top);
    if (box.bottom > view.top + main.clientHeight) return name + ' below the view';
    return 'clear';
  })())";

TEST(KeyboardReach, TabScrollsEachControlItReachesClearOfTheUpdateBanner) {
    auto session = start_session("keys-banner", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path work = artefacts / "keys-banner";
    resize(*session, 782, 500);
    const fs::path folder = session->work() / "files";
    std::vector<std::string> files;
    for (int i = 1; i <= 8; ++i)
        files.push_back(write_file(folder / fmt::format("file-{}.pdf", i), drawn_pdf(1)).string());
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, files, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('8 files selected')"));
    ASSERT_TRUE(offer_update(*session));
    // From the control before them, Tab reaches Add More and Remove All; each must be seen,
    // whether the screen was scrolled to its end or to its top.
    for (const char* at : {"main.scrollHeight", "0"}) {
        ASSERT_TRUE(session->run_script(fmt::format(
            "const main = document.querySelector('main');"
            "const stops = [...main.querySelectorAll('button, [role=switch], input, select')];"
            "stops[stops.findIndex((b) => b.textContent.trim() === 'Add More') - 1].focus();"
            "main.scrollTop = {}; arguments[0](1)",
            at)));
        for (const char* control : {"Add More", "Remove All"}) {
            ASSERT_TRUE(press(*session, {"Tab"}, "tab"));
            ASSERT_EQ(shown(*session, "document.activeElement.textContent.trim()"), control);
            ASSERT_TRUE(settle(*session));
            EXPECT_EQ(shown(*session, focused_clear), "clear") << "scrolled to " << at;
            shoot(*session,
                  work / fmt::format("{}-from-{}.png", control, at[0] == '0' ? "top" : "end"));
        }
    }
}

TEST(KeyboardReach, TheGuidedTourHoldsTheFocusShowsItAndHandsItOnWhenItEnds) {
    auto session = start_session("keys-tour", R"({"onboardingCompleted":true,"locale":"en"})");
    REQUIRE_SESSION(session);
    const fs::path work = artefacts / "keys-tour";
    const fs::path input = write_file(session->work() / "files" / "scan.pdf", drawn_pdf(1));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, {input.string()}, session->work() / "drag"));
    const auto tour_shown = [&] {
        return wait_for(*session,
                        "document.querySelector('.driver-popover .driver-popover-next-btn')") &&
               settle(*session);
    };
    ASSERT_TRUE(tour_shown());
    // Escape at once ends the tour; the focus lands on a control of the screen, not on nothing.
    ASSERT_TRUE(press(*session, {"Escape"}, "escape"));
    ASSERT_TRUE(wait_for(*session, "!document.querySelector('.driver-popover')"));
    auto focused = wait_for(*session,
                            "document.activeElement && document.activeElement !== document.body &&"
                            " (document.activeElement.getAttribute('aria-label') || "
                            "document.activeElement.textContent.trim())",
                            3000);
    EXPECT_TRUE(focused) << "focus on " << shown(*session, "document.activeElement?.tagName");
    if (focused)
        std::fprintf(stderr, "after Escape the focus is on %s\n", focused->text.c_str());
    shoot(*session, work / "after-escape.png");

    // Show Guide runs it again. Each control the keyboard reaches: where it lies and whether a
    // ring shows it, read as it takes the focus.
    ASSERT_TRUE(choose_from_menu(*session, "Show Guide"));
    ASSERT_TRUE(tour_shown());
    ASSERT_TRUE(session->run_script(R"(
        window.tourFocus = [];
        document.addEventListener('focusin', (event) => {
          const el = event.target, s = getComputedStyle(el);
          const ring = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;
          const where = el.closest('.driver-popover') ? 'tour' : 'OUTSIDE';
          window.tourFocus.push(where + ' ' + (el.getAttribute('aria-label') || el.textContent.trim()).slice(0, 20)
            + ' (' + s.outlineStyle + ' ' + s.outlineWidth + ')' + (ring ? '' : ' WITHOUT A RING'));
        });
        arguments[0](1);)"));
    ASSERT_TRUE(press(*session, {"Tab", "Tab", "Tab", "Tab", "Tab", "shift+Tab"}, "tabs"));
    ASSERT_TRUE(settle(*session));
    shoot(*session, work / "tabbed.png");
    auto log = session->run_script("arguments[0](window.tourFocus)");
    ASSERT_TRUE(log);
    std::vector<std::string> faults;
    for (const json::Value& entry : log->items)
        if (!entry.text.starts_with("tour ") || entry.text.ends_with("WITHOUT A RING"))
            faults.push_back(entry.text);
    EXPECT_GE(log->items.size(), 6u);
    EXPECT_EQ(faults, std::vector<std::string>{}) << shown(*session, "window.tourFocus.join('; ')");
}

TEST(KeyboardReach, StartOverDiscardsAFileDroppedOnTheLoadedScreen) {
    auto session = start_session("keys-start-over", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path work = artefacts / "keys-start-over";
    const fs::path folder = session->work() / "files";
    const fs::path first = write_file(folder / "first.pdf", drawn_pdf(1));
    const fs::path second = write_file(folder / "second.pdf", drawn_pdf(2));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, {first.string()}, session->work() / "drag-first"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('first.pdf')"));
    ASSERT_TRUE(drag_files(*session, {second.string()}, session->work() / "drag-second"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[role=alert]')"));
    EXPECT_EQ(shown(*session, "document.querySelector('[role=alert]').innerText.trim()"),
              "This screen does not take dropped files: start over, then drop them again.");
    shoot(*session, work / "held.png");
    ASSERT_TRUE(click_button(*session, "Start over"));
    // A held drop would be taken at once, before the start screen is ever painted.
    EXPECT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop your PDF here')", 5000))
        << shown(*session, "document.querySelector('main').innerText");
    ASSERT_TRUE(settle(*session));
    EXPECT_EQ(shown(*session,
                    "document.body.innerText.includes('second.pdf') ||"
                    " document.body.innerText.includes('Analyzing')"),
              "false");
    shoot(*session, work / "after-start-over.png");
}

// Every amber or green text of the light look, measured against what lies behind it (the
// colours as painted into a canvas, the backgrounds of its boxes laid over the page's), with
// its contrast ratio when that is below 4.5.
constexpr std::string_view weak_texts = R"((() => {
    const canvas = document.createElement('canvas'); canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const rgba = (css) => { ctx.clearRect(0, 0, 1, 1); ctx.fillStyle = css; ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data; return [d[0], d[1], d[2], d[3] / 255]; };
    const over = (top, under) => top.slice(0, 3).map((c, i) => c * top[3] + under[i] * (1 - top[3]));
    const lum = (c) => { const l = c.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
    const out = [];
    for (const el of document.querySelectorAll('[class*="text-amber-"], [class*="text-green-"]')) {
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
      if (!own || el.getClientRects().length === 0) continue;
      const chain = []; for (let e = el; e; e = e.parentElement) chain.unshift(e);
      let back = [255, 255, 255];
      for (const e of chain) back = over(rgba(getComputedStyle(e).backgroundColor), back);
      const text = over(rgba(getComputedStyle(el).color), back);
      const [hi, lo] = [lum(text), lum(back)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      out.push(el.textContent.trim().slice(0, 30) + ': ' + ratio.toFixed(2) + (ratio < 4.5 ? ' BELOW 4.5' : ''));
    }
    return out;
  })())";

// The measured texts, and those of them below 4.5.
std::pair<std::string, std::vector<std::string>> text_contrast(DesktopSession& session) {
    auto list = session.run_script(fmt::format("arguments[0]({})", weak_texts));
    if (!list)
        return {list.error(), {"driver: " + list.error()}};
    std::string all;
    std::vector<std::string> faults;
    for (const json::Value& item : list->items) {
        all += item.text + "; ";
        if (item.text.ends_with("BELOW 4.5"))
            faults.push_back(item.text);
    }
    return {all, faults};
}

TEST(KeyboardReach, TheLightLooksTextsReadAndNothingShowsThroughTheTitleBar) {
    // The temporary folder is a plain file, so recognition fails and the result warns in amber.
    const fs::path plain = write_file(artefacts / "keys-looks-tmp", "not a folder");
    auto session = start_session(
        "keys-looks",
        R"({"onboardingCompleted":true,"locale":"en","tour_compress":true,"ocrEnabled":true,)"
        R"("appearance":"light"})",
        {"TMPDIR=" + plain.string()});
    REQUIRE_SESSION(session);
    const fs::path work = artefacts / "keys-looks";
    resize(*session, 782, 500);
    // A scan that compresses smaller, in the green, while its recognition fails, in amber.
    const fs::path input = session->work() / "files" / "scan.pdf";
    fs::create_directories(input.parent_path());
    fs::copy_file(fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / "c02-22.pdf", input);
    ASSERT_TRUE(drop_and_compress(*session, input));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-testid=settings-used]')", 90000));
    ASSERT_TRUE(settle(*session));
    const auto [measured, faults] = text_contrast(*session);
    std::fprintf(stderr, "result screen: %s\n", measured.c_str());
    EXPECT_FALSE(measured.empty());
    EXPECT_EQ(faults, std::vector<std::string>{}) << measured;

    // Scrolled to its end, the screen passes under the title bar, which hides it.
    ASSERT_TRUE(session->run_script(
        "const main = document.querySelector('main'); main.scrollTop = main.scrollHeight;"
        "arguments[0](1)"));
    ASSERT_TRUE(settle(*session));
    EXPECT_EQ(shown(*session,
                    "getComputedStyle(document.querySelector('.titlebar')).backgroundColor"
                    " === getComputedStyle(document.body).backgroundColor &&"
                    " !getComputedStyle(document.querySelector('.titlebar'))"
                    ".backgroundColor.startsWith('rgba')"),
              "true")
        << shown(*session, "getComputedStyle(document.querySelector('.titlebar')).backgroundColor");
    shoot(*session, work / "result-scrolled-782x500.png");
}

}  // namespace
}  // namespace velloma::e2e
