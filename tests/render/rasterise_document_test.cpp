#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture_pdf.h"
#include "pdf/compress/image_codecs.h"
#include "pdf/compress/preset_context.h"
#include "pdf/compress/rasterised_pdf.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using test::FixturePage;
using test::TempTree;
using test::write_fixture_pdf;

constexpr std::uint8_t ultra_quality = 40;

// Records every event; may act on one (to raise a cancel, for instance).
class RecordingEmitter : public EventEmitter {
  public:
    std::function<void(const std::string&)> on_event;
    Status emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events.push_back(std::string(event) + " " + std::string(payload));
        if (on_event)
            on_event(events.back());
        return {};
    }
    std::vector<std::string> events;

  private:
    std::mutex mutex_;
};

std::string event(const std::string& percent, int current, int total) {
    return "compress-progress {\"percent\":" + percent +
           ",\"currentImage\":" + std::to_string(current) +
           ",\"totalImages\":" + std::to_string(total) + "}";
}

struct Job {
    TempTree tree;
    CompressSettings settings;
    RecordingEmitter app;
    std::shared_ptr<CancelFlag> flag = std::make_shared<CancelFlag>();
    CancelToken cancel{flag, flag->clear_for_new_job()};

    explicit Job(const std::vector<FixturePage>& pages) {
        settings.inputPath = (tree / "in.pdf").string();
        settings.outputPath = (tree / "out.pdf").string();
        settings.preset = Preset::ultra;
        write_fixture_pdf(settings.inputPath, pages);
    }
    Result<PresetCounts> run(double h = 100, double dpi = 150) {
        return rasterise_document(PresetContext{settings, app, cancel, h}, ultra_quality, dpi);
    }
};

std::vector<FixturePage> pages_of(std::vector<std::string> media_boxes) {
    std::vector<FixturePage> pages;
    for (auto& box : media_boxes) {
        FixturePage page;
        page.media_box = box;
        page.content = "1 0 0 rg 0 0 72 72 re f";  // red square in the lower left corner
        pages.push_back(page);
    }
    return pages;
}

TEST(PdfNumberText, IsTheShortestFloatTextWithoutExponent) {
    const std::vector<std::pair<float, std::string>> cases{
        {612, "612"},         {595.2756f, "595.2756"}, {841.8898f, "841.8898"}, {0.1f, "0.1"},
        {1e-7f, "0.0000001"}, {1e10f, "10000000000"},  {-12.5f, "-12.5"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(pdf_number_text(value), text);
    EXPECT_EQ(rasterised_page_content(612, 792), "q 612 0 0 792 0 0 cm /Img Do Q");
}

TEST(RgbConversion, InPlaceDropOfAlphaMatchesTheCopyingConversion) {
    PixelImage rgba{3, 2, PixelLayout::RgbAlpha8, {}};
    for (int i = 0; i < 3 * 2 * 4; ++i)
        rgba.data.push_back(static_cast<std::uint8_t>(i * 37));
    const PixelImage copied = to_rgb8(rgba);
    const std::uint8_t* memory = rgba.data.data();
    PixelImage moved = to_rgb8(std::move(rgba));
    EXPECT_EQ(moved.layout, PixelLayout::Rgb8);
    EXPECT_EQ(moved.data, copied.data);
    EXPECT_EQ(moved.data.data(), memory);  // no new buffer
}

TEST(RasteriseDocument, EachPageBecomesOneJpegFillingAPageOfTheSameSize) {
    for (bool gray : {false, true}) {
        Job job(pages_of({"[0 0 612 792]", "[0 0 595.2756 841.8898]"}));
        job.settings.forceGrayscale = gray;
        auto counts = job.run();
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(counts->imagesProcessed, 2u);
        EXPECT_EQ(counts->imagesConvertedToGrayscale, 0u);
        EXPECT_FALSE(fs::exists(job.settings.outputPath + ".tmp"));

        QPDF out;
        out.processFile(job.settings.outputPath.c_str());
        EXPECT_EQ(out.getPDFVersion(), "1.7");
        auto pages = QPDFPageDocumentHelper(out).getAllPages();
        ASSERT_EQ(pages.size(), 2u);
        struct Expected {
            std::string box, content;
            int width, height;
        };
        const std::vector<Expected> expected{
            {"[ 0 0 612 792 ]", "q 612 0 0 792 0 0 cm /Img Do Q", 1275, 1650},
            {"[ 0 0 595.2756 841.8898 ]", "q 595.2756 0 0 841.8898 0 0 cm /Img Do Q", 1240, 1754},
        };
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto page = pages[i].getObjectHandle();
            EXPECT_EQ(page.getKey("/MediaBox").unparse(), expected[i].box);
            auto content = page.getKey("/Contents").getStreamData();
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->getBuffer()),
                                  content->getSize()),
                      expected[i].content);
            auto xobjects = page.getKey("/Resources").getKey("/XObject");
            ASSERT_EQ(xobjects.getKeys(), std::set<std::string>{"/Img"});
            auto image = xobjects.getKey("/Img");
            auto dict = image.getDict();
            EXPECT_EQ(dict.getKey("/Subtype").getName(), "/Image");
            EXPECT_EQ(dict.getKey("/Filter").getName(), "/DCTDecode");
            EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
            EXPECT_EQ(dict.getKey("/ColorSpace").getName(), gray ? "/DeviceGray" : "/DeviceRGB");
            EXPECT_EQ(dict.getKey("/Width").getIntValue(), expected[i].width);
            EXPECT_EQ(dict.getKey("/Height").getIntValue(), expected[i].height);

            // The JPEG shows the page: red in the lower left corner, white elsewhere.
            auto jpeg = image.getRawStreamData();
            auto pixels = decode_jpeg(std::span(jpeg->getBuffer(), jpeg->getSize()));
            ASSERT_TRUE(pixels) << pixels.error();
            EXPECT_EQ(pixels->layout, gray ? PixelLayout::Gray8 : PixelLayout::Rgb8);
            const std::uint32_t channels = gray ? 1 : 3;
            auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
                return int(pixels->data[(std::size_t(y) * pixels->width + x) * channels + c]);
            };
            const std::uint32_t bottom = pixels->height - 20;
            if (gray) {
                EXPECT_NEAR(at(20, bottom, 0), 54, 12);  // luma of pure red
            } else {
                EXPECT_GT(at(20, bottom, 0), 220);
                EXPECT_LT(at(20, bottom, 1), 40);
            }
            EXPECT_GT(at(pixels->width / 2, pixels->height / 2, 0), 240);
        }
    }
}

TEST(RasteriseDocument, EmitsPageEventsWithinItsShareOfTheProgress) {
    struct Case {
        double h;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases{
        {100,
         {event("0.0", 0, 4), event("22.5", 1, 4), event("45.0", 2, 4), event("67.5", 3, 4),
          event("90.0", 4, 4), event("95.0", 4, 4), event("100.0", 4, 4)}},
        {70,
         {event("0.0", 0, 4), event("15.75", 1, 4), event("31.5", 2, 4), event("47.25", 3, 4),
          event("63.0", 4, 4), event("66.5", 4, 4), event("70.0", 4, 4)}},
    };
    for (const auto& c : cases) {
        Job job(std::vector<FixturePage>(4));
        auto counts = job.run(c.h, 72);
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(job.app.events, c.events) << "h = " << c.h;
    }
}

TEST(RasteriseDocument, JobsRunningAtTheSameTimeShareTheLibrarySafely) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < 4; ++i)
        jobs.push_back(std::make_unique<Job>(
            pages_of({"[0 0 612 792]", "[0 0 300 300]", "[0 0 612 792]", "[0 0 400 200]"})));
    std::vector<Result<PresetCounts>> outcomes(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = jobs[i]->run(100, 96); });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_TRUE(outcomes[i]) << outcomes[i].error();
        EXPECT_EQ(outcomes[i]->imagesProcessed, 4u);
        QPDF out;
        out.processFile(jobs[i]->settings.outputPath.c_str());
        auto pages = QPDFPageDocumentHelper(out).getAllPages();
        ASSERT_EQ(pages.size(), 4u);
        EXPECT_EQ(pages[3].getObjectHandle().getKey("/MediaBox").unparse(), "[ 0 0 400 200 ]");
    }
}

TEST(RasteriseDocument, ADocumentWithoutPagesGivesAnEmptyPagesTree) {
    Job job({});
    auto counts = job.run(100);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->imagesProcessed, 0u);
    EXPECT_EQ(job.app.events, (std::vector<std::string>{event("0.0", 0, 0), event("95.0", 0, 0),
                                                        event("100.0", 0, 0)}));
    QPDF out;
    out.processFile(job.settings.outputPath.c_str());
    EXPECT_EQ(out.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 0);
    EXPECT_EQ(out.getRoot().getKey("/Pages").getKey("/Kids").getArrayNItems(), 0);
}

void expect_cancelled_without_files(Job& job) {
    auto counts = job.run();
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), compression_cancelled_text);
    EXPECT_FALSE(fs::exists(job.settings.outputPath));
    EXPECT_FALSE(fs::exists(job.settings.outputPath + ".tmp"));
}

TEST(RasteriseDocument, CancelStopsBeforeTheNextPageAndKeepsAnOutputItNeverWrote) {
    // Raised before the first page: nothing is rendered, and a file already at the output
    // path stays as it was.
    {
        Job job(std::vector<FixturePage>(4));
        std::ofstream(job.settings.outputPath) << "an older file";
        job.flag->raise();
        auto counts = job.run();
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error(), compression_cancelled_text);
        std::ifstream kept(job.settings.outputPath);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an older file");
        EXPECT_FALSE(fs::exists(job.settings.outputPath + ".tmp"));
        EXPECT_EQ(job.app.events, std::vector<std::string>{event("0.0", 0, 4)});
    }
    // Raised once the first page is reported: the job ends before its last page.
    {
        Job job(std::vector<FixturePage>(6));
        job.app.on_event = [&](const std::string& text) {
            if (text == event("15.0", 1, 6))
                job.flag->raise();
        };
        expect_cancelled_without_files(job);
        ASSERT_GE(job.app.events.size(), 2u);
        EXPECT_NE(job.app.events.back(), event("90.0", 6, 6));
    }
}

TEST(RasteriseDocument, FailuresNameTheFirstFailingPageAndWriteNothing) {
    struct Case {
        std::vector<FixturePage> pages;
        std::string error;
    };
    // 14400 points at 150 DPI need 30000 x 30000 pixels: far beyond the bitmap limit.
    const std::vector<Case> cases{
        {pages_of({"[0 0 14400 14400]"}), "Failed to render page 1: page too large to render"},
        {pages_of({"[0 0 612 792]", "[0 0 14400 14400]", "[0 0 14400 14400]"}),
         "Failed to render page 2: page too large to render"},
    };
    for (const auto& c : cases) {
        Job job(c.pages);
        auto counts = job.run();
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error(), c.error);
        EXPECT_FALSE(fs::exists(job.settings.outputPath));
        EXPECT_FALSE(fs::exists(job.settings.outputPath + ".tmp"));
    }

    Job unreadable({});
    unreadable.settings.inputPath = unreadable.tree.touch("not.pdf", "not a PDF").string();
    auto counts = unreadable.run();
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(),
              "Could not open PDF for rasterization: file not in PDF format or corrupted");
    EXPECT_TRUE(unreadable.app.events.empty());

    Job unsaved(pages_of({"[0 0 612 792]"}));
    unsaved.settings.outputPath = (unsaved.tree / "missing-folder/out.pdf").string();
    counts = unsaved.run();
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().rfind("Failed to save rasterized PDF: ", 0), 0u) << counts.error();
}

}  // namespace
}  // namespace velloma
