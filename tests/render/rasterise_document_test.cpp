/*
 * Tests rasterise_document, which opens the input PDF, renders each page with PDFium and writes a
 * new PDF whose pages each hold one JPEG filling a page of the same size. Along the way it emits
 * compress-progress events, checks the cancel flag and applies the RasteriseLimits: memory for one
 * bitmap, band size, time per page and which library to use. Job builds an input in a temporary
 * tree, runs the ultra preset and records events through RecordingEmitter, which lets a test act
 * on an event, for instance by raising the cancel flag. The building blocks are tested too:
 * pdf_number_text, rasterised_page_content, RasterisedPdf's holding of image data and the in-place
 * to_rgb8.
 */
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
#include "pdf/images/codecs/image_codecs.h"
#include "pdf/job/compress_job.h"
#include "pdf/job/preset_context.h"
#include "pdf/job/structural_passes.h"
#include "pdf/pdfium/pdfium_locator.h"
#include "pdf/raster/rasterise_document.h"
#include "pdf/raster/rasterised_pdf.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using test::FixturePage;
using test::TempTree;
using test::write_endless_page_pdf;
using test::write_fixture_pdf;
using namespace std::chrono_literals;

// Passed as the quality of every run below.
constexpr std::uint8_t ultra_quality = 40;

// Records every event; may act on one (to raise a cancel, for instance).
class RecordingEmitter : public EventEmitter {
  public:
    std::function<void(const std::string&)> on_event;
    // The lock is held while on_event runs, so an on_event that emitted again would deadlock on
    // the std::mutex.
    Status emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events.push_back(std::string(event) + " " + std::string(payload));
        if (on_event)
            on_event(events.back());
        // Always answers success, so emitting never fails a job.
        return {};
    }
    std::vector<std::string> events;

  private:
    std::mutex mutex_;
};

// The percent is given as text because the emitted form varies, for instance "0.0", "15.75" or
// "100.0".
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
    // Members are initialised in declaration order, so flag exists before cancel takes a token
    // from it.
    CancelToken cancel{flag, flag->clear_for_new_job()};

    // Writes the input at once; nothing exists at the output path until a run.
    explicit Job(const std::vector<FixturePage>& pages) {
        settings.inputPath = (tree / "in.pdf").string();
        settings.outputPath = (tree / "out.pdf").string();
        settings.preset = Preset::ultra;
        write_fixture_pdf(settings.inputPath, pages);
    }
    // h is the share of the progress bar given to this step.
    Result<PresetCounts> run(double h = 100, double dpi = 150) {
        return rasterise_document(PresetContext{settings, app, cancel, h}, ultra_quality, dpi,
                                  RasteriseLimits{});
    }
    Result<PresetCounts> run_with(const RasteriseLimits& limits, double dpi = 150) {
        return rasterise_document(PresetContext{settings, app, cancel, 100}, ultra_quality, dpi,
                                  limits);
    }
};

// Every page draws a 72-point red square at the origin, so pages differ only in size.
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

// Covers an exponent-free form at both ends: 1e-7 becomes 0.0000001 and 1e10 is written out in
// digits.
TEST(PdfNumberText, IsTheShortestFloatTextWithoutExponent) {
    const std::vector<std::pair<float, std::string>> cases{
        {612, "612"},         {595.2756f, "595.2756"}, {841.8898f, "841.8898"}, {0.1f, "0.1"},
        {1e-7f, "0.0000001"}, {1e10f, "10000000000"},  {-12.5f, "-12.5"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(pdf_number_text(value), text);
    // The content scales the unit-square image up to the page size.
    EXPECT_EQ(rasterised_page_content(612, 792), "q 612 0 0 792 0 0 cm /Img Do Q");
}

// Files under `folder` that this process holds open (an unnamed file shows as "#inode (deleted)").
std::size_t open_files_under(const fs::path& folder) {
    std::size_t count = 0;
    // Each entry in /proc/self/fd is a link to what that descriptor holds open.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error).string();
        // The trailing slash keeps a sibling such as "temporary" from matching "temp".
        count += !error && target.rfind(folder.string() + "/", 0) == 0;
    }
    return count;
}

TEST(RasterisedPdf, ImageDataWaitsInAnUnnamedFileAndIsWrittenBackExactly) {
    TempTree tree;
    const char* previous = std::getenv("TMPDIR");
    // TMPDIR is restored at the end of the test, since setenv below changes it for the whole
    // process.
    const std::string saved_tmpdir = previous ? previous : "";
    struct Case {
        fs::path temp_folder;
        std::size_t files_held;
    };
    // A temporary folder that does not exist: the data stay in memory and nothing fails.
    for (const auto& c : std::vector<Case>{{tree / "temp", 1}, {tree / "missing", 0}}) {
        fs::create_directories(tree / "temp");
        setenv("TMPDIR", c.temp_folder.c_str(), 1);
        std::vector<std::vector<std::uint8_t>> images;
        {
            RasterisedPdf pdf;
            for (std::uint8_t page = 0; page < 3; ++page) {
                // Sizes 100000, 100001 and 100002 with page-dependent bytes, so swapped or cut
                // pages show up.
                std::vector<std::uint8_t> bytes(100000 + page);
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<std::uint8_t>(i * 7 + page);
                pdf.add_page({bytes, 10, 10, false, 612, 792});
                images.push_back(std::move(bytes));
            }
            // Nothing named appears in the folder: the data go to an unnamed file or stay in
            // memory.
            EXPECT_TRUE(fs::is_empty(tree / "temp"));
            EXPECT_EQ(open_files_under(c.temp_folder), c.files_held);
            ASSERT_TRUE(pdf.complete());
            ASSERT_TRUE(qpdf_final_pass_to_file(pdf.document(), (tree / "out.pdf").string(), 3));
        }
        // Once the RasterisedPdf is destroyed, no file under the folder is held open.
        EXPECT_EQ(open_files_under(c.temp_folder), 0u);
        QPDF out;
        out.processFile((tree / "out.pdf").string().c_str());
        auto pages = QPDFPageDocumentHelper(out).getAllPages();
        ASSERT_EQ(pages.size(), 3u);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto image =
                pages[i].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Img");
            EXPECT_EQ(image.getDict().getKey("/Filter").getName(), "/DCTDecode");
            auto data = image.getRawStreamData();
            // Compares the bytes and the size, since std::equal alone would accept a longer
            // stream.
            EXPECT_TRUE(std::equal(images[i].begin(), images[i].end(), data->getBuffer(),
                                   data->getBuffer() + data->getSize()) &&
                        data->getSize() == images[i].size())
                << "page " << i + 1;
        }
    }
    if (previous)
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A 3 x 2 RGBA image of 24 bytes; i * 37 wraps past 255 and gives varied values.
TEST(RgbConversion, InPlaceDropOfAlphaMatchesTheCopyingConversion) {
    PixelImage rgba{3, 2, PixelLayout::RgbAlpha8, {}};
    for (int i = 0; i < 3 * 2 * 4; ++i)
        rgba.data.push_back(static_cast<std::uint8_t>(i * 37));
    const PixelImage copied = to_rgb8(rgba);
    // Taken before the move, to prove afterwards that the rvalue overload kept the same buffer.
    const std::uint8_t* memory = rgba.data.data();
    PixelImage moved = to_rgb8(std::move(rgba));
    EXPECT_EQ(moved.layout, PixelLayout::Rgb8);
    EXPECT_EQ(moved.data, copied.data);
    EXPECT_EQ(moved.data.data(), memory);  // no new buffer
}

TEST(RasteriseDocument, EachPageBecomesOneJpegFillingAPageOfTheSameSize) {
    // Run once in colour and once with forced grayscale, on a Letter page and an A4 page.
    for (bool gray : {false, true}) {
        Job job(pages_of({"[0 0 612 792]", "[0 0 595.2756 841.8898]"}));
        job.settings.forceGrayscale = gray;
        auto counts = job.run();
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(counts->imagesProcessed, 2u);
        // Rendering straight to gray is not counted as a conversion.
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
        // Pixel sizes are points / 72 x 150: 612 gives 1275, 792 gives 1650, 595.2756 gives
        // 1240.15, kept as 1240, and 841.8898 gives 1754.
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
            // Image rows run top down, so 20 rows above the bottom at x = 20 lie inside the
            // 150-pixel red square.
            const std::uint32_t bottom = pixels->height - 20;
            if (gray) {
                EXPECT_NEAR(at(20, bottom, 0), 54, 12);  // luma of pure red
            } else {
                EXPECT_GT(at(20, bottom, 0), 220);
                EXPECT_LT(at(20, bottom, 1), 40);
            }
            // The centre of the page is blank and must decode as white.
            EXPECT_GT(at(pixels->width / 2, pixels->height / 2, 0), 240);
        }
    }
}

TEST(RasteriseDocument, EmitsPageEventsWithinItsShareOfTheProgress) {
    struct Case {
        double h;
        std::vector<std::string> events;
    };
    // Pages share 90% of h: for h = 100, four pages move it 22.5 each up to 90, then 95 and 100
    // follow. For h = 70 the steps are 15.75, with 63, 66.5 and 70 at the end.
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
        // 72 DPI keeps the renders small; only the events matter here.
        auto counts = job.run(c.h, 72);
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(job.app.events, c.events) << "h = " << c.h;
    }
}

// Four jobs on four threads render at once; each output must keep its own four pages, with the 400
// x 200 page last.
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

// An empty document written and answered as success would pass for the user's file.
TEST(RasteriseDocument, ADocumentWithoutPagesIsRefusedAndNothingIsWritten) {
    // No pages at all: the job fails before any event and writes no output.
    Job job({});
    auto counts = job.run(100);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), no_pages_text);
    EXPECT_TRUE(job.app.events.empty());
    EXPECT_FALSE(fs::exists(job.settings.outputPath));
}

// Expects the cancel text with neither the output nor its .tmp left behind.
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
        // A file already at the output path, which a cancelled job must leave untouched.
        std::ofstream(job.settings.outputPath) << "an older file";
        job.flag->raise();
        auto counts = job.run();
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error(), compression_cancelled_text);
        std::ifstream kept(job.settings.outputPath);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an older file");
        EXPECT_FALSE(fs::exists(job.settings.outputPath + ".tmp"));
        // Only the 0% event arrives, so the flag is checked after it and before the first page is
        // rendered.
        EXPECT_EQ(job.app.events, std::vector<std::string>{event("0.0", 0, 4)});
    }
    // Raised once the first page is reported: the job ends before its last page.
    {
        Job job(std::vector<FixturePage>(6));
        // 15.0 is 90 / 6, the event for the first of six pages; raise does not emit, so the
        // emitter's lock is not taken twice.
        job.app.on_event = [&](const std::string& text) {
            if (text == event("15.0", 1, 6))
                job.flag->raise();
        };
        expect_cancelled_without_files(job);
        ASSERT_GE(job.app.events.size(), 2u);
        // The job ended before reporting its sixth page.
        EXPECT_NE(job.app.events.back(), event("90.0", 6, 6));
    }
}

TEST(RasteriseDocument, FailuresNameTheFirstFailingPageAndWriteNothing) {
    struct Case {
        std::vector<FixturePage> pages;
        std::string error;
    };
    // 40000 points at 150 DPI need 83333 pixels a side: more than a JPEG can hold.
    const std::string too_large = "image of 83333 x 83333 is larger than JPEG allows";
    // The second case fails on page 2 after page 1 has succeeded, and the error names page 2, the
    // first failing page, not page 3.
    const std::vector<Case> cases{
        {pages_of({"[0 0 40000 40000]"}), "Failed to encode page 1 as JPEG: " + too_large},
        {pages_of({"[0 0 612 792]", "[0 0 40000 40000]", "[0 0 40000 40000]"}),
         "Failed to encode page 2 as JPEG: " + too_large},
    };
    for (const auto& c : cases) {
        Job job(c.pages);
        auto counts = job.run();
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error(), c.error);
        EXPECT_FALSE(fs::exists(job.settings.outputPath));
        EXPECT_FALSE(fs::exists(job.settings.outputPath + ".tmp"));
    }

    // A job with no fixture pages whose input is then replaced by a non-PDF file; it fails on
    // opening, before any event.
    Job unreadable({});
    unreadable.settings.inputPath = unreadable.tree.touch("not.pdf", "not a PDF").string();
    auto counts = unreadable.run();
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(),
              "Could not open PDF for rasterization: file not in PDF format or corrupted");
    EXPECT_TRUE(unreadable.app.events.empty());

    Job unsaved(pages_of({"[0 0 612 792]"}));
    // The output folder does not exist, so only the final write can fail.
    unsaved.settings.outputPath = (unsaved.tree / "missing-folder/out.pdf").string();
    counts = unsaved.run();
    ASSERT_FALSE(counts);
    // The built document goes to the final pass in memory, so the write is the pass's.
    EXPECT_EQ(counts.error().rfind("QPDF failed to write PDF: ", 0), 0u) << counts.error();
}

struct DecodedPage {
    std::uint32_t width = 0, height = 0;
    std::string colour_space;
    PixelImage pixels;
};

// Uses EXPECT because ASSERT can only be used in functions returning void; a page that fails to
// decode gets an empty image, so indexes still match the pages.
std::vector<DecodedPage> decoded_pages(const std::string& path) {
    QPDF out;
    out.processFile(path.c_str());
    std::vector<DecodedPage> decoded;
    for (auto& page : QPDFPageDocumentHelper(out).getAllPages()) {
        auto image = page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Img");
        auto jpeg = image.getRawStreamData();
        auto pixels = decode_jpeg(std::span(jpeg->getBuffer(), jpeg->getSize()));
        EXPECT_TRUE(pixels) << pixels.error();
        decoded.push_back(
            {static_cast<std::uint32_t>(image.getDict().getKey("/Width").getIntValue()),
             static_cast<std::uint32_t>(image.getDict().getKey("/Height").getIntValue()),
             image.getDict().getKey("/ColorSpace").getName(),
             pixels ? std::move(*pixels) : PixelImage{}});
    }
    return decoded;
}

TEST(RasteriseDocument, APageTooLargeForOneBitmapIsDrawnInBandsToTheSameImage) {
    FixturePage page;
    // A filled triangle, a thick stroked curve and a 5.5-point-high bar, so edges cross band
    // borders at fractions of a row.
    page.content =
        "0 0 1 rg 10 10 m 600 780 l 20 700 l f 1 0 0 RG 9 w 300 400 m 612 0 612 792 "
        "300 400 c S 0 1 0 rg 72 72 400 5.5 re f";
    for (bool gray : {false, true}) {
        Job whole({page, page});
        whole.settings.forceGrayscale = gray;
        ASSERT_TRUE(whole.run());
        Job banded({page, page});
        banded.settings.forceGrayscale = gray;
        // Both pages go over the one-piece limit and are drawn 97 rows at a time.
        RasteriseLimits limits;
        // One page of 1275 x 1650 at 4 bytes a pixel is 8415000 bytes, well over the 1 MiB
        // one-piece limit.
        limits.one_piece_bytes = 1 << 20;
        // 97 rows of 1275 pixels at 4 bytes: 1650 rows make 17 bands of 97 and a last band of 1
        // row.
        limits.band_bytes = 97 * 1275 * 4;
        auto counts = banded.run_with(limits);
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(counts->imagesProcessed, 2u);
        // Banding must not change the progress events.
        EXPECT_EQ(banded.app.events, whole.app.events);

        const auto expected = decoded_pages(whole.settings.outputPath);
        const auto actual = decoded_pages(banded.settings.outputPath);
        ASSERT_EQ(actual.size(), 2u);
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].width, 1275u);
            EXPECT_EQ(actual[i].height, 1650u);
            EXPECT_EQ(actual[i].colour_space, gray ? "/DeviceGray" : "/DeviceRGB");
            EXPECT_EQ(actual[i].pixels.layout, expected[i].pixels.layout);
            ASSERT_EQ(actual[i].pixels.data.size(), expected[i].pixels.data.size());
            // Only the smoothing of edges at band tops may differ a little.
            double total = 0;
            for (std::size_t b = 0; b < actual[i].pixels.data.size(); ++b)
                total += std::abs(int(actual[i].pixels.data[b]) - int(expected[i].pixels.data[b]));
            // The mean absolute difference per sample must stay under 0.05.
            EXPECT_LT(total / actual[i].pixels.data.size(), 0.05) << "page " << i + 1;
        }
    }
}

TEST(RasteriseDocument, APageThatNeverFinishesFailsAtItsTimeLimitOrStopsOnCancel) {
    struct Case {
        bool cancel;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {false, "Failed to render page 2: the page took longer than 1 s to render"},
             {true, compression_cancelled_text}}) {
        Job job(pages_of({"[0 0 612 792]"}));
        // The endless page never finishes rendering, so only the time limit or the cancel flag can
        // end it.
        write_endless_page_pdf(job.tree / "endless.pdf");
        // Page 1 is an ordinary page, page 2 the endless one.
        {
            QPDF in, endless;
            in.processFile(job.settings.inputPath.c_str());
            endless.processFile((job.tree / "endless.pdf").string().c_str());
            QPDFPageDocumentHelper(in).addPage(
                in.copyForeignObject(
                    QPDFPageDocumentHelper(endless).getAllPages()[0].getObjectHandle()),
                false);
            const std::string written_path =
                (job.tree / "both.pdf").string();  // the writer keeps the pointer
            QPDFWriter writer(in, written_path.c_str());
            writer.write();
            job.settings.inputPath = (job.tree / "both.pdf").string();
        }
        // A jthread joins when destroyed; declared after job, it is destroyed first, so it never
        // raises a flag that is already gone.
        std::jthread canceller;
        if (c.cancel)
            canceller = std::jthread([&] {
                std::this_thread::sleep_for(300ms);
                job.flag->raise();
            });
        RasteriseLimits limits;
        // With cancel, the 600 s limit cannot be reached, so only the flag raised after 300 ms can
        // end the render.
        limits.page_time_limit = c.cancel ? 600s : 1s;
        const auto started = std::chrono::steady_clock::now();
        auto counts = job.run_with(limits);
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error(), c.error);
        // Ending well under 20 s shows that the render was interrupted, not waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_FALSE(fs::exists(job.settings.outputPath));
        EXPECT_FALSE(fs::exists(job.settings.outputPath + ".tmp"));
    }
}

TEST(RasteriseDocument, APagePastTheRenderersMemoryBoundFailsTheJob) {
    // The bound library is initialised here and handed to the job through limits.library below.
    auto bounded = bind_pdfium(fs::path(VELLOMA_BUILD_DIR) / "tests/fixtures/small-memory" /
                               pdfium_library_file);
    ASSERT_TRUE(bounded) << bounded.error();
    (*bounded)->api().FPDF_InitLibrary();
    // A 5000 x 5000 RGB image over a 2400-point page at 150 DPI is drawn at full size: 75 MB
    // of samples against a bound of 32 MiB.
    Job job({});
    {
        QPDF pdf;
        pdf.emptyPDF();
        auto image = pdf.newStream(std::string(5000u * 5000u, '\x80'));
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(5000));
        image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(5000));
        image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 2400 2400] /Resources << /XObject << >> >> >>"));
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im", image);
        page.replaceKey("/Contents", pdf.newStream(std::string("q 2400 0 0 2400 0 0 cm /Im Do Q")));
        QPDFPageDocumentHelper(pdf).addPage(page, false);
        QPDFWriter writer(pdf, job.settings.inputPath.c_str());
        writer.write();
    }
    RasteriseLimits limits;
    // Makes the job render with the bound library.
    limits.library = bounded->get();
    auto counts = job.run_with(limits);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(),
              "Failed to render page 1: the renderer gave up on the page (it needs too much memory "
              "or is damaged)");
    EXPECT_FALSE(fs::exists(job.settings.outputPath));
}

TEST(RasteriseDocument, AMiscountedTreeIsDrawnAsTheEngineWalksIt) {
    // The pages tree says 1 page and holds 3: the renderer, which goes by /Count, draws a copy
    // whose tree lists the three.
    Job job(pages_of({"[0 0 612 792]", "[0 0 300 300]", "[0 0 400 200]"}));
    {
        QPDF in;
        in.processFile(job.settings.inputPath.c_str());
        // /Count says 1 while /Kids still holds three pages.
        in.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(1));
        const std::string written_path =
            (job.tree / "miscounted.pdf").string();  // the writer keeps the pointer
        QPDFWriter writer(in, written_path.c_str());
        writer.write();
        job.settings.inputPath = (job.tree / "miscounted.pdf").string();
    }
    auto counts = job.run();
    ASSERT_TRUE(counts) << counts.error();
    // All three pages are rasterised, and their sizes stay in order.
    EXPECT_EQ(counts->imagesProcessed, 3u);
    QPDF out;
    out.processFile(job.settings.outputPath.c_str());
    auto pages = QPDFPageDocumentHelper(out).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].getObjectHandle().getKey("/MediaBox").unparse(), "[ 0 0 300 300 ]");
    EXPECT_EQ(pages[2].getObjectHandle().getKey("/MediaBox").unparse(), "[ 0 0 400 200 ]");
}

}  // namespace
}  // namespace velloma
