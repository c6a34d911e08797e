/*
 * Runs recompress_images end to end on PDFs built with PdfBuilder, in a temporary folder per test.
 * Each test checks the job's counts, the progress events it sends and the filters of the written
 * images, and the cancel and open-failure tests also check the files it leaves. RecordingEmitter
 * stores each payload and can call back after each event, which lets a test raise the cancel flag
 * mid-job. progress() renders expected payloads with write_compress_progress so events compare as
 * strings. Images are either flat gray at deflate level 9, which a JPEG cannot beat, or a stored
 * gradient, which shrinks as JPEG.
 */
#include <filesystem>
#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include "image_samples.h"
#include "pdf/job/preset_context.h"
#include "pdf_builder.h"
#include "records/records_json.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;

class RecordingEmitter : public EventEmitter {
  public:
    // Every event must be compress-progress. on_event gets the count after the push, so the first
    // event calls it with 1.
    Status emit(std::string_view event, std::string_view payload) override {
        events.emplace_back(payload);
        EXPECT_EQ(event, "compress-progress");
        if (on_event)
            on_event(events.size());
        return {};
    }
    std::vector<std::string> events;
    std::function<void(std::size_t)> on_event;
};

std::string progress(double percent, std::uint32_t current, std::uint32_t total) {
    std::string s;
    write_compress_progress(s, CompressProgress{percent, current, total});
    return s;
}

class RecompressImagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name separate runs. The folder is cleared first so that
        // leftovers cannot affect the test.
        folder = fs::temp_directory_path() /
                 ("velloma-recompress-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        settings.inputPath = (folder / "in.pdf").string();
        settings.outputPath = (folder / "out.pdf").string();
        // With automatic grayscale off, imagesConvertedToGrayscale must stay 0.
        settings.autoGrayscale = false;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Four images: the first and third cannot shrink, the second and fourth can.
    void write_four_image_input() {
        test::PdfBuilder b;
        // 9216 bytes of one value, deflated at level 9, stay tiny. The gradient is deflated at
        // level 0, so it is stored at full size and a JPEG undercuts it.
        const std::string flat = test::deflate(std::string(64 * 48 * 3, '\x40'));
        const std::string smooth =
            test::deflate(test::bytes_text(test::gradient_rgb8(64, 48).data), 0);
        const std::string dictionary =
            "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /BitsPerComponent 8 "
            "/ColorSpace /DeviceRGB /Filter /FlateDecode >>";
        // The order flat, smooth, flat, smooth becomes /Im001 to /Im004 and fixes the candidate
        // order.
        b.add_page({b.add_stream(dictionary, flat), b.add_stream(dictionary, smooth),
                    b.add_stream(dictionary, flat), b.add_stream(dictionary, smooth)});
        b.write(settings.inputPath);
    }

    Result<PresetCounts> run(const CancelToken& cancel, double h = 100) {
        // h scales every percentage by h / 100: with h 70 the 5 becomes 3.5.
        return recompress_images(PresetContext{settings, emitter, cancel, h}, 60, 150);
    }

    fs::path folder;
    CompressSettings settings;
    RecordingEmitter emitter;
};

TEST_F(RecompressImagesTest, EventsFollowTheImagesReplaced) {
    struct Case {
        double h;
        std::vector<std::string> events;
    };
    // There is one event at the start and one with the candidate count, then one per candidate.
    // The percentage counts only replaced images: after the second image 1 of 4 is replaced,
    // giving 5 + 1 / 4 * 95 = 28.75. The flat images repeat the previous value.
    const std::vector<Case> cases = {
        {100,
         {progress(0, 0, 0), progress(5, 0, 4), progress(5, 0, 4), progress(28.75, 1, 4),
          progress(28.75, 1, 4), progress(52.5, 2, 4)}},
        {70,
         {progress(0, 0, 0), progress(3.5, 0, 4), progress(3.5, 0, 4),
          progress(28.75 * 70 / 100, 1, 4), progress(28.75 * 70 / 100, 1, 4),
          progress(52.5 * 70 / 100, 2, 4)}},
    };
    write_four_image_input();
    for (const Case& c : cases) {
        emitter.events.clear();
        auto counts = run(CancelToken(), c.h);
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(counts->imagesProcessed, 2u);
        EXPECT_EQ(counts->imagesConvertedToGrayscale, 0u);
        EXPECT_EQ(emitter.events, c.events) << c.h;
        // A successful run leaves no .tmp file beside the output.
        EXPECT_FALSE(fs::exists(settings.outputPath + ".tmp"));
    }
    QPDF output;
    output.processFile(settings.outputPath.c_str());
    std::vector<std::string> filters;
    for (auto& page : QPDFPageDocumentHelper(output).getAllPages())
        for (auto& [name, image] : page.getImages())
            filters.push_back(name + image.getDict().getKey("/Filter").unparse());
    // The flat images keep FlateDecode and the gradients become DCTDecode.
    EXPECT_EQ(filters, (std::vector<std::string>{"/Im001/FlateDecode", "/Im002/DCTDecode",
                                                 "/Im003/FlateDecode", "/Im004/DCTDecode"}));
}

// More candidates than the pool holds in flight: results still land in candidate order.
TEST_F(RecompressImagesTest, ManyImagesAreAppliedInCandidateOrder) {
    test::PdfBuilder b;
    const std::string dictionary =
        "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB /Filter /FlateDecode >>";
    const std::string flat = test::deflate(std::string(64 * 48 * 3, '\x40'));
    const std::string smooth = test::deflate(test::bytes_text(test::gradient_rgb8(64, 48).data), 0);
    std::vector<QPDFObjectHandle> images;
    std::vector<bool> shrinks;
    // i % 3 == 0 marks the flat images, so 40 of the 60 shrink.
    for (int i = 0; i < 60; ++i) {
        shrinks.push_back(i % 3 != 0);
        images.push_back(b.add_stream(dictionary, shrinks.back() ? smooth : flat));
    }
    b.add_page(images);
    b.write(settings.inputPath);

    auto counts = run(CancelToken());
    ASSERT_TRUE(counts) << counts.error();
    std::vector<std::string> expected{progress(0, 0, 0), progress(5, 0, 60)};
    std::uint32_t n = 0;
    for (bool shrink : shrinks) {
        n += shrink;
        // n is the count replaced so far. After i = 1, n is 1 and the value is 1 / 60 * 95 + 5,
        // about 6.58.
        expected.push_back(progress((static_cast<double>(n) / 60 * 95 + 5) * 100 / 100, n, 60));
    }
    EXPECT_EQ(counts->imagesProcessed, 40u);
    // Comparing every event in sequence proves the results were applied in candidate order.
    EXPECT_EQ(emitter.events, expected);
}

TEST_F(RecompressImagesTest, FileWithoutImagesStillPassesBothPasses) {
    test::PdfBuilder b;
    b.add_page({});
    b.write(settings.inputPath);
    auto counts = run(CancelToken());
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->imagesProcessed, 0u);
    // With no images only the first two events appear, and an output is still written.
    EXPECT_EQ(emitter.events, (std::vector<std::string>{progress(0, 0, 0), progress(5, 0, 0)}));
    QPDF output;
    output.processFile(settings.outputPath.c_str());
    EXPECT_EQ(output.getPDFVersion(), "1.7");
}

TEST_F(RecompressImagesTest, CancelRemovesTheIntermediateAndKeepsAnOutputItNeverWrote) {
    write_four_image_input();
    struct Case {
        const char* name;
        std::size_t raise_after_event;  // 0: raised before the job
        std::size_t events_seen;
    };
    // Raising before the job stops it after its two opening events. Raising on the third event,
    // the first candidate's, stops it with exactly three events.
    const Case cases[] = {{"before the first image", 0, 2}, {"after the first image", 3, 3}};
    for (const Case& c : cases) {
        auto flag = std::make_shared<CancelFlag>();
        const CancelToken token(flag, flag->clear_for_new_job());
        if (c.raise_after_event == 0)
            flag->raise();
        emitter.events.clear();
        // The callback raises the flag when the chosen event count arrives; 0 never matches, so
        // the first case relies on the earlier raise.
        emitter.on_event = [&](std::size_t n) {
            if (n == c.raise_after_event)
                flag->raise();
        };
        // A stale output lets the test see that a cancelled job leaves it untouched.
        std::ofstream(settings.outputPath) << "an older output";
        auto counts = run(token);
        ASSERT_FALSE(counts) << c.name;
        EXPECT_EQ(counts.error(), "Compression cancelled");
        EXPECT_EQ(emitter.events.size(), c.events_seen) << c.name;
        std::ifstream kept(settings.outputPath);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an older output")
            << c.name;
        EXPECT_FALSE(fs::exists(settings.outputPath + ".tmp")) << c.name;
    }
}

TEST_F(RecompressImagesTest, PrepassFailureIsTheJobsError) {
    std::ofstream(settings.inputPath) << "not a pdf at all";
    auto counts = run(CancelToken());
    ASSERT_FALSE(counts);
    // Open errors carry this prefix, and no output file may appear.
    EXPECT_TRUE(counts.error().starts_with("QPDF failed to open PDF: ")) << counts.error();
    EXPECT_FALSE(fs::exists(settings.outputPath));
}

// A stream whose referrer names its role (a font program, a profile, a function, a palette,
// metadata, an embedded file) is never an image, whatever keys it carries: re-encoded as a
// JPEG, the font was lost. Each case's stream has the keys of a 64 x 64 Flate image and
// stored samples a JPEG would undercut; an image beside it is still re-encoded.
TEST_F(RecompressImagesTest, StreamsWhoseReferrerNamesTheirRoleAreNeverImages) {
    struct Case {
        const char* name;
        // Where the page's resources, the page or the catalog name the stream "{s}".
        std::string resources, page = {}, catalog = {};
    };
    // The font dictionary and its descriptor are left open; each case closes them after naming the
    // stream.
    const std::string font =
        "<< /Type /Font /Subtype /TrueType /BaseFont /F /FirstChar 32 "
        "/LastChar 32 /Widths [500] /FontDescriptor << /Type "
        "/FontDescriptor /FontName /F /Flags 32 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 ";
    const Case cases[] = {
        {"TrueType font file", "/Font << /F1 " + font + "/FontFile2 {s} >> >> >>"},
        {"compact font file", "/Font << /F1 " + font + "/FontFile3 {s} >> >> >>"},
        {"Type 1 font file", "/Font << /F1 " + font + "/FontFile {s} >> >> >>"},
        {"font's ToUnicode map",
         "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
         "/ToUnicode {s} >> >>"},
        {"ICC profile", "/ColorSpace << /C0 [/ICCBased {s}] >>"},
        {"tint transform", "/ColorSpace << /C0 [/Separation /Spot /DeviceRGB {s}] >>"},
        {"palette", "/ColorSpace << /C0 [/Indexed /DeviceRGB 255 {s}] >>"},
        {"shading function",
         "/Shading << /S0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords "
         "[0 0 1 0] /Function {s} >> >>"},
        {"transfer function of a graphics state", "/ExtGState << /G0 << /TR {s} >> >>"},
        {"embedded file", "",
         "/Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] "
         "/FS << /Type /Filespec /F (a) /EF << /F {s} >> >> >>]"},
        {"document metadata", "", "", "/Metadata {s}"},
    };
    // The samples are 100 bytes longer than 64 x 64 RGB needs, and the intact check compares all
    // of them.
    const std::string samples =
        test::bytes_text(test::gradient_rgb8(64, 64).data) + std::string(100, 'x');
    const std::string image_keys =
        "<< /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB /Filter /FlateDecode >>";
    // A 64 x 48 page image beside the named stream must still be the one image processed.
    const std::string smooth = test::deflate(test::bytes_text(test::gradient_rgb8(64, 48).data), 0);
    for (const Case& c : cases) {
        test::PdfBuilder b;
        b.add_page(
            {b.add_stream("<< /Type /XObject /Subtype /Image /Width 64 /Height 48 "
                          "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter "
                          "/FlateDecode >>",
                          smooth)});
        // unparse of an indirect object yields its reference text, which is spliced in for {s}.
        const std::string named = b.add_stream(image_keys, test::deflate(samples, 0)).unparse();
        auto with_stream = [&](std::string text) {
            const auto at = text.find("{s}");
            // Only the first {s} is replaced; text without one passes through unchanged.
            return at == std::string::npos ? text : text.replace(at, 3, named);
        };
        auto merge = [&](QPDFObjectHandle into, const std::string& entries) {
            // An empty entry text leaves the page or catalog untouched.
            if (entries.empty())
                return;
            QPDFObjectHandle parsed =
                QPDFObjectHandle::parse(&b.pdf, "<< " + with_stream(entries) + " >>");
            for (const auto& key : parsed.getKeys())
                into.replaceKey(key, parsed.getKey(key));
        };
        QPDFObjectHandle page = b.pdf.getAllPages()[0];
        merge(page.getKey("/Resources"), c.resources);
        merge(page, c.page);
        merge(b.pdf.getRoot(), c.catalog);
        b.write(settings.inputPath);

        auto counts = run(CancelToken());
        ASSERT_TRUE(counts) << c.name << ": " << counts.error();
        EXPECT_EQ(counts->imagesProcessed, 1u) << c.name;
        QPDF output;
        output.processFile(settings.outputPath.c_str());
        bool intact = false;
        for (QPDFObjectHandle object : output.getAllObjects()) {
            // Only the named stream is 64 high, so the 48-high page image is skipped.
            if (!object.isStream() || !object.getDict().getKey("/Width").isInteger() ||
                object.getDict().getKey("/Height").getIntValue() != 64)
                continue;
            // Finding DCTDecode ends the search with intact still false.
            if (object.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"))
                break;  // re-encoded
            // Generalized decoding undoes the Flate filter, so the data compares with the raw
            // samples.
            const auto data = object.getStreamData(qpdf_dl_generalized);
            intact = std::string(reinterpret_cast<const char*>(data->getBuffer()),
                                 data->getSize()) == samples;
        }
        EXPECT_TRUE(intact) << c.name;
    }
}

// Every corpus file compresses without a crash, and the output keeps its pages.
TEST_F(RecompressImagesTest, CorpusFilesCompressWithTheBalancedPreset) {
    const fs::path corpus = VELLOMA_CORPUS_DIR;
    // The corpus path comes from the VELLOMA_CORPUS_DIR macro; without that folder the test is
    // skipped.
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    std::size_t done = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf")
            continue;
        settings.inputPath = entry.path().string();
        settings.autoGrayscale = true;
        auto counts =
            recompress_images(PresetContext{settings, emitter, CancelToken(), 100}, 60, 150);
        // Only open failures are tolerated, and those files do not count toward done.
        if (!counts) {
            EXPECT_TRUE(counts.error().starts_with("QPDF failed to open PDF: "))
                << entry.path() << ": " << counts.error();
            continue;
        }
        QPDF input, output;
        // Warnings on reading the input are silenced, while the output must read with none at all.
        input.setSuppressWarnings(true);
        input.processFile(settings.inputPath.c_str());
        output.processFile(settings.outputPath.c_str());
        EXPECT_EQ(QPDFPageDocumentHelper(output).getAllPages().size(),
                  QPDFPageDocumentHelper(input).getAllPages().size())
            << entry.path();
        EXPECT_EQ(output.getWarnings().size(), 0u) << entry.path();
        ++done;
    }
    // More than 30 files must pass, so a nearly empty corpus fails.
    EXPECT_GT(done, 30u);
}

}  // namespace
}  // namespace velloma
