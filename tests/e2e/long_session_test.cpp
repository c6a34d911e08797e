#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/json_writer.h"
#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A PDF of 2400 x 3000 images of random RGB bytes, one a page, stored as they are: noise does
// not compress, so each page is 21.6 MB and every preset has to work on all of it.
void write_noise_pdf(const fs::path& out, int pages) {
    constexpr int width = 2400, height = 3000;
    constexpr std::size_t image_bytes = std::size_t{width} * height * 3;
    std::ofstream pdf(out, std::ios::binary);
    std::vector<std::streamoff> offsets;
    const auto object = [&](const std::string& body) {
        offsets.push_back(pdf.tellp());
        pdf << offsets.size() << " 0 obj\n" << body << "\nendobj\n";
    };
    pdf << "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int page = 0; page < pages; ++page)
        kids += fmt::format("{} 0 R ", 3 + 3 * page);
    object(fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", pages, kids));
    std::mt19937 random(26);
    std::vector<std::uint32_t> noise(image_bytes / 4);
    const std::string content = "q 576 0 0 720 0 0 cm /Im0 Do Q";
    for (int page = 0; page < pages; ++page) {
        const int first = 3 + 3 * page;
        object(
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 576 720] /Resources "
                        "<< /XObject << /Im0 {} 0 R >> >> /Contents {} 0 R >>",
                        first + 2, first + 1));
        object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
        for (std::uint32_t& word : noise)
            word = random();
        offsets.push_back(pdf.tellp());
        pdf << offsets.size() << " 0 obj\n"
            << fmt::format(
                   "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                   "/DeviceRGB /BitsPerComponent 8 /Length {} >>\nstream\n",
                   width, height, image_bytes);
        pdf.write(reinterpret_cast<const char*>(noise.data()),
                  static_cast<std::streamsize>(image_bytes));
        pdf << "\nendstream\nendobj\n";
    }
    const std::streamoff xref = pdf.tellp();
    pdf << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    for (std::streamoff offset : offsets)
        pdf << fmt::format("{:010} 00000 n \n", offset);
    pdf << fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       offsets.size() + 1, xref);
}

fs::path copy_in(const fs::path& folder, std::string_view corpus_name) {
    fs::create_directories(folder);
    const fs::path target = folder / corpus_name;
    fs::copy_file(fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / corpus_name, target,
                  fs::copy_options::overwrite_existing);
    return target;
}

Status encrypt(const fs::path& input, const fs::path& out, const fs::path& log) {
    ChildProcess qpdf;
    if (Status started = qpdf.start(
            {"qpdf", "--encrypt", "secret", "owner", "256", "--", input.string(), out.string()}, {},
            log);
        !started)
        return started;
    if (!qpdf.wait(60s) || qpdf.exit_code() != 0)
        return fail("qpdf could not encrypt " + input.string());
    return {};
}

// Alive: running and not a zombie its parent has yet to collect.
bool alive(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A "Name:   123 kB" line of one of the process's /proc files, in KiB; -1 without it.
long proc_kib(pid_t pid, std::string_view file, std::string_view name) {
    std::ifstream in(fmt::format("/proc/{}/{}", pid, file));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}

long resident_kib(pid_t pid) {
    return proc_kib(pid, "status", "VmRSS");
}

// wait_for for longer than the driver lets one script run, while the program is there.
Result<json::Value> wait_long(DesktopSession& session, pid_t program, std::string_view expression,
                              std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto seen = wait_for(session, expression, 90000);
        if (seen || !alive(program) || std::chrono::steady_clock::now() > until)
            return seen;
    }
}

struct SessionPlan {
    std::string name;
    int noise_pages;  // pages of the large file
    // Corpus files dropped with it (with a broken file and encrypted copies of the first ones).
    std::vector<std::string> corpus;
    int encrypted;
    int batches;       // run one after another in the same session
    int idle_between;  // seconds idle after each summary but the last
    int idle_after_last = 90;
    bool ocr = true;
    bool singles_and_dialogs = true;  // the single-file jobs and dialogs before the batches
    bool broken = true;               // a broken file among the batch's files
};

// The idle program's memory: resident, anonymous and of it in transparent huge pages.
void report_memory(const std::string& name, pid_t program) {
    const long resident = resident_kib(program);
    const long anonymous = proc_kib(program, "status", "RssAnon");
    const long huge = proc_kib(program, "smaps_rollup", "AnonHugePages");
    std::fprintf(stderr, "%s: at the end %ld KiB resident, %ld KiB anonymous, %ld KiB huge\n",
                 name.c_str(), resident, anonymous, huge);
    ::testing::Test::RecordProperty("end_resident_kib", static_cast<int>(resident));
    ::testing::Test::RecordProperty("end_anonymous_kib", static_cast<int>(anonymous));
    ::testing::Test::RecordProperty("end_huge_kib", static_cast<int>(huge));
}

// Single files with every kind of image preset, then the settings and About dialogs.
void run_singles_and_dialogs(DesktopSession& session, pid_t program, const fs::path& folder) {
    const std::vector<std::pair<std::string, std::string>> singles{{"c02-22.pdf", "Maximum"},
                                                                   {"3small.pdf", "Balanced"}};
    for (const auto& [name, preset] : singles) {
        const fs::path input = copy_in(folder, name);
        ASSERT_TRUE(drag_files(session, {input.string()}, session.work() / "drag"));
        ASSERT_TRUE(wait_for(session, "document.body.innerText.includes('Compress PDF')"));
        ASSERT_TRUE(click_button(session, preset));
        ASSERT_TRUE(click_button(session, "Compress PDF"));
        ASSERT_TRUE(answer_native_dialog(session, "Save compressed PDF", {"key", "Return"},
                                         session.work() / "save"));
        ASSERT_EQ(
            text_of(wait_long(session, program,
                              "document.body.innerText.includes('Compressed!') && 'done'", 180s)),
            "done")
            << name;
        ASSERT_TRUE(click_button(session, "Compress Another"));
        ASSERT_TRUE(wait_for(session, "document.body.innerText.includes('Drop')"));
    }
    // The dialogs, closed with their own Close button (the title bar has one for the window).
    const auto close_dialog = [&] {
        return session.run_script(
            "const dialogs = document.querySelectorAll('[role=dialog]');"
            "dialogs[dialogs.length - 1].querySelector('button[aria-label=Close]').click();"
            "arguments[0](dialogs.length - 1)");
    };
    ASSERT_TRUE(click_button(session, "Settings"));
    ASSERT_TRUE(wait_for(session, "document.querySelectorAll('[role=dialog] select').length"));
    ASSERT_TRUE(close_dialog());
    ASSERT_TRUE(wait_for(session, "!document.querySelector('[role=dialog]')"));
    ASSERT_TRUE(click_button(session, "About"));
    ASSERT_TRUE(click_button(session, "Notices & Acknowledgements"));
    ASSERT_TRUE(wait_for(session, "document.querySelector('.oss-prose > *')"));
    ASSERT_TRUE(close_dialog());
    ASSERT_TRUE(wait_for(session, "document.querySelectorAll('[role=dialog]').length === 1"));
    ASSERT_TRUE(close_dialog());
    ASSERT_TRUE(wait_for(session, "!document.querySelector('[role=dialog]')"));
}

// A person's session: single files with every kind of preset, OCR on, the settings and About
// dialogs, then batches that hold one large file. After each summary the program idles and
// must still be there and answer.
void run_session(const SessionPlan& plan) {
    auto session = start_session(plan.name, fmt::format(R"({{"onboardingCompleted":true,)"
                                                        R"("locale":"en","tour_compress":true,)"
                                                        R"("ocrEnabled":{}}})",
                                                        plan.ocr));
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    fs::create_directories(folder);
    const fs::path large = folder / "noise.pdf";
    write_noise_pdf(large, plan.noise_pages);
    const pid_t program = session->program_pid();
    ASSERT_GT(program, 0);

    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    if (plan.singles_and_dialogs) {
        run_singles_and_dialogs(*session, program, folder);
        if (::testing::Test::HasFatalFailure())
            return;
    }

    std::vector<std::string> dropped{large.string()};
    for (const std::string& name : plan.corpus)
        dropped.push_back(copy_in(folder, name).string());
    if (plan.broken) {
        const fs::path broken = folder / "broken.pdf";
        std::ofstream(broken) << "%PDF-1.7\nthe rest of this file was lost\n";
        dropped.insert(dropped.begin() + 1, broken.string());
    }
    for (int i = 0; i < plan.encrypted; ++i) {
        const fs::path locked = folder / fmt::format("locked-{}.pdf", i + 1);
        ASSERT_TRUE(encrypt(folder / plan.corpus.at(i), locked, session->work() / "qpdf.log"));
        dropped.push_back(locked.string());
    }
    for (int batch = 1; batch <= plan.batches; ++batch) {
        const fs::path out = session->work() / fmt::format("out-{}", batch);
        fs::create_directories(out);
        ASSERT_TRUE(drag_files(*session, dropped, session->work() / "drag"));
        ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('files selected')"));
        ASSERT_TRUE(click_button(*session, "Balanced"));
        ASSERT_TRUE(click_button(*session, "Compress All"));
        ASSERT_TRUE(choose_folder_in_dialog(*session, "Choose output folder", out,
                                            session->work() / "folder"));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(text_of(wait_long(*session, program,
                                    "document.querySelector('[data-testid=counts]')?.textContent"
                                    ".includes('compressed') && 'done'",
                                    540s)),
                  "done")
            << "batch " << batch << (alive(program) ? "" : ": the program is gone");
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(fs::exists(out / "noise-compressed.pdf")) << "batch " << batch;
        const int idle = batch < plan.batches ? plan.idle_between : plan.idle_after_last;
        for (int second = 0; second < idle && alive(program); ++second)
            std::this_thread::sleep_for(1s);
        ASSERT_TRUE(alive(program))
            << "the program ended within " << idle << " s of batch " << batch << "'s summary";
        auto version = session->invoke("plugin:app|version", "{}");
        ASSERT_EQ(answer_of(version).kind, json::Kind::String) << "batch " << batch;
        const long resident = resident_kib(program);
        std::fprintf(stderr, "%s: batch %d took %.1f s; idle afterwards at %ld KiB resident\n",
                     plan.name.c_str(), batch, std::chrono::duration<double>(took).count(),
                     resident);
        ::testing::Test::RecordProperty(fmt::format("idle_kib_after_batch_{}", batch),
                                        static_cast<int>(resident));
        if (batch < plan.batches) {
            ASSERT_TRUE(click_button(*session, "Compress More"));
            ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
        }
    }
    report_memory(plan.name, program);
}

// Minutes long under load, so it runs from bench/long-session.sh rather than in every test run.
TEST(LongSession, DISABLED_TheProgramOutlivesABatchWithALargeFileAfterJobsAndDialogs) {
    run_session({"long-session", 3, {"c02-22.pdf", "3small.pdf"}, 1, 1, 0});
}

// The soak: the batch of five corpus files, a broken one, two encrypted ones and a 173 MB file,
// ten times in one session (bench/long-session.sh runs it).
TEST(LongSession, DISABLED_TenLargeBatchesInOneSession) {
    run_session({"long-session-soak",
                 8,
                 {"c02-22.pdf", "3small.pdf", "palette.pdf", "lichtenstein.pdf", "multipage.pdf"},
                 2,
                 10,
                 30});
}

// What the idle program keeps after a long use: ten batches of eight files (the large one,
// five corpus files, two encrypted), OCR off, then a minute idle (bench/session-memory.sh).
TEST(LongSession, DISABLED_MemoryAfterTenBatches) {
    SessionPlan plan{
        "session-memory",
        8,
        {"c02-22.pdf", "3small.pdf", "palette.pdf", "lichtenstein.pdf", "multipage.pdf"},
        2,
        10,
        0};
    plan.idle_after_last = 60;
    plan.ocr = false;
    plan.singles_and_dialogs = false;
    plan.broken = false;
    run_session(plan);
}

}  // namespace
}  // namespace velloma::e2e
