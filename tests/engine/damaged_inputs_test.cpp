// Inputs cut short or damaged: the job either writes a file viewers read with
// every page, or refuses with a text that says why; never an empty or blank
// document answered as success.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <functional>
#include <string>

#include "command_output.h"
#include "pdf/job/compress_job.h"
#include "pdf/job/input_document.h"
#include "pdf/raster/rasterise_document.h"
#include "pdf_fixtures.h"
#include "platform_parts.h"
#include "silent_emitter.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

constexpr Preset every_preset[] = {Preset::none, Preset::maximum, Preset::balanced, Preset::quality,
                                   Preset::ultra};

std::string stream_object(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const std::string drawing = "0 0 1 rg 10 10 100 50 re f";

// Pages showing `content`, written to `path` with the writer set up by
// `configure`.
void write_pages(const std::string& path, int pages, const std::string& content,
                 const std::function<void(QPDFWriter&)>& configure = {}) {
    QPDF pdf;
    testing::start_document(pdf);
    for (int i = 0; i < pages; ++i)
        testing::add_page(pdf, content);
    testing::save(pdf, path, configure);
}

Result<CompressResult> compress(const TempDir& dir, Preset preset) {
    CompressSettings settings;
    settings.inputPath = dir.file("in.pdf");
    settings.outputPath = dir.file("out.pdf");
    settings.preset = preset;
    testing::SilentEmitter events;
    return compress_document(settings, events, CancelToken());
}

// What poppler says of the file: its page count line, or its complaint.
std::string poppler_pages(const std::string& path) {
    const std::string info = test::command_output("pdfinfo '" + path + "' 2>&1");
    const auto at = info.find("Pages:");
    if (at == std::string::npos)
        return info;
    return info.substr(at, info.find('\n', at) - at);
}

TEST(DamagedInputs, AnInputWithoutPagesIsRefusedByEveryPresetButTheCopy) {
    // A sound file with an empty page tree, and a 12-page file cut as an
    // unfinished download leaves it: linearised, its first trailer is whole, but
    // the page tree is gone.
    TempDir dir;
    write_pages(dir.file("twelve.pdf"), 12, drawing + "\n" + std::string(2000, ' '),
                [](QPDFWriter& w) { w.setLinearization(true); });
    const std::string whole = testing::read_file(dir.file("twelve.pdf"));
    const std::string inputs[] = {testing::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                    "<< /Type /Pages /Kids [] /Count 0 >>"},
                                                   1, false),
                                  whole.substr(0, whole.size() / 2)};
    for (const std::string& input : inputs) {
        for (Preset preset : every_preset) {
            SCOPED_TRACE(static_cast<int>(preset));
            fs::remove(dir.file("out.pdf"));
            testing::write_file(dir.file("in.pdf"), input);
            auto result = compress(dir, preset);
            if (preset == Preset::none) {
                ASSERT_TRUE(result) << result.error();
                EXPECT_EQ(testing::read_file(dir.file("out.pdf")), input);
                continue;
            }
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(),
                      "The PDF has no pages: the file may be incomplete or damaged");
            EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
        }
    }
}

// Files the renderer opens but the object model cannot read: a catalog with no
// trailer, and a 3-page file cut before its cross-reference stream, which alone
// finds the objects packed in object streams.
TEST(DamagedInputs, UltraRefusesWhatTheObjectModelCannotReadAsTheImagePresetsDo) {
    VELLOMA_SKIP_WITHOUT_RENDERER();
    TempDir dir;
    write_pages(dir.file("three.pdf"), 3, drawing,
                [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); });
    const std::string whole = testing::read_file(dir.file("three.pdf"));
    const auto xref = whole.rfind('\n', whole.rfind(" obj", whole.rfind("/Type /XRef")));
    ASSERT_NE(xref, std::string::npos);
    const std::string inputs[] = {"%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n",
                                  whole.substr(0, xref + 1)};
    for (const std::string& input : inputs) {
        testing::write_file(dir.file("in.pdf"), input);
        auto balanced = compress(dir, Preset::balanced);
        ASSERT_FALSE(balanced);
        EXPECT_TRUE(balanced.error().starts_with("QPDF failed to open PDF: ")) << balanced.error();
        auto ultra = compress(dir, Preset::ultra);
        ASSERT_FALSE(ultra);
        EXPECT_EQ(ultra.error(), balanced.error());
        EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
    }
}

// The renderer draws the bytes the job read: the file cut on disk meanwhile
// changes nothing.
TEST(DamagedInputs, UltraDrawsTheInputAsTheJobReadIt) {
    VELLOMA_SKIP_WITHOUT_RENDERER();
    TempDir dir;
    write_pages(dir.file("in.pdf"), 2, drawing);
    CompressSettings settings;
    settings.inputPath = dir.file("in.pdf");
    settings.outputPath = dir.file("whole.pdf");
    settings.preset = Preset::ultra;
    testing::SilentEmitter events;
    CancelToken cancel;
    const PresetContext context{settings, events, cancel, 100};
    InputDocument input = read_input_document(settings.inputPath);
    ASSERT_TRUE(rasterise_document(context, input, 40, 72));

    input = read_input_document(settings.inputPath);
    const std::string bytes = testing::read_file(settings.inputPath);
    testing::write_file(settings.inputPath, bytes.substr(0, bytes.size() / 2));
    settings.outputPath = dir.file("cut.pdf");
    auto counts = rasterise_document(context, input, 40, 72);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->imagesProcessed, 2u);
    EXPECT_EQ(testing::without_id(testing::read_file(dir.file("cut.pdf"))),
              testing::without_id(testing::read_file(dir.file("whole.pdf"))));
}

// A top node that is a page holding /Kids, with /Count -1, as fuzzing makes
// them.
TEST(DamagedInputs, TheWrittenPageTreeCountsItsPages) {
    VELLOMA_SKIP_WITHOUT_POPPLER();
    TempDir dir;
    testing::write_file(dir.file("in.pdf"),
                        testing::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                          "<< /Type /Page /Kids [3 0 R] /Count -1 /MediaBox [0 0 "
                                          "144 144] >>",
                                          "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                          stream_object(drawing)},
                                         1, false));
    for (Preset preset : {Preset::maximum, Preset::balanced, Preset::quality}) {
        SCOPED_TRACE(static_cast<int>(preset));
        auto result = compress(dir, preset);
        ASSERT_TRUE(result) << result.error();
        QPDF out;
        out.processFile(dir.file("out.pdf").c_str());
        EXPECT_EQ(out.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 1);
        EXPECT_EQ(poppler_pages(dir.file("out.pdf")), "Pages:           1");
    }
}

// The trailer's /Size missing or not a number: the cross-reference stream still
// gets one.
TEST(DamagedInputs, ATrailerWithoutAUsableSizeStillGivesAValidFile) {
    VELLOMA_SKIP_WITHOUT_POPPLER();
    const std::string objects =
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Contents "
        "4 0 R >>\nendobj\n"
        "4 0 obj\n" +
        stream_object(drawing) + "\nendobj\n";
    for (const char* trailer :
         {"<< /Root 1 0 R >>", "<< /Size 9 0 R /Root 1 0 R >>", "<< /Size /Five /Root 1 0 R >>"}) {
        SCOPED_TRACE(trailer);
        TempDir dir;
        // No cross-reference table either: the reader rebuilds it and keeps this
        // trailer.
        testing::write_file(dir.file("in.pdf"),
                            "%PDF-1.5\n" + objects + "trailer\n" + trailer + "\n%%EOF\n");
        for (Preset preset : {Preset::maximum, Preset::balanced, Preset::quality}) {
            SCOPED_TRACE(static_cast<int>(preset));
            auto result = compress(dir, preset);
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(testing::qpdf_check(dir.file("out.pdf")), 0);
            EXPECT_EQ(poppler_pages(dir.file("out.pdf")), "Pages:           1");
        }
    }
}

}  // namespace
}  // namespace velloma
