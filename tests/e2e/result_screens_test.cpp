// What the result screens say and where their notices go, in the real program: a text
// recognition that failed or was cut short, toasts beside the screen's main action, and a
// frameless window resized by its edges.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the system's programs without tesseract: a PATH on which the recogniser is
// not installed.
std::string path_without_tesseract(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            const fs::path link = folder / entry.path().filename();
            if (entry.path().filename() != "tesseract" && !fs::exists(fs::symlink_status(link)))
                fs::create_symlink(entry.path(), link, ec);
        }
    }
    return folder.string();
}

// A tesseract that knows English, recognises one word on page 1 at once and takes a minute
// over every other page, so a cancel lands while page 1 has its layer and the rest do not.
std::string path_with_slow_tesseract(const fs::path& folder) {
    write_file(
        folder / "tesseract",
        "#!/bin/sh\n"
        "if [ \"$1\" = --list-langs ]; then printf 'List of available languages (1):\\neng\\n';"
        " exit 0; fi\n"
        "case \"$1\" in *page_1.png) ;; *) sleep 60 ;; esac\n"
        "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop"
        "\\twidth\\theight\\tconf\\ttext\\n'\n"
        "printf '1\\t1\\t0\\t0\\t0\\t0\\t0\\t0\\t600\\t600\\t-1\\t\\n'\n"
        "printf '5\\t1\\t1\\t1\\t1\\t1\\t100\\t100\\t200\\t50\\t95\\tHello\\n'\n");
    fs::permissions(folder / "tesseract", fs::perms::owner_all);
    return folder.string() + ":/usr/local/bin:/usr/bin:/bin";
}

// The whole text of every element the selector finds, one line each.
std::vector<std::string> texts_of(DesktopSession& session, std::string_view selector) {
    auto found = session.run_script(fmt::format(
        "arguments[0]([...document.querySelectorAll({})].map((e) => e.innerText.replace(/\\s+/g, "
        "' ').trim()))",
        json::quote(selector)));
    std::vector<std::string> out;
    if (found)
        for (const json::Value& item : found->items)
            out.push_back(item.text);
    return out;
}

constexpr std::string_view ocr_settings =
    R"({"onboardingCompleted":true,"locale":"en","tour_compress":true,"ocrEnabled":true})";

TEST(ResultScreens, AFailedRecognitionOfOneFileIsShownOnTheResultItself) {
    const fs::path work = artefacts / "result-ocr-single";
    // The temporary folder is a plain file: no page image can be written.
    const fs::path plain = write_file(artefacts / "result-ocr-single-tmp", "not a folder");
    auto session = start_session("result-ocr-single", ocr_settings, {"TMPDIR=" + plain.string()});
    REQUIRE_SESSION(session);
    const fs::path input = write_file(session->work() / "files" / "scan.pdf", drawn_pdf(2));
    ASSERT_TRUE(drop_and_compress(*session, input));
    auto done = wait_for(*session, "document.querySelector('[data-testid=settings-used]')", 90000);
    shoot(*session, work / "result.png");
    ASSERT_TRUE(done) << shown(*session, "document.body.innerText");
    EXPECT_TRUE(fs::exists(session->work() / "files" / "scan-compressed.pdf"));
    // The pill and the settings line say it failed; the card says why, in words.
    EXPECT_EQ(shown(*session, "document.querySelector('[data-testid=ocr-pill]')?.dataset.state"),
              "failed");
    EXPECT_EQ(shown(*session,
                    "document.querySelector('[data-testid=settings-used] "
                    "[data-warning]')?.innerText.trim()"),
              "OCR failed");
    EXPECT_EQ(texts_of(*session, "[data-testid=ocr-notice] > div > p"),
              std::vector<std::string>{
                  "Text recognition failed: the temporary folder cannot be written. The "
                  "compressed file was saved with no text layer added."});
    // The native detail is there on request, not in the sentence, and no toast repeats it.
    EXPECT_TRUE(shown(*session, "document.querySelector('[data-testid=ocr-detail]').textContent")
                    .starts_with("OCR: save image failed: "));
    EXPECT_EQ(texts_of(*session, "[role=alert]"), std::vector<std::string>{});
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});

    // German at the smallest window: the same, in German, and nothing laid out wider.
    ASSERT_TRUE(session->run_script(
        "const done = arguments[0]; document.querySelector('[data-testid=ocr-notice] details')"
        ".open = true; done(1)"));
    resize(*session, 782, 500);
    ASSERT_TRUE(click_button(*session, "Settings"));
    ASSERT_TRUE(session->run_script(
        "const done = arguments[0];"
        "const language = document.querySelectorAll('[role=dialog] select')[1];"
        "language.value = 'de'; language.dispatchEvent(new Event('change', { bubbles: true }));"
        "setTimeout(() => { window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));"
        " setTimeout(() => done(1), 300); }, 300);"));
    EXPECT_EQ(texts_of(*session, "[data-testid=ocr-notice] > div > p"),
              std::vector<std::string>{
                  "Die Texterkennung ist fehlgeschlagen: in den temporären Ordner kann nicht "
                  "geschrieben werden. Die komprimierte Datei wurde gespeichert, ohne dass eine "
                  "Textebene hinzugefügt wurde."});
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
    shoot(*session, work / "result-de-782x500.png");
}

TEST(ResultScreens, ABatchWithoutTheRecogniserMarksEachRowAndSaysItOnce) {
    const fs::path work = artefacts / "result-ocr-batch";
    auto session = start_session(
        "result-ocr-batch",
        R"({"onboardingCompleted":true,"locale":"ru","tour_compress":true,"ocrEnabled":true,)"
        R"("appearance":"dark"})",
        {"PATH=" + path_without_tesseract(artefacts / "result-ocr-batch-bin")});
    REQUIRE_SESSION(session);
    resize(*session, 782, 500);
    const fs::path folder = session->work() / "files";
    const fs::path out = session->work() / "out";
    fs::create_directories(out);
    std::vector<std::string> dropped;
    for (const char* name : {"a.pdf", "b.pdf"})
        dropped.push_back(write_file(folder / name, drawn_pdf(1)).string());
    // A file with text of its own on page 4: recognition adds no layer, yet it has text.
    dropped.push_back(write_file(folder / "c.pdf", drawn_pdf(4, 4)).string());
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-keep-clear]')"));
    ASSERT_TRUE(drag_files(*session, dropped, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session,
                         "document.querySelectorAll('[data-testid=row-meta]').length "
                         "=== 3 && ![...document.querySelectorAll('[data-testid="
                         "row-meta]')].some((m) => m.innerText.includes('...'))"));
    ASSERT_TRUE(click_button(*session, "Сжать все"));
    ASSERT_TRUE(choose_folder_in_dialog(*session, "Выберите папку для сохранения", out,
                                        session->work() / "folder"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-testid=counts]')", 120000));
    shoot(*session, work / "summary-ru-782x500.png");
    EXPECT_EQ(shown(*session, "document.querySelector('[data-testid=counts]').innerText.trim()"),
              "Сжато файлов: 3 · Без добавленного текстового слоя: 3");
    EXPECT_EQ(shown(*session, "document.querySelectorAll('[data-testid=row-warning]').length"),
              "3");
    EXPECT_EQ(texts_of(*session, "[data-testid=row-ocr-note]"),
              std::vector<std::string>(3, "Текстовый слой не добавлен"));
    // One notice for the batch, no toast per file.
    EXPECT_EQ(texts_of(*session, "[data-testid=ocr-notice]"),
              std::vector<std::string>{
                  "Распознавание текста не удалось: программа распознавания текста не "
                  "установлена. Файлов сохранено без добавленного текстового слоя: 3."});
    EXPECT_EQ(texts_of(*session, "[role=alert]"), std::vector<std::string>{});
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(fs::exists(out / fmt::format("{}-compressed.pdf", name))) << name;
    EXPECT_EQ(layout_faults(*session), std::vector<std::string>{});
}

TEST(ResultScreens, CancelDuringRecognitionSaysHowManyPagesGotText) {
    const fs::path work = artefacts / "result-ocr-cancel";
    auto session =
        start_session("result-ocr-cancel", ocr_settings,
                      {"PATH=" + path_with_slow_tesseract(artefacts / "result-ocr-cancel-bin")});
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    const fs::path out = session->work() / "out";
    fs::create_directories(out);
    const fs::path six = write_file(folder / "six.pdf", drawn_pdf(6));
    const fs::path other = write_file(folder / "other.pdf", drawn_pdf(1));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));

    // A batch: the row that was recognising is marked, with the pages that got a layer.
    ASSERT_TRUE(drag_files(*session, {six.string(), other.string()}, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('2 files selected')"));
    ASSERT_TRUE(click_button(*session, "Compress All"));
    ASSERT_TRUE(
        choose_folder_in_dialog(*session, "Choose output folder", out, session->work() / "folder"));
    // 75 %: page 1 of 6 has its layer (the pass spans 70 to 100).
    ASSERT_TRUE(wait_for(*session,
                         "parseInt(document.querySelector('[data-status=compressing] "
                         ".tabular-nums')?.innerText) >= 75",
                         90000));
    ASSERT_TRUE(click_button(*session, "Cancel All"));
    ASSERT_TRUE(click_button(*session, "Confirm cancellation?"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-testid=counts]')", 90000));
    shoot(*session, work / "batch-summary.png");
    EXPECT_EQ(shown(*session, "document.querySelector('h2').innerText.trim()"), "Batch cancelled");
    EXPECT_EQ(texts_of(*session, "[data-testid=row-ocr-note]"),
              std::vector<std::string>{"Stopped. Text layer added to pages: 1 of 6"});
    EXPECT_EQ(shown(*session, "document.querySelectorAll('[data-testid=row-warning]').length"),
              "1");

    // One file: the notice says the same, not that the file has no text layer.
    ASSERT_TRUE(click_button(*session, "Compress More"));
    ASSERT_TRUE(drop_and_compress(*session, six));
    ASSERT_TRUE(
        wait_for(*session, "parseInt(document.body.innerText.match(/(\\d+)%/)?.[1]) >= 75", 90000));
    ASSERT_TRUE(click_button(*session, "Cancel"));
    ASSERT_TRUE(click_button(*session, "Confirm cancellation?"));
    auto told = wait_for(*session, "document.querySelector('[role=alert]')?.innerText", 90000);
    ASSERT_TRUE(told) << told.error();
    EXPECT_NE(told->text.find("Text layer added to pages: 1 of 6."), std::string::npos)
        << told->text;
    shoot(*session, work / "single-cancelled.png");
}

// The centre of a control is the control itself for a click: nothing lies over it.
std::string covered(DesktopSession& session, std::string_view label) {
    if (Status still = settle(session); !still)
        return still.error();
    return shown(
        session,
        fmt::format(
            "(() => {{ const b = [...document.querySelectorAll('button')].find((e) =>"
            " e.offsetParent !== null && (e.textContent.trim() === {0} ||"
            " e.getAttribute('aria-label') === {0}));"
            " if (!b) return 'missing';"
            " const r = b.getBoundingClientRect();"
            " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            " return b === hit || b.contains(hit) ? 'clear' : 'covered by ' +"
            " (hit?.closest('[role=alert]') ? 'a toast' : hit?.tagName); }})()",
            json::quote(label)));
}

TEST(ResultScreens, ToastsLeaveTheMainActionFreeStayInTheWindowAndGoWithTheirScreen) {
    auto session = start_session("result-toasts", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path work = artefacts / "result-toasts";
    const fs::path folder = session->work() / "files";
    const fs::path good = write_file(folder / "good.pdf", drawn_pdf(1));
    const fs::path text = write_file(folder / "notes.txt", "not a pdf");
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    resize(*session, 782, 500);

    // A rejected drop on the loaded screen: its toast stays, but not over Compress PDF.
    ASSERT_TRUE(drag_files(*session, {good.string()}, session->work() / "drag-good"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Compress PDF')"));
    ASSERT_TRUE(drag_files(*session, {text.string()}, session->work() / "drag-text"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[role=alert]')"));
    shoot(*session, work / "loaded-rejected-drop.png");
    EXPECT_EQ(covered(*session, "Compress PDF"), "clear");
    // It belongs to the loaded screen: Start over takes it away.
    ASSERT_TRUE(click_button(*session, "Start over"));
    EXPECT_TRUE(wait_for(*session, "document.querySelectorAll('[role=alert]').length === 0", 3000));

    // Eight files that are not PDFs and one that is: eight warnings at once, none over
    // Compress All or About, and the stack inside the window.
    std::vector<std::string> dropped{good.string()};
    for (int i = 1; i <= 8; ++i)
        dropped.push_back(
            write_file(folder / fmt::format("invalid-{}.pdf", i), "not a pdf").string());
    ASSERT_TRUE(drag_files(*session, dropped, session->work() / "drag-batch"));
    ASSERT_TRUE(wait_for(*session, "document.querySelectorAll('[role=alert]').length === 8"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Compress All')"));
    shoot(*session, work / "batch-eight-warnings.png");
    EXPECT_EQ(covered(*session, "Compress All"), "clear");
    EXPECT_EQ(covered(*session, "About"), "clear");
    EXPECT_EQ(covered(*session, "Settings"), "clear");
    EXPECT_EQ(shown(*session,
                    "document.querySelector('[data-testid=toast-column]').getBoundingClientRect()"
                    ".bottom <= innerHeight"),
              "true");
}

WindowSize size_after_drag(DesktopSession& session, int from_x, int from_y, int to_x, int to_y,
                           const fs::path& logs) {
    fs::create_directories(logs);
    ChildProcess pointer;
    const auto at = [](int v) { return std::to_string(v); };
    EXPECT_TRUE(pointer.start({"xdotool",
                               "mousemove",
                               at(from_x),
                               at(from_y),
                               "sleep",
                               "0.3",
                               "mousedown",
                               "1",
                               "sleep",
                               "0.3",
                               "mousemove",
                               at((from_x + to_x) / 2),
                               at((from_y + to_y) / 2),
                               "sleep",
                               "0.3",
                               "mousemove",
                               at(to_x),
                               at(to_y),
                               "sleep",
                               "0.5",
                               "mouseup",
                               "1"},
                              session.display_env(), logs / "xdotool.log"));
    EXPECT_TRUE(pointer.wait(30s));
    std::this_thread::sleep_for(800ms);
    return window_size(session);
}

TEST(ResultScreens, TheFramelessWindowResizesByItsEdgesAndCornersDownToItsMinimum) {
    auto session = start_session("result-resize", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path work = artefacts / "result-resize";
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    shoot(*session, work / "before-drag.png");
    const WindowRect start = window_rect(*session);
    ASSERT_EQ(start.width, 900);
    // The right edge, 2 px in, dragged 100 px outwards widens the window; it does not move it.
    const int middle = start.y + start.height / 2;
    EXPECT_EQ(size_after_drag(*session, start.x + start.width - 2, middle,
                              start.x + start.width + 98, middle, session->work() / "right"),
              WindowSize(1000, 710));
    EXPECT_EQ(window_rect(*session).x, start.x);
    shoot(*session, work / "after-right-edge.png");
    // The bottom edge, then the bottom-right corner pulled far inwards stops at 782 x 500.
    WindowRect now = window_rect(*session);
    EXPECT_EQ(
        size_after_drag(*session, now.x + now.width / 2, now.y + now.height - 2,
                        now.x + now.width / 2, now.y + now.height + 48, session->work() / "bottom"),
        WindowSize(1000, 760));
    now = window_rect(*session);
    EXPECT_EQ(size_after_drag(*session, now.x + now.width - 3, now.y + now.height - 3, now.x + 100,
                              now.y + 100, session->work() / "corner"),
              WindowSize(782, 500));
    EXPECT_EQ(window_rect(*session).x, start.x);
    shoot(*session, work / "after-corner-to-minimum.png");
    // Maximised, the edges are no longer zones: the page's own controls work to the edge.
    ASSERT_TRUE(session->invoke("plugin:window|maximize", R"({"label":"main"})"));
    EXPECT_TRUE(becomes_maximized(*session));
}

}  // namespace
}  // namespace velloma::e2e
