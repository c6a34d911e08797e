// Smaller things of the screens, each in the real program: the update banner at the smallest
// window, a batch row's remove button reached by Tab, the context menu walked with the arrow
// keys, and the Japanese welcome line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ScreenDetails, TheUpdateBannerLeavesTheGrayscaleSwitchWithinReachAtTheSmallestWindow) {
    auto session = start_session(
        "details-banner",
        R"({"onboardingCompleted":true,"locale":"ru","tour_compress":true,"appearance":"dark"})");
    REQUIRE_SESSION(session);
    resize(*session, 782, 500);
    const fs::path input = write_file(session->work() / "files" / "scan.pdf", drawn_pdf(1));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('button')"));
    ASSERT_TRUE(drag_files(*session, {input.string()}, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-tour=grayscale]')"));
    // The release server is out of reach here: the update check is answered to the page as
    // the native side answers when a newer version exists.
    ASSERT_TRUE(session->run_script(R"(
        const done = arguments[0];
        const channel = window.webkit.messageHandlers.velloma;
        const post = channel.postMessage.bind(channel);
        channel.postMessage = (message) => {
          if (message.cmd !== 'check_for_updates') return post(message);
          setTimeout(() => window.__VELLOMA__.__answer(message.id, { ok: true, value: {
            updateAvailable: true, currentVersion: '1.3.0', latestVersion: '1.4.0',
            downloadUrl: 'https://example.invalid/velloma-1.4.0.exe', releaseNotes: '',
            releaseDate: '2026-12-01' } }), 0);
          return Promise.resolve(null);
        };
        document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 300,
          clientY: 300 }));
        setTimeout(() => { [...document.querySelectorAll('[role=menuitem]')].find((item) =>
          item.textContent.trim() === 'Проверить обновления').click(); done(1); }, 100);)"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[role=status] button')"));
    ASSERT_TRUE(settle(*session));
    shoot(*session, artefacts / "details-banner" / "banner-ru-782x500.png");
    // Scrolled to its end, the screen's last control lies above the banner.
    const std::string clear = shown(*session, R"((() => {
        const main = document.querySelector('main');
        main.scrollTop = main.scrollHeight;
        const banner = document.querySelector('[role=status]').getBoundingClientRect();
        const toggle = document.querySelector('[data-tour=grayscale]').getBoundingClientRect();
        return toggle.bottom <= banner.top ? 'clear' : `covered: switch ends at ${toggle.bottom},`
          + ` banner starts at ${banner.top}, the screen scrolls ${main.scrollHeight - main.clientHeight} px`;
      })())");
    EXPECT_EQ(clear, "clear");
    shoot(*session, artefacts / "details-banner" / "banner-ru-782x500-scrolled.png");
}

TEST(ScreenDetails, ARemoveButtonReachedByTabShowsAndTheMenuWalksWithTheArrows) {
    auto session = start_session("details-keys", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    const std::vector<std::string> files{write_file(folder / "a.pdf", drawn_pdf(1)).string(),
                                         write_file(folder / "b.pdf", drawn_pdf(2)).string()};
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, files, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('2 files selected')"));
    // From Remove All, Tab reaches the first row's remove button; it must then be seen.
    ASSERT_TRUE(session->run_script(
        "const done = arguments[0]; [...document.querySelectorAll('button')].find((b) =>"
        " b.textContent.trim() === 'Remove All').focus(); done(1)"));
    ASSERT_TRUE(press(*session, {"Tab"}, "tab"));
    const std::string focused =
        shown(*session, "document.activeElement?.getAttribute('aria-label')");
    ASSERT_EQ(focused, "Remove");
    // The button fades in: what counts is where the fade ends.
    EXPECT_TRUE(
        wait_for(*session, "getComputedStyle(document.activeElement).opacity === '1'", 5000))
        << shown(*session, "getComputedStyle(document.activeElement).opacity");
    shoot(*session, artefacts / "details-keys" / "remove-by-tab.png");

    // A right-click opens the menu; Down walks it from the first entry, Up wraps to the last.
    const WindowRect window = window_rect(*session);
    ChildProcess click;
    ASSERT_TRUE(click.start({"xdotool", "mousemove", std::to_string(window.x + 300),
                             std::to_string(window.y + 420), "click", "3"},
                            session->display_env(), session->work() / "right-click.log"));
    ASSERT_TRUE(click.wait(30s));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[role=menu]')"));
    ASSERT_TRUE(press(*session, {"Down", "Down"}, "down"));
    EXPECT_EQ(shown(*session, "document.activeElement?.textContent.trim()"), "Open Files…");
    shoot(*session, artefacts / "details-keys" / "menu-arrows.png");
    ASSERT_TRUE(press(*session, {"Up", "Up"}, "up"));
    EXPECT_EQ(shown(*session, "document.activeElement?.textContent.trim()"), "Visit Velloma");
    // Enter chooses the focused entry, as a click does.
    ASSERT_TRUE(press(*session, {"Up", "Return"}, "enter"));
    EXPECT_TRUE(wait_for(*session, "document.querySelector('[role=dialog]')", 5000));
    EXPECT_EQ(shown(*session, "document.querySelector('[role=menu]')"), "null");
}

TEST(ScreenDetails, TheJapaneseWelcomeLineEndsAsJapaneseDoes) {
    auto session = start_session("details-welcome", R"({"locale":"ja"})");
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[role=dialog] h1')"));
    resize(*session, 782, 500);
    const std::string line = shown(
        *session, "[...document.querySelectorAll('[role=dialog] p')].at(-1).innerText.trim()");
    EXPECT_EQ(line, "続行すると、利用規約とプライバシーポリシーに同意したものとみなされます。");
    shoot(*session, artefacts / "details-welcome" / "welcome-ja-782x500.png");
}

}  // namespace
}  // namespace velloma::e2e
