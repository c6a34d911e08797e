/*
 * End-to-end tests that the interface reports what really happened: a failed update check, the
 * welcome dialog's consent switches, focus kept inside dialogs, a batch with an encrypted file,
 * the Ultra warning and a cancelled batch. Each test starts its own session, drives it through the
 * shared helpers with real drags, clicks and keys, and reads the page's text and the settings file
 * the program writes. Screenshots go under artefacts. log_focus must run before the keys whose
 * focus moves focus_log and outside then check.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the settings file the program keeps under the session's data home; a file not yet written
// reads as the empty string.
std::string stored_settings(DesktopSession& session) {
    std::ifstream in(session.data_home() / "org.example.velloma" / "settings.json");
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every element that took the focus from now on, described by its text or label and by
// whether it lies inside the top dialog.
void log_focus(DesktopSession& session) {
    // Starts an empty log and adds a focusin listener for the rest of the page's life. An entry
    // starts with OUT when no dialog is open or the element lies outside the last dialog in
    // document order. Names come from aria-label, title, text or tag, cut to 40 characters.
    ASSERT_TRUE(session.run_script(R"(
        window.focusLog = [];
        document.addEventListener('focusin', (event) => {
          const el = event.target, dialogs = document.querySelectorAll('[role=dialog]');
          const inside = dialogs.length > 0 && dialogs[dialogs.length - 1].contains(el);
          const name = (el.getAttribute('aria-label') || el.title || el.textContent || el.tagName).trim();
          window.focusLog.push((inside ? 'in: ' : 'OUT: ') + name.slice(0, 40));
        });
        arguments[0](1);)"));
}

std::vector<std::string> focus_log(DesktopSession& session) {
    // A failed script gives an empty list, the same as no focus moves.
    auto log = session.run_script("arguments[0](window.focusLog)");
    std::vector<std::string> out;
    if (log)
        for (const json::Value& item : log->items)
            out.push_back(item.text);
    return out;
}

// Keeps only the entries for elements that took the focus outside the top dialog.
std::vector<std::string> outside(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& entry : log)
        if (entry.starts_with("OUT"))
            out.push_back(entry);
    return out;
}

TEST(HonestInterface, ACheckThatCouldNotReachTheServerSaysSoAndKeepsTheTime) {
    // No release server is reachable from the test machine: the check cannot run.
    auto session = start_session(
        "honest-update",
        R"({"onboardingCompleted":true,"locale":"en","tour_compress":true,"autoCheckUpdates":false,"lastUpdateCheck":0})");
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(click_button(*session, "Settings"));
    ASSERT_TRUE(click_button(*session, "Check for updates now"));
    // The expression answers whichever of the two messages the page shows, waiting up to 90 s for
    // the network attempt to give up.
    auto said =
        wait_for(*session,
                 "[\"Couldn't check for updates. Try again later.\", \"You're on the latest "
                 "version!\"].find((text) => document.body.innerText.includes(text))",
                 90000);
    shoot(*session, artefacts / "honest-update" / "settings-after-check.png");
    EXPECT_EQ(text_of(said), "Couldn't check for updates. Try again later.");
    std::this_thread::sleep_for(1s);  // past the store's own write delay
    // A check that never reached the server must leave the stored time at 0.
    EXPECT_EQ(stored_settings(*session).find(R"("lastUpdateCheck":0)") != std::string::npos, true)
        << stored_settings(*session);
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
}

TEST(HonestInterface, EnterOnAConsentSwitchFlipsItAndOnlyGetStartedCompletesTheWelcome) {
    auto session = start_session("honest-welcome");
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Get Started')"));
    log_focus(*session);
    // Tab as a person would until the analytics switch has the focus.
    const std::string on_switch =
        "document.activeElement?.textContent.includes('Send anonymous usage analytics')";
    // Each round waits up to 200 ms for the switch to hold the focus and presses one Tab when it
    // does not, so at most 12 Tabs are sent.
    for (int i = 0; i < 12 && !wait_for(*session, on_switch, 200); ++i)
        ASSERT_TRUE(press(*session, {"Tab"}, "tab"));
    ASSERT_TRUE(wait_for(*session, on_switch, 200));
    ASSERT_TRUE(press(*session, {"Return"}, "enter-switch"));
    // The expression yields the text only when the first switch reads aria-checked false and the
    // welcome is still open.
    EXPECT_EQ(
        text_of(wait_for(*session,
                         "document.querySelector('[role=switch]')?.getAttribute('aria-checked')"
                         " === 'false' && document.body.innerText.includes('Get Started')"
                         " && 'flipped, still open'",
                         3000)),
        "flipped, still open");
    shoot(*session, artefacts / "honest-welcome" / "after-enter-on-switch.png");
    // 500 ms lets any settings write land before checking that Enter did not complete the welcome.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(stored_settings(*session).find(R"("onboardingCompleted":true)"), std::string::npos);

    // Thirteen more Tabs never leave the dialog for the title bar, the drop zone or the corner
    // buttons behind it; they end on the error-report switch, and Space there flips that
    // switch and opens nothing over the dialog.
    ASSERT_TRUE(press(*session, std::vector<std::string>(13, "Tab"), "tabs"));
    EXPECT_EQ(outside(focus_log(*session)), std::vector<std::string>{});
    ASSERT_TRUE(press(*session, {"space"}, "space"));
    // One dialog is open and both switches are off: the Space turned the second one off without
    // opening anything.
    EXPECT_EQ(text_of(session->run_script(
                  "arguments[0](String(document.querySelectorAll('[role=dialog]').length) + ' ' +"
                  " [...document.querySelectorAll('[role=switch]')].map((s) =>"
                  " s.getAttribute('aria-checked')).join(' '))")),
              "1 false false");

    // Get Started, reached from the keyboard, completes it with the switches as left.
    for (int i = 0; i < 6 && !wait_for(*session,
                                       "document.activeElement?.textContent.trim() === "
                                       "'Get Started'",
                                       200);
         ++i)
        ASSERT_TRUE(press(*session, {"Tab"}, "tab"));
    ASSERT_TRUE(press(*session, {"Return"}, "enter-start"));
    ASSERT_TRUE(wait_for(*session, "!document.querySelector('[role=dialog]')"));
    std::string stored;
    // The store writes after the dialog closes, so the file is polled for up to three seconds
    // until it holds the completed flag.
    for (int i = 0; i < 30 && stored.find(R"("onboardingCompleted":true)") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(100ms);
        stored = stored_settings(*session);
    }
    EXPECT_NE(stored.find(R"("analyticsEnabled":false)"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("errorReportingEnabled":false)"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("onboardingCompleted":true)"), std::string::npos) << stored;
}

TEST(HonestInterface, SettingsOpenedFromTheKeyboardHoldsTheFocusAndGivesItBack) {
    auto session = start_session("honest-focus", onboarded_settings);
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    // The script focuses the Settings button, so the Return below opens the dialog as a keyboard
    // user would. It answers whether the focus took.
    ASSERT_TRUE(
        session->run_script("const button = [...document.querySelectorAll('button')].find((b) =>"
                            "  b.getAttribute('aria-label') === 'Settings'); button.focus();"
                            "arguments[0](document.activeElement === button)"));
    ASSERT_TRUE(press(*session, {"Return"}, "open"));
    // A select inside the dialog means its content has rendered. The focus log starts only then,
    // so it holds the Tab moves alone.
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[role=dialog] select')"));
    log_focus(*session);
    EXPECT_EQ(
        text_of(session->run_script("arguments[0](document.querySelector('[role=dialog]').contains("
                                    "document.activeElement) && 'inside')")),
        "inside");
    // Twelve Tabs and three Shift+Tabs make 15 focus moves, hence at least 15 log entries.
    ASSERT_TRUE(press(*session,
                      {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab",
                       "Tab", "shift+Tab", "shift+Tab", "shift+Tab"},
                      "tabs"));
    const auto log = focus_log(*session);
    EXPECT_GE(log.size(), 15u);
    EXPECT_EQ(outside(log), std::vector<std::string>{});
    shoot(*session, artefacts / "honest-focus" / "settings-tabbed.png");
    ASSERT_TRUE(press(*session, {"Escape"}, "escape"));
    ASSERT_TRUE(wait_for(*session, "!document.querySelector('[role=dialog]')"));
    // Escape closes the dialog, and within three seconds the focus must be back on the Settings
    // button that opened it.
    EXPECT_EQ(
        text_of(wait_for(*session, "document.activeElement?.getAttribute('aria-label')", 3000)),
        "Settings");
}

// A file that opens only with a password, made from a corpus file.
fs::path encrypted_copy(const fs::path& folder, std::string_view name) {
    // qpdf encrypts the corpus file with 256-bit keys, user password user and owner password
    // owner, and runs with an empty environment. Failures are only expected, not asserted, so the
    // path comes back either way.
    fs::create_directories(folder);
    const fs::path target = folder / name;
    ChildProcess qpdf;
    EXPECT_TRUE(qpdf.start(
        {"qpdf", "--encrypt", "user", "owner", "256", "--",
         (fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / "c02-22.pdf").string(), target.string()},
        {}, folder / "qpdf.log"));
    EXPECT_TRUE(qpdf.wait(60s));
    return target;
}

TEST(HonestInterface, ABatchWithAnEncryptedFileMarksItAtOnceAndSaysWhatHappened) {
    auto session = start_session("honest-batch", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    const fs::path out = session->work() / "out";
    fs::create_directories(out);
    const fs::path locked = encrypted_copy(folder, "encrypted-user.pdf");
    const fs::path good = folder / "cmyk.pdf";
    fs::copy_file(fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / "cmyk.pdf", good);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, {locked.string(), good.string()}, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('2 files selected')"));
    // Marked as soon as its probe answered, before any run.
    auto listed = wait_for(*session,
                           "document.querySelector('[data-testid=row-meta]')?.innerText.trim()"
                           ".match(/^Encrypted · [0-9.]+ KB$/)?.[0]",
                           10000);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error());
    shoot(*session, artefacts / "honest-batch" / "list.png");
    ASSERT_TRUE(click_button(*session, "Maximum"));
    ASSERT_TRUE(click_button(*session, "Compress All"));
    ASSERT_TRUE(
        choose_folder_in_dialog(*session, "Choose output folder", out, session->work() / "folder"));
    // The counts appear when the batch is over, awaited for up to 100 s.
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-testid=counts]')", 100000));
    EXPECT_EQ(text_of(session->run_script(
                  "arguments[0](document.querySelector('[data-testid=counts]').innerText.trim())")),
              "1 files compressed · 1 failed");
    // The row as laid out: the percentage apart from the sizes, and no output named for the
    // file that was never written.
    auto rows = session->run_script(
        "arguments[0]([...document.querySelectorAll('[data-testid=row-detail]')].map((detail) =>"
        " detail.closest('li').innerText"
        ".replace(/\\s+/g, ' ').trim()))");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->items.size(), 2u);
    // The encrypted row shows no arrow to an output, only the reason it failed.
    EXPECT_EQ(rows->items[0].text.find("→"), std::string::npos) << rows->items[0].text;
    EXPECT_NE(rows->items[0].text.find("encrypted PDFs are not supported"), std::string::npos)
        << rows->items[0].text;
    EXPECT_TRUE(rows->items[1].text.find(" KB -") != std::string::npos) << rows->items[1].text;
    EXPECT_FALSE(fs::exists(out / "encrypted-user-compressed.pdf"));
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
    shoot(*session, artefacts / "honest-batch" / "summary.png");
}

}  // namespace
}  // namespace velloma::e2e

namespace velloma::e2e {
namespace {

TEST(HonestInterface, UltraOnAFileWithTextSaysTheTextIsLostWithoutOcr) {
    auto session = start_session("honest-ultra", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path input = session->work() / "files" / "graph_ocred.pdf";
    fs::create_directories(input.parent_path());
    fs::copy_file(fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / "graph_ocred.pdf", input);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, {input.string()}, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Compress PDF')"));
    ASSERT_TRUE(click_button(*session, "Ultra"));
    // Takes the last non-empty line of the OCR section, where the Ultra warning is expected.
    const std::string help =
        "document.querySelector('[data-tour=ocr]').innerText.split('\\n').map((line) =>"
        " line.trim()).filter(Boolean).at(-1)";
    EXPECT_EQ(text_of(wait_for(*session, help, 3000)),
              "Ultra turns every page into an image: its text is lost unless OCR is on.");
    shoot(*session, artefacts / "honest-ultra" / "ultra-options.png");
}

TEST(HonestInterface, CancelAllSaysTheBatchWasCancelledAndWhatWasNotStarted) {
    auto session = start_session("honest-cancel", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    const fs::path out = session->work() / "out";
    fs::create_directories(folder);
    fs::create_directories(out);
    std::vector<std::string> dropped;
    // The drop order fixes which row is last, and that row must read Not started.
    for (const char* name : {"enormous.pdf", "3small.pdf"}) {
        fs::copy_file(fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / name, folder / name);
        dropped.push_back((folder / name).string());
    }
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, dropped, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('2 files selected')"));
    ASSERT_TRUE(click_button(*session, "Compress All"));
    ASSERT_TRUE(
        choose_folder_in_dialog(*session, "Choose output folder", out, session->work() / "folder"));
    // Cancel is pressed only once a row reports compressing, so the cancel reaches a run in
    // progress.
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-status=compressing]')"));
    ASSERT_TRUE(click_button(*session, "Cancel All"));
    // Cancel All asks for confirmation through a second button, which must be clicked too.
    ASSERT_TRUE(click_button(*session, "Confirm cancellation?"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-testid=counts]')", 100000));
    // Unlike the shared shown(), this passes the value without String(), so the text comes from
    // text_of on whatever value the page returns.
    const auto shown = [&](std::string_view expression) {
        return text_of(session->run_script(fmt::format("arguments[0]({})", expression)));
    };
    EXPECT_EQ(shown("document.querySelector('h2').innerText.trim()"), "Batch cancelled");
    // The first file is cancelled, or, when the cancel came as it finished, compressed.
    const std::string counts =
        shown("document.querySelector('[data-testid=counts]').innerText.trim()");
    EXPECT_TRUE(counts == "0 files compressed · Cancelled: 1 · Not started: 1" ||
                counts == "1 files compressed · Not started: 1")
        << counts;
    EXPECT_EQ(
        shown("[...document.querySelectorAll('[data-testid=row-detail]')].at(-1).innerText.trim()"),
        "Not started");
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
    shoot(*session, artefacts / "honest-cancel" / "summary.png");
}

}  // namespace
}  // namespace velloma::e2e
