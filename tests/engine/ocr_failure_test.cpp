// An OCR pass that cannot run leaves the preset's output as it is, and the job's answer says
// why, so nobody takes the file for searchable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json_value.h"
#include "pdf/content/page_tree.h"
#include "pdf/job/compress_job.h"
#include "pdf_fixtures.h"
#include "records/records_json.h"
#include "silent_emitter.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One page with a drawing and no text, so the pass has a page image to write, under a /Pages
// node with these kids (3 0 R is the page).
std::string one_drawn_page(const std::string& kids = "[3 0 R]") {
    const std::string content = "0 0 1 rg 10 10 100 50 re f";
    return testing::raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids " + kids + " /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
             "\nendstream"},
        1, false);
}

// Sets TMPDIR for one case and puts it back; the runtime folder, which would be used before
// TMPDIR, is unset meanwhile.
class TempFolderVariable {
  public:
    explicit TempFolderVariable(const std::string& value)
        : old_temp_(saved("TMPDIR")), old_runtime_(saved("XDG_RUNTIME_DIR")) {
        ::setenv("TMPDIR", value.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~TempFolderVariable() {
        restore("TMPDIR", old_temp_);
        restore("XDG_RUNTIME_DIR", old_runtime_);
    }

  private:
    static std::optional<std::string> saved(const char* name) {
        if (const char* value = std::getenv(name))
            return value;
        return std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> old_temp_;
    std::optional<std::string> old_runtime_;
};

constexpr Preset every_preset[] = {Preset::none, Preset::maximum, Preset::balanced, Preset::quality,
                                   Preset::ultra};

TEST(OcrFailure, TheJobAnswersItsReasonAndDeliversThePresetsOutput) {
    struct Case {
        const char* cause;
        // Prepares the temporary folder inside `dir`; answers the TMPDIR to use.
        std::function<std::string(const TempDir& dir)> temp_folder;
        std::string input;
        std::string reason_start;
        std::string reason;  // the kind the interface words
        std::vector<Preset> presets;
        bool broken_recogniser = false;  // a tesseract that fails on every page comes first
        bool no_recogniser = false;      // no tesseract on the PATH at all
    };
    const std::vector<Preset> all(std::begin(every_preset), std::end(every_preset));
    const Case cases[] = {
        {"temporary folder missing", [](const TempDir& d) { return d.file("missing"); },
         one_drawn_page(), "OCR: save image failed: No such file or directory", "temp-folder", all},
        {"temporary folder is a plain file",
         [](const TempDir& d) {
             testing::write_file(d.file("plain"), "x");
             return d.file("plain");
         },
         one_drawn_page(), "OCR: save image failed: Not a directory", "temp-folder", all},
        // Takes no new entries, even from root.
        {"temporary folder takes no new entries", [](const TempDir&) { return "/proc"; },
         one_drawn_page(), "OCR: save image failed: ", "temp-folder", all},
        // Only root can plant it inside this user's own work folder.
        {"page folder owned by another user",
         [](const TempDir& d) {
             const std::string ours = d.file("tmp/velloma-" + std::to_string(::geteuid()));
             const std::string pages = ours + "/velloma-ocr-pages";
             fs::create_directories(pages);
             fs::permissions(ours, fs::perms::owner_all);
             fs::permissions(pages, fs::perms::owner_all);
             if (::chown(pages.c_str(), ::geteuid() + 1, -1) != 0)
                 return std::string();
             return d.file("tmp");
         },
         one_drawn_page(), "OCR: save image failed: ", "temp-folder", all},
        // Only the copy keeps the loop; the other presets refuse it or write a sound tree.
        {"page tree with a loop",
         [](const TempDir& d) { return d.path().string(); },
         one_drawn_page("[3 0 R 2 0 R]"),  // the node lists itself
         std::string("OCR: cannot load PDF: ") + page_tree_repeats_text,
         "other",
         {Preset::none}},
        {"recogniser fails on every page", [](const TempDir& d) { return d.path().string(); },
         one_drawn_page(),
         "OCR: no page could be recognised (page 1: OCR failed: tesseract: cannot start)",
         "no-page-recognised", all, true},
        {"recogniser not installed", [](const TempDir& d) { return d.path().string(); },
         one_drawn_page(), "OCR: no page could be recognised (page 1: OCR failed: ",
         "recogniser-missing", all, false, true},
    };
    for (const Case& c : cases) {
        for (Preset preset : c.presets) {
            SCOPED_TRACE(std::string(c.cause) + ", preset " +
                         std::to_string(static_cast<int>(preset)));
            TempDir dir;
            testing::write_file(dir.file("in.pdf"), c.input);
            CompressSettings settings;
            settings.inputPath = dir.file("in.pdf");
            settings.outputPath = dir.file("plain.pdf");
            settings.preset = preset;
            testing::SilentEmitter events;
            auto plain = compress_document(settings, events, CancelToken());
            ASSERT_TRUE(plain) << plain.error();
            EXPECT_FALSE(plain->ocrError);

            const std::string temp = c.temp_folder(dir);
            if (temp.empty())
                continue;  // no folder can be given to another user here
            settings.outputPath = dir.file("out.pdf");
            settings.ocr = true;
            Result<CompressResult> result = fail("not run");
            {
                TempFolderVariable variable(temp);
                const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
                if (c.broken_recogniser) {
                    fs::create_directories(dir.file("bin"));
                    testing::write_file(dir.file("bin/tesseract"),
                                        "#!/bin/sh\necho 'tesseract: cannot start' >&2\nexit 1\n");
                    fs::permissions(dir.file("bin/tesseract"), fs::perms::owner_all);
                    ::setenv("PATH", (dir.file("bin") + ":" + path).c_str(), 1);
                }
                if (c.no_recogniser) {
                    fs::create_directories(dir.file("empty-bin"));
                    ::setenv("PATH", dir.file("empty-bin").c_str(), 1);
                }
                ::testing::internal::CaptureStderr();
                result = compress_document(settings, events, CancelToken());
                ::testing::internal::GetCapturedStderr();
                ::setenv("PATH", path.c_str(), 1);
            }
            ASSERT_TRUE(result) << result.error();
            ASSERT_TRUE(result->ocrError);
            EXPECT_TRUE(result->ocrError->starts_with(c.reason_start)) << *result->ocrError;
            EXPECT_EQ(result->ocrReason, c.reason);
            // No layer is kept, whatever the pass had made before it failed.
            EXPECT_EQ(result->ocrLayeredPages, 0u);
            EXPECT_TRUE(result->ocrPages);
            EXPECT_EQ(testing::without_id(testing::read_file(dir.file("out.pdf"))),
                      testing::without_id(testing::read_file(dir.file("plain.pdf"))));
            EXPECT_EQ(result->outputSize, fs::file_size(dir.file("out.pdf")));
        }
    }
}

// What the command-line driver prints, and its exit status.
struct DriverRun {
    int status = -1;
    std::string out;
};

DriverRun run_driver(const std::string& program, const std::vector<std::string>& args,
                     const std::string& out_file) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(out_file)};
}

// A driver with no rendering library beside it or above it: the preset runs, the OCR pass
// cannot, and the result line carries why.
TEST(OcrFailure, WithoutTheRenderingLibraryTheResultLineSaysSo) {
    TempDir dir;
    const std::string program = dir.file("velloma-compress");
    fs::copy_file(std::string(VELLOMA_BUILD_DIR) + "/velloma-compress", program);
    testing::write_file(dir.file("in.pdf"), one_drawn_page());
    for (Preset preset : {Preset::none, Preset::maximum, Preset::balanced, Preset::quality}) {
        const std::string name(preset_name(preset));
        SCOPED_TRACE(name);
        DriverRun plain = run_driver(
            program, {dir.file("in.pdf"), dir.file("plain.pdf"), "--preset", name}, dir.file("a"));
        ASSERT_EQ(plain.status, 0) << plain.out;
        DriverRun ocr = run_driver(
            program, {dir.file("in.pdf"), dir.file("out.pdf"), "--preset", name, "--ocr"},
            dir.file("b"));
        ASSERT_EQ(ocr.status, 0) << ocr.out;
        auto record = json::parse(ocr.out);
        ASSERT_TRUE(record) << ocr.out;
        const json::Value* reason = record->find("ocrError");
        ASSERT_NE(reason, nullptr) << ocr.out;
        EXPECT_TRUE(reason->text.starts_with("libpdfium")) << ocr.out;
        EXPECT_EQ(json::parse(plain.out)->find("ocrError"), nullptr);
        EXPECT_EQ(testing::without_id(testing::read_file(dir.file("out.pdf"))),
                  testing::without_id(testing::read_file(dir.file("plain.pdf"))));
    }
}

}  // namespace
}  // namespace velloma
