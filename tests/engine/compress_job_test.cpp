#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "pdf/job/compress_job.h"
#include "pdf_fixtures.h"
#include "platform_parts.h"

namespace velloma {
namespace {

using testing::TempDir;

class RecordingEmitter : public EventEmitter {
  public:
    explicit RecordingEmitter(bool fail = false) : fail_(fail) {}
    Status emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events.push_back(std::string(event) + " " + std::string(payload));
        if (fail_)
            return velloma::fail("window closed");
        return {};
    }
    std::vector<std::string> events;

  private:
    bool fail_;
    std::mutex mutex_;
};

CompressSettings settings_for(const std::string& in, const std::string& out, Preset preset) {
    CompressSettings s;
    s.inputPath = in;
    s.outputPath = out;
    s.preset = preset;
    return s;
}

TEST(CompressJob, NoneCopiesTheFileByteForByteWithOneEvent) {
    TempDir dir;
    testing::write_text_pdf(dir.file("in.pdf"));
    RecordingEmitter app;
    auto s = settings_for(dir.file("in.pdf"), dir.file("out.pdf"), Preset::none);
    s.dpi = 96;  // ignored by none
    s.forceGrayscale = true;
    auto r = compress_document(s, app, CancelToken());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testing::read_file(dir.file("out.pdf")), testing::read_file(dir.file("in.pdf")));
    EXPECT_EQ(r->outputPath, dir.file("out.pdf"));
    EXPECT_EQ(r->inputSize, r->outputSize);
    EXPECT_EQ(r->imagesProcessed, 0u);
    EXPECT_GE(r->duration, 0.0);
    EXPECT_EQ(app.events,
              std::vector<std::string>{
                  R"(compress-progress {"percent":100.0,"currentImage":0,"totalImages":0})"});
}

TEST(CompressJob, NoneCopiesAFileTheObjectModelCannotLoad) {
    TempDir dir;
    testing::write_file(dir.file("in.pdf"), "not a pdf");
    RecordingEmitter app;
    auto r = compress_document(settings_for(dir.file("in.pdf"), dir.file("out.pdf"), Preset::none),
                               app, CancelToken());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testing::read_file(dir.file("out.pdf")), "not a pdf");
}

TEST(CompressJob, AFailedEmissionLeavesTheJobRunning) {
    TempDir dir;
    testing::write_text_pdf(dir.file("in.pdf"));
    RecordingEmitter app(/*fail=*/true);
    auto r = compress_document(settings_for(dir.file("in.pdf"), dir.file("out.pdf"), Preset::none),
                               app, CancelToken());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(app.events.size(), 1u);
}

TEST(CompressJob, RefusesEncryptedInputsUnderEveryPresetBeforeAnyWork) {
    TempDir dir;
    testing::write_text_pdf(dir.file("user.pdf"), [](QPDFWriter& w) {
        w.setR6EncryptionParameters("secret", "owner", true, true, true, true, true, true,
                                    qpdf_r3p_full, true);
    });
    testing::write_text_pdf(dir.file("empty.pdf"), [](QPDFWriter& w) {
        w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                    true);
    });
    // Also encryption QPDF cannot open at all.
    std::vector<std::string> inputs = {dir.file("user.pdf"), dir.file("empty.pdf")};
    for (const std::string& path : testing::write_unopenable_encrypted_pdfs(dir.path().string()))
        inputs.push_back(path);
    for (const std::string& input : inputs) {
        for (Preset p :
             {Preset::none, Preset::maximum, Preset::balanced, Preset::quality, Preset::ultra}) {
            RecordingEmitter app;
            auto r =
                compress_document(settings_for(input, dir.file("out.pdf"), p), app, CancelToken());
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "ENCRYPTED_PDF");
            EXPECT_TRUE(app.events.empty());
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        }
    }
}

TEST(CompressJob, ReportsFileFailuresWithTheirTexts) {
    TempDir dir;
    RecordingEmitter app;
    auto missing =
        compress_document(settings_for(dir.file("missing.pdf"), dir.file("out.pdf"), Preset::none),
                          app, CancelToken());
    EXPECT_EQ(missing.error(),
              "Cannot read input file: " + testing::missing_file_text(dir.file("missing.pdf")));

    testing::write_text_pdf(dir.file("in.pdf"));
    auto copy = compress_document(
        settings_for(dir.file("in.pdf"), dir.file("no/such/out.pdf"), Preset::none), app,
        CancelToken());
    ASSERT_FALSE(copy);
    EXPECT_TRUE(copy.error().starts_with("Failed to copy file: ")) << copy.error();
    EXPECT_TRUE(app.events.empty());
}

TEST(CompressJob, RefusesAnOutputThatIsTheInputFile) {
    TempDir dir;
    testing::write_text_pdf(dir.file("in.pdf"));
    std::filesystem::create_hard_link(dir.file("in.pdf"), dir.file("link.pdf"));
    const std::string original = testing::read_file(dir.file("in.pdf"));
    for (const std::string& out :
         {dir.file("in.pdf"), (dir.path() / "." / "in.pdf").string(), dir.file("link.pdf")}) {
        for (Preset p : {Preset::none, Preset::balanced}) {
            RecordingEmitter app;
            auto r =
                compress_document(settings_for(dir.file("in.pdf"), out, p), app, CancelToken());
            ASSERT_FALSE(r) << out;
            EXPECT_EQ(r.error(), "Output file must differ from the input file");
        }
    }
    EXPECT_EQ(testing::read_file(dir.file("in.pdf")), original);
}

// The intermediate document is held in memory: nothing named like the output is used or
// removed, not an input called "out.pdf.tmp", nor a user's own file of that name.
TEST(CompressJob, FilesNamedLikeTheOutputWithASuffixAreNeverTouched) {
    VELLOMA_SKIP_WITHOUT_RENDERER();
    for (Preset p : {Preset::balanced, Preset::ultra}) {
        TempDir dir;
        testing::write_text_pdf(dir.file("report.pdf.tmp"));
        const std::string input = testing::read_file(dir.file("report.pdf.tmp"));
        RecordingEmitter app;
        auto r =
            compress_document(settings_for(dir.file("report.pdf.tmp"), dir.file("report.pdf"), p),
                              app, CancelToken());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(testing::read_file(dir.file("report.pdf.tmp")), input);

        testing::write_file(dir.file("other.pdf.tmp"), "the user's own file");
        r = compress_document(settings_for(dir.file("report.pdf.tmp"), dir.file("other.pdf"), p),
                              app, CancelToken());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(testing::read_file(dir.file("other.pdf.tmp")), "the user's own file");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"other.pdf", "other.pdf.tmp", "report.pdf",
                                                   "report.pdf.tmp"}));
    }
}

TEST(CompressJob, PresetParametersFollowTheTable) {
    struct Case {
        Preset preset;
        std::uint32_t dpi;
        std::uint8_t quality;
        double resolution;
    };
    for (auto c : {Case{Preset::maximum, 0, 35, 72.0}, Case{Preset::balanced, 0, 60, 150.0},
                   Case{Preset::quality, 0, 85, 300.0}, Case{Preset::balanced, 96, 60, 96.0},
                   Case{Preset::ultra, 0, 40, 150.0}, Case{Preset::ultra, 300, 40, 300.0}}) {
        auto p = preset_parameters(c.preset, c.dpi);
        EXPECT_EQ(p.quality, c.quality);
        EXPECT_EQ(p.dpi, c.resolution);
    }
}

TEST(CancelToken, ACancelEndsOnlyJobsStartedBeforeIt) {
    auto flag = std::make_shared<CancelFlag>();
    CancelToken old_job(flag, flag->clear_for_new_job());
    EXPECT_FALSE(old_job.cancelled());
    flag->raise();
    CancelToken new_job(flag, flag->clear_for_new_job());
    EXPECT_TRUE(old_job.cancelled());
    EXPECT_FALSE(new_job.cancelled());
    EXPECT_FALSE(CancelToken().cancelled());
}

}  // namespace
}  // namespace velloma
