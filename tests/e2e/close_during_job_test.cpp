/*
 * End-to-end test that closes the program's window while a compression job runs and checks what
 * the job leaves behind. It builds a large PDF with qpdf, starts compress_pdf from the page and
 * waits for the first progress event. It then clicks the window's Close button and waits up to 20
 * seconds for the process to end. It accepts either no output at all, or an output that passes
 * qpdf --check with no other file beside the input.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A document of two 9000 x 9000 images, which `balanced` takes seconds over.
Status build_large_document(const fs::path& folder, const fs::path& out) {
    // qpdf --empty --pages a.pdf b.pdf -- out joins two copies of the corpus file into one
    // document. The copies and the log are deleted afterwards, so the folder listing later sees
    // only the input and what the job left.
    std::vector<std::string> argv{"qpdf", "--empty", "--pages"};
    for (const char* name : {"a.pdf", "b.pdf"}) {
        fs::copy_file(std::string(VELLOMA_CORPUS_DIR) + "/ocrmypdf/enormous.pdf", folder / name);
        argv.push_back((folder / name).string());
    }
    argv.insert(argv.end(), {"--", out.string()});
    ChildProcess qpdf;
    if (Status started = qpdf.start(argv, {}, folder / "qpdf.log"); !started)
        return started;
    // A qpdf that has not ended within 60 seconds, or that leaves no output, counts as a failure.
    if (!qpdf.wait(60s) || !fs::exists(out))
        return fail("qpdf could not build the document");
    for (const char* name : {"a.pdf", "b.pdf"})
        fs::remove(folder / name);
    fs::remove(folder / "qpdf.log");
    return {};
}

TEST(DesktopProgram, ClosingTheWindowDuringAJobLeavesNoIntermediateAndNoBrokenOutput) {
    auto session = start_session("close-during-job", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "job";
    fs::create_directories(folder);
    const fs::path input = folder / "large.pdf";
    ASSERT_TRUE(build_large_document(folder, input));
    const fs::path output = folder / "large-compressed.pdf";

    json::Writer settings;
    settings.begin_object().key("settings").begin_object();
    settings.key("inputPath").string(input.string()).key("outputPath").string(output.string());
    settings.key("preset").string("balanced").key("ocr").boolean(false);
    settings.end_object().end_object();
    // The job runs; once it reports progress the window is closed with its own Close button.
    auto started = session->run_script(
        "const done = arguments[arguments.length - 1];"
        "window.__VELLOMA__.listen('compress-progress', () => done('running')).then(() =>"
        "  window.__VELLOMA__.invoke('compress_pdf', " +
        settings.text() + ").catch(() => {}));");
    // The script's last argument is its completion callback. It fires on the first
    // compress-progress event, and listen is in place before invoke starts, so the job is known to
    // be running. The invoke's rejection is caught and ignored.
    ASSERT_EQ(text_of(started), "running");
    const pid_t program = session->program_pid();
    ASSERT_GT(program, 0);
    std::this_thread::sleep_for(500ms);
    (void)session->run_script(
        "const done = arguments[arguments.length - 1]; done(1);"
        "setTimeout(() => document.querySelector('button[title=Close]').click(), 50);");

    // Signal 0 only tests whether the process still exists; the loop polls every 100 ms for at
    // most 20 seconds.
    const auto closed = std::chrono::steady_clock::now();
    while (::kill(program, 0) == 0 && std::chrono::steady_clock::now() - closed < 20s)
        std::this_thread::sleep_for(100ms);
    session->forget_program();
    ASSERT_NE(::kill(program, 0), 0) << "the program did not end after its window closed";

    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Either outcome passes. A written output must sit alone beside the input and pass qpdf
    // --check; with no output, only the input may remain, so no intermediate file survives.
    if (fs::exists(output)) {
        EXPECT_EQ(left, (std::vector<std::string>{"large-compressed.pdf", "large.pdf"}));
        ChildProcess check;
        ASSERT_TRUE(check.start({"qpdf", "--check", output.string()}, {},
                                session->work() / "qpdf-check.log"));
        ASSERT_TRUE(check.wait(60s));
        EXPECT_EQ(check.exit_code(), 0);
    } else {
        EXPECT_EQ(left, std::vector<std::string>{"large.pdf"});
    }
}

}  // namespace
}  // namespace velloma::e2e
