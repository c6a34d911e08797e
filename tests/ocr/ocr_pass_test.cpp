/*
 * Tests run_ocr_pass end to end on small generated PDFs, with the recogniser replaced by a shell
 * script that answers by the page image's file name, recording the progress percents and stderr of
 * each run. The OcrPass fixture builds the document, the script and the options, and run()
 * captures outcome, failure and stderr together. Cases check which pages get a layer, what poppler
 * extracts from it, how page errors are reported and ordered, the size cap, rendering ahead,
 * cancellation, failures that leave the file untouched, and a killed pass whose recognisers must
 * end and whose page folder the next pass removes.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json_value.h"
#include "ocr/ocr_text_layer.h"
#include "ocr_test_support.h"
#include "pdf/ocr/ocr_pages_folder.h"
#include "pdf/ocr/ocr_pass.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;

// Records the percent of every progress event; may act on an event (raise a cancel).
class ProgressLog : public EventEmitter {
  public:
    // Takes the "percent" number from each event's JSON payload, ignoring the event name, then
    // hands the hook the count of events so far, so the third event is count 3.
    Status emit(std::string_view, std::string_view payload) override {
        percents.push_back(json::parse(payload)->find("percent")->number());
        if (on_event)
            on_event(percents.size());
        return {};
    }
    std::vector<double> percents;
    // Optional hook called after each recorded event; the cancel test raises its flag from it.
    std::function<void(std::size_t)> on_event;
};

// A page with text drawn in /F1, which the pass leaves unrecognised.
constexpr const char* text_content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
// A page that fills a rectangle and draws no text, so the pass renders and recognises it.
constexpr const char* drawing_content = "0 0 1 rg 100 100 200 50 re f";

// A shell command printing one recognised word as JSON, with the same text and box as the OcrBlock
// the tests build; placed in a case branch it makes that page yield words.
const std::string word_json =
    R"(echo '[{"text":"Hello","confidence":1,"x":0.1,"y":0.5,"width":0.2,"height":0.1}]')";

class OcrPass : public ::testing::Test {
  protected:
    // Small pages render quickly at 300 DPI.
    std::string make_pdf(const std::vector<std::string>& contents,
                         const std::vector<std::string>& boxes = {}) {
        QPDF pdf;
        // Every page gets a 144 × 144 pt MediaBox unless a box is given at its index; the file is
        // always saved as out.pdf in the temporary root, so a second call overwrites the first.
        testing::start_document(pdf);
        for (std::size_t i = 0; i < contents.size(); ++i)
            testing::add_page(pdf, contents[i])
                .replaceKey("/MediaBox",
                            QPDFObjectHandle::parse(i < boxes.size() ? boxes[i] : "[0 0 144 144]"));
        const std::string path = (root.path() / "out.pdf").string();
        testing::save(pdf, path);
        return path;
    }
    // A recogniser that answers the words of a page by its image's file name (page_{n}.png);
    // other pages have none.
    OcrPassOptions fake_recogniser(const std::string& case_lines) {
        // The script picks a branch on the image's base name; the trailing catch-all prints
        // nothing and exits 0, so pages without their own branch yield no words, and a caller's
        // own `*)` branch, coming first, wins.
        script = "case \"$(basename \"$1\")\" in\n" + case_lines + "\n*) ;;\nesac\n";
        OcrPassOptions options;
        options.recogniser = {"fake_ocr.sh", script, linux_ocr_command};
        // Three recognisers at once, so later pages can finish before earlier ones.
        options.concurrency = 3;
        return options;
    }
    void run(const std::string& path, const OcrPassOptions& options,
             const CancelToken& cancel = {}) {
        ::testing::internal::CaptureStderr();
        outcome = run_ocr_pass(path, log, cancel, options);
        failure = outcome.failure;
        errors = ::testing::internal::GetCapturedStderr();
    }
    test::TempRoot root;
    ProgressLog log;
    std::string script;
    std::string errors;
    OcrPassOutcome outcome;
    std::optional<std::string> failure;
};

// Loads the file into the caller's QPDF, which must outlive the returned handles, and lists the
// page objects in page order.
std::vector<QPDFObjectHandle> pages_of(QPDF& pdf, const std::string& path) {
    pdf.processFile(path.c_str());
    std::vector<QPDFObjectHandle> pages;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
        pages.push_back(page.getObjectHandle());
    return pages;
}

// Stream bytes as stored, still compressed if filtered, for showing a stream was kept unchanged.
std::string raw(QPDFObjectHandle stream) {
    auto buffer = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Stream bytes after decoding their filters, comparable with build_ocr_text_layer's output.
std::string decoded(QPDFObjectHandle stream) {
    auto buffer = stream.getStreamData();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST_F(OcrPass, PagesWithTextAreCountedAndTheFileIsNotRewritten) {
    const std::string path = make_pdf({text_content, text_content});
    const std::string before = test::read_file(path);
    // Every page has text, so the recogniser, which fails on any page, is never asked: a call
    // would print an error.
    run(path, fake_recogniser("*) exit 1 ;;"));
    EXPECT_EQ(log.percents, (std::vector<double>{70, 85, 100, 100}));
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_EQ(errors, "");
}

TEST_F(OcrPass, AddsTheLayerToTheOnlyPageWithWords) {
    const std::string path = make_pdf({drawing_content, drawing_content, drawing_content});
    QPDF original;
    auto old_pages = pages_of(original, path);
    const std::size_t old_objects = original.getObjectCount();

    // A pixel budget below one page still lets one page through at a time.
    OcrPassOptions options = fake_recogniser("page_2.png) " + word_json + " ;;");
    options.pixel_budget = 1;
    run(path, options);
    EXPECT_EQ(log.percents, (std::vector<double>{70, 80, 100}));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(outcome.layered_pages, 1u);
    EXPECT_EQ(outcome.pages, 3u);

    QPDF pdf;
    auto pages = pages_of(pdf, path);
    // The font (Type0, its CID font, descriptor, font file, glyph map and ToUnicode map) and
    // one layer stream, plus the q and Q streams that wrap the old content.
    EXPECT_EQ(pdf.getObjectCount(), old_objects + 9);
    // Only the page with words (page_2.png, index 1) is rewritten; page 1 keeps its single stream
    // and page 3 gains no font.
    EXPECT_FALSE(pages[0].getKey("/Contents").isArray());
    QPDFObjectHandle contents = pages[1].getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    ASSERT_EQ(contents.getArrayNItems(), 4);
    EXPECT_EQ(raw(contents.getArrayItem(0)), "q\n");
    // The raw bytes equal the old single stream's, so the earlier content is kept as it was, not
    // re-encoded.
    EXPECT_EQ(raw(contents.getArrayItem(1)), raw(old_pages[1].getKey("/Contents")));
    EXPECT_EQ(raw(contents.getArrayItem(2)), "\nQ\n");
    const std::vector<OcrBlock> words = {{"Hello", 1, 0.1, 0.5, 0.2, 0.1}};
    OcrFontCodes codes;
    // Compared decoded because the layer may be stored compressed; 144 × 144 is make_pdf's default
    // box.
    EXPECT_EQ(decoded(contents.getArrayItem(3)), build_ocr_text_layer(words, {144, 144}, codes));
    QPDFObjectHandle font = pages[1].getKey("/Resources").getKey("/Font").getKey("/Hlv");
    EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type0");
    EXPECT_FALSE(pages[2].getKey("/Resources").hasKey("/Font"));
}

TEST_F(OcrPass, EveryLetterComesBackOutOfTheLayer) {
    // Accented Latin, Cyrillic, CJK, a character outside the Basic Multilingual Plane, and
    // parentheses.
    const std::vector<std::string> words = {"intérieure", "Привет", "日本語", "𝄞", "(a)b"};
    std::string blocks;
    for (std::size_t i = 0; i < words.size(); ++i)
        blocks += fmt::format(
            R"({}{{"text":"{}","confidence":1,"x":0.1,"y":{},"width":0.5,"height":0.1}})",
            i == 0 ? "" : ",", words[i], 0.85 - 0.15 * i);
    const std::string path = make_pdf({drawing_content, drawing_content});
    // Many words make a layer worth compressing.
    std::string many;
    // Forty tiny words at y 0.05, below the tested ones, so they do not join their lines.
    for (int i = 0; i < 40; ++i)
        many += fmt::format(
            R"(,{{"text":"word{}","confidence":1,"x":0.1,"y":0.05,"width":0.01,"height":0.01}})",
            i);
    run(path, fake_recogniser("*) echo '[" + blocks + many + "]' ;;"));
    ASSERT_EQ(errors, "");

    // The catch-all answers every page alike, so both pages must give each word followed by a line
    // end.
    for (int page = 1; page <= 2; ++page) {
        const std::string text = test::command_output(
            fmt::format("pdftotext -enc UTF-8 -f {0} -l {0} '{1}' -", page, path));
        for (const std::string& word : words)
            EXPECT_NE(text.find(word + "\n"), std::string::npos) << page << ": " << word << "\n"
                                                                 << text;
    }
    // One font for the document, every stream of the layers compressed; viewers read it all
    // without a complaint.
    QPDF pdf;
    auto pages = pages_of(pdf, path);
    QPDFObjectHandle font = pages[0].getKey("/Resources").getKey("/Font").getKey("/Hlv");
    // Both pages point at the same /Hlv object, so the font is stored once.
    EXPECT_EQ(font.getObjGen(),
              pages[1].getKey("/Resources").getKey("/Font").getKey("/Hlv").getObjGen());
    // The fourth Contents element, the layer, must carry /FlateDecode.
    for (auto& page : pages)
        EXPECT_EQ(page.getKey("/Contents").getArrayItem(3).getDict().getKey("/Filter").getName(),
                  "/FlateDecode");
    // qpdf --check exits 0, and rendering with pdftoppm and with Ghostscript's nullpage device
    // prints nothing.
    EXPECT_EQ(std::system(("qpdf --check '" + path + "' > /dev/null").c_str()), 0);
    EXPECT_EQ(test::command_output("pdftoppm -r 20 -png '" + path + "' '" + root.path().string() +
                                   "/page' 2>&1"),
              "");
    EXPECT_EQ(test::command_output("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + path +
                                   "' 2>&1"),
              "");
}

// Words of one line come back parted by spaces however narrow the gap ("and" "y"), except
// between characters of a script written without them.
TEST_F(OcrPass, TheWordsOfALineComeBackAsTheLineReads) {
    // Three CJK characters 0.01 apart, then "and" 0.02 after 語, then "y" 0.002 after "and" ends
    // (0.33 + 0.2 = 0.53 against 0.532): spaces must appear at both Latin gaps but not between the
    // CJK characters.
    const struct {
        const char* text;
        double x, width;
    } line[] = {{"日", 0.05, 0.08},
                {"本", 0.14, 0.08},
                {"語", 0.23, 0.08},
                {"and", 0.33, 0.2},
                {"y", 0.532, 0.05}};
    std::string blocks;
    for (const auto& word : line)
        blocks += fmt::format(
            R"({}{{"text":"{}","confidence":1,"x":{},"y":0.5,"width":{},"height":0.1,"line":1,"paragraph":1}})",
            blocks.empty() ? "" : ",", word.text, word.x, word.width);
    const std::string path = make_pdf({drawing_content});
    run(path, fake_recogniser("*) echo '[" + blocks + "]' ;;"));
    ASSERT_EQ(errors, "");
    const std::string text = test::command_output("pdftotext -enc UTF-8 '" + path + "' -");
    EXPECT_NE(text.find("日本語 and y\n"), std::string::npos) << text;
}

TEST_F(OcrPass, APageErrorIsReportedAndThePassGoesOn) {
    const std::string path = make_pdf({drawing_content, drawing_content, text_content});
    // Page 1's recogniser writes to stderr and exits 1, page 2 yields a word, page 3 has text and
    // is skipped.
    run(path, fake_recogniser("page_1.png) echo 'recogniser broke' >&2; exit 1 ;;\n"
                              "page_2.png) " +
                              word_json + " ;;"));
    // The page error carries the recogniser's stderr after "OCR failed: ".
    EXPECT_EQ(errors, "[OCR] Page 1 error: OCR failed: recogniser broke\n");
    EXPECT_FALSE(failure);  // one page's failure is not the pass's
    ASSERT_EQ(log.percents.size(), 4u);
    // 1/3 × 100 × 0.3 + 70 = 80 after the first page and 90 after the second, so progress runs
    // from 70 to 100 across the pages.
    EXPECT_DOUBLE_EQ(log.percents[1], 1.0 / 3 * 100 * 0.3 + 70);
    EXPECT_DOUBLE_EQ(log.percents[2], 2.0 / 3 * 100 * 0.3 + 70);
    EXPECT_EQ(log.percents[3], 100);
}

TEST_F(OcrPass, ALargePageIsRecognisedWithinTheCap) {
    // Letter and A0; the recogniser reports the size of the image it got.
    const std::string path = make_pdf({drawing_content, drawing_content, drawing_content},
                                      {"[0 0 612 792]", "[0 0 2384 3370]", "[0 0 144 144]"});
    // The catch-all reads 8 bytes at offset 16 of the PNG, its IHDR width and height, prints them
    // as W x H on stderr and fails, so each error line reports the image size; page 3 answers with
    // a word so one page is recognised.
    run(path, fake_recogniser("page_3.png) " + word_json + R"sh( ;;
*) set -- $(od -An -tu1 -j16 -N8 "$1")
   echo "$(($1 * 16777216 + $2 * 65536 + $3 * 256 + $4))x$(($5 * 16777216 + $6 * 65536 + $7 * 256 + $8))" >&2
   exit 1 ;;)sh"));
    // Letter at 300 DPI is 612 × 300 / 72 = 2550 by 3300 px; A0's long side of 3370 pt is held to
    // 4096 px, its 2384 pt side giving 2898.
    EXPECT_EQ(errors,
              "[OCR] Page 1 error: OCR failed: 2550x3300\n"
              "[OCR] Page 2 error: OCR failed: 2898x4096\n");
    EXPECT_EQ(log.percents, (std::vector<double>{70, 80, 100}));
}

// Each page that cannot be drawn is reported on its own; with none of them recognised the file
// has no text layer, and the pass says so.
TEST_F(OcrPass, PagesThatCannotBeDrawnAreReportedAndWithNoneRecognisedThePassFails) {
    // A zero render limit makes every drawn page time out; page 2 has text and is skipped without
    // an error.
    const std::string path = make_pdf({drawing_content, text_content, drawing_content});
    OcrPassOptions options = fake_recogniser("*) " + word_json + " ;;");
    options.render_time_limit = std::chrono::seconds(0);
    run(path, options);
    // The failure names only the first page that failed, while stderr lists each one.
    const std::string reason =
        "OCR: no page could be recognised (page 1: render failed: the page took longer than 0 s "
        "to render)";
    EXPECT_EQ(errors,
              "[OCR] Page 1 error: render failed: the page took longer than 0 s to render\n"
              "[OCR] Page 3 error: render failed: the page took longer than 0 s to render\n"
              "[OCR] Error: " +
                  reason + "\n");
    EXPECT_EQ(failure, reason);
    EXPECT_EQ(outcome.layered_pages, 0u);
    EXPECT_EQ(log.percents, (std::vector<double>{70, 80}));
}

TEST_F(OcrPass, ResultsAreCommittedInPageOrderWhateverOrderTheyFinishIn) {
    const std::string path = make_pdf({drawing_content, drawing_content, drawing_content});
    // Page 1 sleeps a second, so it finishes after pages 2 and 3, yet its error is printed first.
    run(path, fake_recogniser("page_1.png) sleep 1; echo one >&2; exit 1 ;;\n"
                              "page_2.png) " +
                              word_json +
                              " ;;\n"
                              "page_3.png) echo three >&2; exit 1 ;;"));
    EXPECT_EQ(errors,
              "[OCR] Page 1 error: OCR failed: one\n[OCR] Page 3 error: OCR failed: three\n");
    EXPECT_FALSE(failure);  // pages failing beside a recognised one cost only themselves
    EXPECT_EQ(log.percents, (std::vector<double>{70, 80, 100}));
}

TEST_F(OcrPass, PagesAreRenderedAheadWhileTheRecognisersAreBusy) {
    const std::string path = make_pdf({drawing_content, drawing_content, drawing_content});
    // With one recogniser, page 1's script waits a second and then lists its image's folder; all
    // three images there show pages 2 and 3 were rendered while page 1 was being recognised.
    OcrPassOptions options = fake_recogniser(
        R"sh(page_1.png) sleep 1; ls "$(dirname "$1")" | tr '\n' ' ' >&2; exit 1 ;;)sh");
    options.concurrency = 1;
    run(path, options);
    EXPECT_EQ(errors, "[OCR] Page 1 error: OCR failed: page_1.png page_2.png page_3.png\n");
}

TEST_F(OcrPass, ACancelEndsTheLoopAndKeepsTheLayersDone) {
    const std::string path = make_pdf(std::vector<std::string>(10, drawing_content));
    auto flag = std::make_shared<CancelFlag>();
    // A token tied to the flag for a fresh job; raising the flag later cancels this pass.
    const CancelToken cancel(flag, flag->clear_for_new_job());
    // Raised when page 2 has been committed (its event is the third).
    log.on_event = [&](std::size_t count) {
        if (count == 3)
            flag->raise();
    };
    run(path, fake_recogniser("*) " + word_json + " ;;"), cancel);
    // 70 at the start, 73 and 76 after pages 1 and 2 (70 + 30 × k / 10), then 100 as the cancelled
    // pass ends.
    EXPECT_EQ(log.percents, (std::vector<double>{70, 73, 76, 100}));
    QPDF pdf;
    auto pages = pages_of(pdf, path);
    EXPECT_TRUE(pages[0].getKey("/Contents").isArray());
    EXPECT_TRUE(pages[1].getKey("/Contents").isArray());
    for (std::size_t i = 2; i < pages.size(); ++i)
        EXPECT_FALSE(pages[i].getKey("/Contents").isArray()) << i;
    // A cancelled pass still empties its page folder.
    EXPECT_TRUE(fs::is_empty(root.work_folder() / "velloma-ocr-pages"));
    // The answer says how far it got, not that the file is searchable.
    EXPECT_FALSE(failure);
    EXPECT_EQ(outcome.layered_pages, 2u);
    EXPECT_EQ(outcome.pages, 10u);
}

TEST_F(OcrPass, ACancelDuringRecognitionEndsTheRecognisersAtOnce) {
    const std::string path = make_pdf({drawing_content, drawing_content});
    auto flag = std::make_shared<CancelFlag>();
    const CancelToken cancel(flag, flag->clear_for_new_job());
    // Raises the flag half a second in; the jthread joins when the test ends.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        flag->raise();
    });
    const auto start = std::chrono::steady_clock::now();
    // Each recogniser would sleep 30 s, so returning well under 10 s shows the running recognisers
    // were ended, not waited for.
    run(path, fake_recogniser("*) sleep 30 ;;"), cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(log.percents, (std::vector<double>{70, 100}));
    // A cancel is not reported as a page error.
    EXPECT_EQ(errors, "");
}

TEST_F(OcrPass, AFailureEndsThePassAndLeavesTheFileAsItWas) {
    const std::string path = (root.path() / "out.pdf").string();
    // The file is not a PDF, so the pass fails before any progress event, and its failure text is
    // exactly what follows "[OCR] Error: " on stderr.
    test::write_file(path, "not a pdf");
    run(path, fake_recogniser("*) " + word_json + " ;;"));
    EXPECT_TRUE(errors.starts_with("[OCR] Error: OCR: cannot open PDF: ")) << errors;
    ASSERT_TRUE(failure);
    EXPECT_EQ("[OCR] Error: " + *failure + "\n", errors);
    EXPECT_TRUE(log.percents.empty());

    // Page images go only into a private folder of this pass.
    const std::string pdf_path = make_pdf({drawing_content});
    const std::string before = test::read_file(pdf_path);
    fs::create_directory(root.path() / "elsewhere");
    // The pass's work folder name is made a link to another directory; the pass must fail with
    // "save image failed", writing nothing there and leaving the PDF as it was.
    fs::create_directory_symlink(root.path() / "elsewhere",
                                 root.work_folder() / "velloma-ocr-pages");
    run(pdf_path, fake_recogniser("*) " + word_json + " ;;"));
    EXPECT_TRUE(errors.starts_with("[OCR] Error: OCR: save image failed: ")) << errors;
    EXPECT_EQ(test::read_file(pdf_path), before);
    EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere"));
}

// A stand-in tesseract that records its pid and its parent's (the script's), then sleeps.
constexpr const char* sleeping_tesseract = R"(#!/bin/sh
if [ "$1" = "--list-langs" ]; then
    echo 'List of available languages in "/usr/share/tessdata/" (1):'
    echo eng
    exit 0
fi
echo "$$ $PPID" >> "$FAKE_PIDS"
exec sleep 30
)";

// kill with signal 0 only probes, and any failure is taken as gone. A killed child not yet reaped
// still answers, so its /proc stat state, the field after the last ')' closing the command name,
// is checked for 'Z'; a stat with no ')' also counts as gone.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return true;
    // Killed but not yet reaped by whoever inherited it.
    const std::string stat = test::read_file(fmt::format("/proc/{}/stat", pid));
    const auto end = stat.rfind(')');
    return end == std::string::npos || stat.substr(end + 2, 1) == "Z";
}

TEST(OcrPassKilled, ItsRecognisersEndAndTheNextPassRemovesItsPageFolder) {
    test::TempRoot root;
    fs::create_directory(root.path() / "bin");
    test::write_file(root.path() / "bin" / "tesseract", sleeping_tesseract);
    fs::permissions(root.path() / "bin" / "tesseract", fs::perms::owner_all);
    const fs::path pids = root.path() / "pids";
    QPDF pdf;
    testing::start_document(pdf);
    testing::add_page(pdf, drawing_content)
        .replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 144 144]"));
    const std::string path = (root.path() / "scan.pdf").string();
    testing::save(pdf, path);

    // The pass runs in a forked child with the fake tesseract first on PATH and FAKE_PIDS set, so
    // the parent can kill it mid-recognition.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        const std::string search = (root.path() / "bin").string() + ":" + ::getenv("PATH");
        ::setenv("PATH", search.c_str(), 1);
        ::setenv("FAKE_PIDS", pids.c_str(), 1);
        ProgressLog events;
        // Default options, so the recogniser is whatever tesseract PATH finds first; _exit then
        // ends the child without running exit handlers.
        run_ocr_pass(path, events, CancelToken(), OcrPassOptions{});
        ::_exit(0);
    }
    // Waits up to 300 × 100 ms = 30 s for the fake tesseract to record its pids, so the child is
    // killed while a recogniser is running.
    for (int i = 0; i < 300 && test::read_file(pids).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    pid_t recogniser = 0, script = 0;
    // First the fake tesseract's own pid, which exec sleep keeps, then its parent's.
    std::istringstream(test::read_file(pids)) >> recogniser >> script;
    ASSERT_GT(recogniser, 0);
    ASSERT_GT(script, 0);
    // Allows up to 5 s for both processes to end after their pass was killed.
    for (int i = 0; i < 50 && !(process_gone(recogniser) && process_gone(script)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(process_gone(script));
    EXPECT_TRUE(process_gone(recogniser));

    // The killed pass left its folder; the next pass removes it, but not one in use.
    const fs::path pages = root.work_folder() / ocr_pages_folder_name;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(pages))
        left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    auto running = OcrPagesFolder::create();
    ASSERT_TRUE(running) << running.error();
    auto next = OcrPagesFolder::create();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_TRUE(fs::exists(running->path()));
    EXPECT_TRUE(fs::exists(next->path()));
}

}  // namespace
}  // namespace velloma
