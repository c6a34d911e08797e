/*
 * End-to-end tests that drive the running desktop program through a DesktopSession, each started
 * with saved settings. Each test drops corpus or hand-made files onto the window, clicks through
 * the page by visible button text, answers native dialogs and waits on script conditions evaluated
 * in the page. Results are checked on disk by size, byte-for-byte contents and qpdf --check, and
 * in the page by text and layout_faults. Screenshots are saved under artefacts. copy_in and
 * files_in prepare and snapshot the test's own folders, and qpdf_checks runs the external
 * validator as a child process.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <thread>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True only if qpdf started, ended within 60 s and exited with 0, so a missing qpdf or a hang
// fails the check rather than passing it.
bool qpdf_checks(const fs::path& file, const fs::path& log) {
    ChildProcess check;
    return check.start({"qpdf", "--check", file.string()}, {}, log) && check.wait(60s) &&
           check.exit_code() == 0;
}

// The script hands the body's visible text back through its arguments[0] callback, and text_of
// turns the returned value into a string.
std::string page_text(DesktopSession& session) {
    return text_of(session.run_script("arguments[0](document.body.innerText)"));
}

// Corpus files copied into the test's own folder, so outputs proposed beside them land there.
fs::path copy_in(const fs::path& folder, std::string_view corpus_name, std::string_view as) {
    // create_directories does nothing if the folder already exists, so repeated calls into one
    // folder work; copy_file with default options throws if the target exists.
    fs::create_directories(folder);
    const fs::path target = folder / as;
    fs::copy_file(fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / corpus_name, target);
    return target;
}

TEST(InterfaceFlows, OneFileDroppedCompressedAndShown) {
    auto session = start_session("flow-single", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    const fs::path input = copy_in(folder, "c02-22.pdf", "scan.pdf");
    // The drag is sent only once the start screen shows its drop prompt.
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, {input.string()}, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Compress PDF')"));
    ASSERT_TRUE(click_button(*session, "Maximum"));
    ASSERT_TRUE(click_button(*session, "Compress PDF"));
    // The save dialog proposes scan-compressed.pdf beside the input; Enter takes it.
    ASSERT_TRUE(answer_native_dialog(*session, "Save compressed PDF", {"key", "Return"},
                                     session->work() / "save"));
    // The condition evaluates to the string 'done' only once the text appears, which lets the
    // wait's result be compared as text; compression gets up to 60000 ms.
    ASSERT_EQ(text_of(wait_for(*session,
                               "document.body.innerText.includes('Compressed!') && 'done'", 60000)),
              "done");
    const fs::path output = folder / "scan-compressed.pdf";
    ASSERT_TRUE(fs::exists(output));
    // Maximum compression of this scan must give a file smaller than the input.
    EXPECT_LT(fs::file_size(output), fs::file_size(input));
    EXPECT_TRUE(qpdf_checks(output, session->work() / "check.log"));
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
    save_screenshot(*session, artefacts / "flow-single" / "result.png");
}

// Maps each entry directly inside the given folders, not recursing, to its full bytes read in
// binary mode; being a std::map, iteration is in sorted path order.
std::map<fs::path, std::string> files_in(const std::vector<fs::path>& folders) {
    std::map<fs::path, std::string> found;
    for (const fs::path& folder : folders)
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            found[entry.path()].assign(std::istreambuf_iterator<char>(in), {});
        }
    return found;
}

TEST(InterfaceFlows, ABatchOfFiveKeepsEveryFileThatWasThereAndReportsTheBrokenOne) {
    auto session = start_session("flow-batch", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    const fs::path out = session->work() / "out";
    // Each good input and the output the row must show: the first one's usual name is taken.
    const std::vector<std::pair<std::string, std::string>> made{
        {"c02-22.pdf", "c02-22-compressed-2.pdf"},
        {"3small.pdf", "3small-compressed.pdf"},
        {"palette.pdf", "palette-compressed.pdf"},
        {"lichtenstein.pdf", "lichtenstein-compressed.pdf"}};
    std::vector<std::string> dropped;
    std::string rows;
    // Builds the expected row text in drop order of the good files, e.g. "→
    // c02-22-compressed-2.pdf, → 3small-compressed.pdf, …".
    for (const auto& [input, output] : made) {
        dropped.push_back(copy_in(folder, input, input).string());
        rows += (rows.empty() ? "→ " : ", → ") + output;
    }
    const fs::path broken = folder / "broken.pdf";
    // A PDF header with no body: the program must refuse it. It is inserted at index 2, so the
    // drop order is c02-22, 3small, broken, palette, lichtenstein.
    std::ofstream(broken) << "%PDF-1.7\nthe rest of this file was lost\n";
    dropped.insert(dropped.begin() + 2, broken.string());
    // A file the user already has under the first output's name.
    fs::create_directories(out);
    // Taking c02-22-compressed.pdf in the output folder forces the first output onto the -2 name.
    std::ofstream(out / "c02-22-compressed.pdf") << "kept by the user\n";
    const auto before = files_in({folder, out});

    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, dropped, session->work() / "drag"));
    // EXPECT rather than ASSERT, so a missing refusal message is reported but the batch is still
    // run.
    EXPECT_TRUE(
        wait_for(*session, "document.body.innerText.includes('\"broken.pdf\" was not added')"));
    // Four, not five: the broken file must not be among the selected files.
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('4 files selected')"));
    ASSERT_TRUE(click_button(*session, "Maximum"));
    ASSERT_TRUE(click_button(*session, "Compress All"));
    ASSERT_TRUE(
        choose_folder_in_dialog(*session, "Choose output folder", out, session->work() / "folder"));
    // Four compressions share a 100000 ms limit.
    ASSERT_EQ(text_of(wait_for(*session,
                               "document.querySelector('[data-testid=counts]')?.textContent"
                               ".includes('4 files compressed') && 'done'",
                               100000)),
              "done");
    // Row outputs joined with ", " in page order must equal the rows string built from the made
    // list.
    auto outputs = session->run_script(
        "arguments[0]([...document.querySelectorAll('[data-testid=row-output]')]"
        "  .map((row) => row.textContent.trim()).join(', '))");
    EXPECT_EQ(text_of(outputs), rows);

    // What was there is there, byte for byte; the only new files are the four outputs.
    const auto after = files_in({folder, out});
    // Covers the inputs, the broken file and the user's own c02-22-compressed.pdf, none of which
    // may be changed or removed.
    for (const auto& [path, content] : before) {
        ASSERT_TRUE(after.contains(path)) << path;
        EXPECT_TRUE(after.at(path) == content) << path << " was replaced";
    }
    std::vector<std::string> added;
    for (const auto& [path, content] : after)
        if (!before.contains(path))
            added.push_back(path.filename().string());
    // added follows the map's path order, so "3small…" comes before "c02-22…" ('3' sorts before
    // 'c').
    EXPECT_EQ(added,
              (std::vector<std::string>{"3small-compressed.pdf", "c02-22-compressed-2.pdf",
                                        "lichtenstein-compressed.pdf", "palette-compressed.pdf"}));
    for (const auto& [input, output] : made) {
        ASSERT_TRUE(fs::exists(out / output)) << output;
        EXPECT_LT(fs::file_size(out / output), fs::file_size(folder / input)) << output;
        EXPECT_TRUE(qpdf_checks(out / output, session->work() / "check.log")) << output;
    }
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
    save_screenshot(*session, artefacts / "flow-batch" / "summary.png");
}

TEST(InterfaceFlows, CancelMidJobReturnsToTheOptionsAndLeavesNoIntermediate) {
    auto session = start_session("flow-cancel", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    // A large input keeps the job running long enough to be cancelled midway.
    const fs::path input = copy_in(folder, "enormous.pdf", "enormous.pdf");
    ASSERT_TRUE(drop_and_compress(*session, input));
    // Cancel is clicked only once the percent display shows the job is under way.
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-testid=percent]')"));
    ASSERT_TRUE(click_button(*session, "Cancel"));
    ASSERT_TRUE(click_button(*session, "Confirm cancellation?"));
    EXPECT_EQ(text_of(wait_for(*session,
                               "document.body.innerText.includes('Compress PDF') && 'options'")),
              "options");
    // Once the job has ended (it may still be finishing a step): nothing but the input, or a
    // complete output the user is told of.
    const fs::path output = folder / "enormous-compressed.pdf";
    std::vector<std::string> left;
    // Polls up to 600 times at 100 ms, about 60 s. The listing is sorted because directory order
    // is unspecified, and "enormous-compressed.pdf" sorts first since '-' comes before '.'. If
    // neither state is reached, left keeps the last listing for the checks below.
    for (int i = 0; i < 600; ++i) {
        left.clear();
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        if (left == std::vector<std::string>{"enormous.pdf"} ||
            left == std::vector<std::string>{"enormous-compressed.pdf", "enormous.pdf"})
            break;
        std::this_thread::sleep_for(100ms);
    }
    // An output that survived the cancel must be a valid PDF, and the page must tell the user it
    // was too late.
    if (fs::exists(output)) {
        EXPECT_EQ(left, (std::vector<std::string>{"enormous-compressed.pdf", "enormous.pdf"}));
        EXPECT_TRUE(qpdf_checks(output, session->work() / "check.log"));
        EXPECT_NE(page_text(*session).find("Cancelled too late"), std::string::npos);
    } else {
        EXPECT_EQ(left, std::vector<std::string>{"enormous.pdf"});
    }
}

TEST(InterfaceFlows, SettingsChosenInTheDialogAreThereAfterARestart) {
    auto session = start_session("flow-restart", onboarded_settings);
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(click_button(*session, "Settings"));
    // Both selects must exist: the script below takes the first as appearance and the second as
    // language.
    ASSERT_TRUE(
        wait_for(*session, "document.querySelectorAll('[role=dialog] select').length === 2"));
    // Chosen again until the dialog shows it: a loaded machine may still be settling the page.
    auto chosen = session->run_script(
        "const done = arguments[arguments.length - 1]; let tries = 0;"
        "const choose = () => {"
        "  const [appearance, language] = document.querySelectorAll('[role=dialog] select');"
        "  appearance.value = 'dark'; appearance.dispatchEvent(new Event('change', { bubbles: true "
        "}));"
        "  language.value = 'de'; language.dispatchEvent(new Event('change', { bubbles: true }));"
        "  setTimeout(() => { const title = document.querySelector('[role=dialog] h2').textContent;"
        "    if (title === 'Einstellungen' || ++tries > 20) done(title); else choose(); }, 300); };"
        "choose();");
    EXPECT_EQ(text_of(chosen), "Einstellungen");
    // The store writes the file by itself shortly after the last change.
    const fs::path stored = session->data_home() / "org.example.velloma" / "settings.json";
    std::string content;
    // Looks for both keys in the file's compact JSON form.
    const auto both = [&] {
        return content.find(R"("locale":"de")") != std::string::npos &&
               content.find(R"("appearance":"dark")") != std::string::npos;
    };
    // Re-reads the file every 100 ms for up to about 20 s; content starts empty, so the first
    // check always fails and one read is always made.
    for (int i = 0; i < 200 && !both(); ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream in(stored);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_TRUE(both()) << content;
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(session->restart_program());
    // After the restart, the dark class and the German drop text together show both settings were
    // loaded from the stored file.
    EXPECT_EQ(text_of(wait_for(*session,
                               "document.documentElement.classList.contains('dark') "
                               "&& document.body.innerText.includes('PDF hier ablegen') "
                               "&& 'kept'")),
              "kept");
}

TEST(InterfaceFlows, TheNoticesViewerShowsItsFirstScreenQuicklyAndWrapsEveryBlock) {
    auto session = start_session("flow-notices", onboarded_settings);
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    // Resolves only after the page's next animation frame has run.
    const auto next_frame = [&] {
        return session->run_script("requestAnimationFrame(() => arguments[0](1))");
    };
    // The program's first frame, which a loaded machine paints a second or two after the page
    // is there: what the viewer shows before it is seen by nobody.
    ASSERT_TRUE(next_frame());
    ASSERT_TRUE(click_button(*session, "About"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Notices')"));
    std::this_thread::sleep_for(1s);  // as long as a person takes to find the link
    // The pointer's way to the link repaints the dialog; without it, the click's frame would
    // also carry the About dialog's first repaint (its shadows: 0.2-0.8 s here).
    ASSERT_TRUE(next_frame());
    // From the click to the first rendered licence text, measured in the page.
    auto first = session->run_script(
        "const done = arguments[arguments.length - 1];"
        "const button = [...document.querySelectorAll('button')].find((b) =>"
        "  b.textContent.trim() === 'Notices & Acknowledgements');"
        "const started = performance.now(); button.click();"
        "const check = () => document.querySelector('.oss-prose > *')"
        "  ? requestAnimationFrame(() => done(performance.now() - started))"
        "  : setTimeout(check, 5);"
        "check();");
    ASSERT_TRUE(first) << first.error();
    // Figures vary with the load of the shared machine; the run keeps them.
    ::testing::Test::RecordProperty("first_screen_ms", static_cast<int>(first->number()));
    std::fprintf(stderr, "notices: first screen after %.0f ms\n", first->number());
    // The bound is loose, for a loaded machine; an idle one shows it within a few frames.
    EXPECT_LT(first->number(), 2000);
    // Once all of it is there, no block is wider than the text.
    ASSERT_TRUE(wait_for(*session, R"((() => {
        const n = document.querySelector('.oss-prose').children.length, now = Date.now();
        if (n !== window.seenCount) { window.seenCount = n; window.seenAt = now; }
        return n > 50 && now - window.seenAt > 1000; })())",
                         60000));
    // Counts blocks wider than the prose box, or overflowing their own width, with 1 px slack. The
    // result reads "N of M", where M is the number of pre blocks.
    auto wide = session->run_script(
        "const done = arguments[arguments.length - 1];"
        "const prose = document.querySelector('.oss-prose');"
        "done([...prose.querySelectorAll('pre, blockquote, table, p')].filter((b) =>"
        "  b.getBoundingClientRect().width > prose.clientWidth + 1 || b.scrollWidth > "
        "b.clientWidth + 1).length + ' of ' + prose.querySelectorAll('pre').length);");
    // Only the prefix is compared, so the pre count may be anything but N must be 0; "10 of 3"
    // would give "10 of" and fail.
    EXPECT_EQ(text_of(wide).substr(0, 5), "0 of ");
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
    save_screenshot(*session, artefacts / "flow-notices" / "notices.png");
}

TEST(InterfaceFlows, EveryDialogFitsTheSmallestWindowInEveryLanguage) {
    auto session = start_session("flow-dialogs", onboarded_settings);
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    // 782×500 is the window size this test checks the dialog at.
    resize(*session, 782, 500);
    ASSERT_TRUE(click_button(*session, "Settings"));
    ASSERT_TRUE(
        wait_for(*session, "document.querySelectorAll('[role=dialog] select').length === 2"));
    // The doubled braces are fmt escapes for the script's literal object braces. Each locale is
    // set on the language select, given 200 ms to render, then checked for layout faults.
    for (const char* locale : {"en", "es", "fr", "de", "it", "pt", "zh", "ja", "ru", "uk"}) {
        ASSERT_TRUE(session->run_script(fmt::format(
            "const done = arguments[arguments.length - 1];"
            "const language = document.querySelectorAll('[role=dialog] select')[1];"
            "language.value = '{}'; language.dispatchEvent(new Event('change', {{ bubbles: true "
            "}}));"
            "setTimeout(() => done(1), 200);",
            locale)));
        EXPECT_EQ(layout_faults(*session), std::vector<std::string>{}) << locale;
        // Screenshots are kept only for German and Chinese.
        if (std::string_view(locale) == "de" || std::string_view(locale) == "zh")
            save_screenshot(*session,
                            artefacts / "flow-dialogs" / fmt::format("settings-{}.png", locale));
    }
}

}  // namespace
}  // namespace velloma::e2e
