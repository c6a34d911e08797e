// Crafted page trees and content streams: every page the readers find is written and draws as
// in the input, or the job and the probe refuse with a text that says why. Never a crash, also
// on a thread with the 1 MiB stack of a Windows thread, and never an empty file answered as
// success.
#include <gtest/gtest.h>

#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "pdf/content/page_tree.h"
#include "pdf/job/compress_job.h"
#include "pdf/probe/probe.h"
#include "pdf_fixtures.h"
#include "platform_parts.h"
#include "silent_emitter.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;

using testing::raw_pdf;
using testing::TempDir;

using Colour = std::array<int, 3>;

constexpr Preset image_presets[] = {Preset::maximum, Preset::balanced, Preset::quality};
constexpr Preset drawing_presets[] = {Preset::maximum, Preset::balanced, Preset::quality,
                                      Preset::ultra};

const std::string red_page = "1 0 0 rg 0 0 612 792 re f\n";
const std::string blue_page = "0 0 1 rg 0 0 612 792 re f\n";

std::string stream_object(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// Content with the keys of a Flate image of 64 x 64 and enough bytes for its samples, stored
// without compression: re-encoded as a JPEG it would be smaller, and what it draws gone.
std::string content_as_image(const std::string& content, const std::string& extra = "") {
    const std::string samples = content + std::string(64 * 64 * 3, ' ');
    std::string stored(compressBound(samples.size()), '\0');
    uLongf size = stored.size();
    compress2(reinterpret_cast<Bytef*>(stored.data()), &size,
              reinterpret_cast<const Bytef*>(samples.data()), samples.size(), 0);
    stored.resize(size);
    return stream_object(
        "/Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
        "/Filter /FlateDecode " +
            extra,
        stored);
}

const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string one_kid = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

std::string page(const std::string& entries) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + entries + " >>";
}

// Object 3 is the page; its appearance, glyph or group is object 4 or 5.
std::string one_page_pdf(const std::string& page_entries, std::vector<std::string> more) {
    std::vector<std::string> objects{catalog, one_kid, page(page_entries)};
    objects.insert(objects.end(), more.begin(), more.end());
    return raw_pdf(objects, 1, false);
}

// The same length in place of the trailer's /Root: the offsets still hold.
std::string without_root(std::string pdf) {
    const auto at = pdf.rfind("/Root 1 0 R");
    pdf.replace(at, 11, std::string(11, ' '));
    return pdf;
}

// The catalog packed in an object stream whose /First points far past its data.
std::string catalog_in_broken_object_stream() {
    std::string body = "%PDF-1.5\n";
    std::map<int, std::size_t> offsets;
    auto add = [&](int number, const std::string& text) {
        offsets[number] = body.size();
        body += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
    };
    add(2, one_kid);
    add(3, page("/Contents 4 0 R"));
    add(4, stream_object("", red_page));
    add(5, stream_object("/Type /ObjStm /N 1 /First 2147483647", "1 0 " + catalog));
    const std::size_t xref = body.size();
    std::string rows;
    testing::append_xref_row(rows, 0, 0, 255);
    testing::append_xref_row(rows, 2, 5, 0);
    for (int number = 2; number <= 5; ++number)
        testing::append_xref_row(rows, 1, offsets[number], 0);
    testing::append_xref_row(rows, 1, xref, 0);
    body += "6 0 obj\n" + stream_object("/Type /XRef /Size 7 /W [1 4 1] /Root 1 0 R", rows) +
            "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return body;
}

// A chain of `levels` page-tree nodes above one blue page.
std::string deep_tree_pdf(int levels) {
    std::vector<std::string> objects{catalog};
    for (int level = 0; level < levels; ++level)
        objects.push_back("<< /Type /Pages /Kids [" + std::to_string(level + 3) +
                          " 0 R] /Count 1 >>");
    objects.push_back("<< /Type /Page /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(levels + 3) + " 0 R >>");
    objects.push_back(stream_object("", blue_page));
    return raw_pdf(objects, 1, false);
}

// A chain of `levels` nodes above one blue page, each naming its parent, the page box on the
// top node: renderers inherit along /Parent.
std::string deep_tree_with_parents_pdf(int levels) {
    std::vector<std::string> objects{catalog};
    for (int level = 0; level < levels; ++level)
        objects.push_back("<< /Type /Pages /Kids [" + std::to_string(level + 3) + " 0 R] /Count 1" +
                          (level == 0 ? std::string(" /MediaBox [0 0 612 792]")
                                      : " /Parent " + std::to_string(level + 1) + " 0 R") +
                          " >>");
    objects.push_back("<< /Type /Page /Parent " + std::to_string(levels + 1) + " 0 R /Contents " +
                      std::to_string(levels + 3) + " 0 R >>");
    objects.push_back(stream_object("", blue_page));
    return raw_pdf(objects, 1, false);
}

// `levels` nodes each listing the next one twice, one red page at the bottom: 2^levels paths.
std::string doubled_nodes_pdf(int levels) {
    std::vector<std::string> objects{catalog};
    for (int level = 0; level < levels; ++level) {
        const std::string next = std::to_string(level + 3) + " 0 R";
        objects.push_back("<< /Type /Pages /Kids [" + next + " " + next + "] /Count " +
                          std::to_string(1 << (levels - level)) + " >>");
    }
    objects.push_back(page("/Contents " + std::to_string(levels + 3) + " 0 R"));
    objects.push_back(stream_object("", red_page));
    return raw_pdf(objects, 1, false);
}

// Red and blue pages around a node whose /Kids is `kids`: a page to QPDF, pdfinfo and our own
// count (3 pages), drawing nothing.
std::string node_with_kids_pdf(const std::string& node_entries) {
    return raw_pdf(
        {catalog, "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>", page("/Contents 4 0 R"),
         stream_object("", red_page), "<< " + node_entries + " /Parent 2 0 R /Count 1 >>",
         page("/Contents 7 0 R"), stream_object("", blue_page)},
        1, false);
}

const Colour red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255};

struct HostileInput {
    std::string name;
    std::string pdf;
    std::vector<Preset> presets;
    std::string refusal = {};      // empty: every page poppler draws is written and drawn alike
    std::string probe_error = {};  // empty: the probe counts the pages poppler draws; else how
                                   // its error starts
    // Where poppler draws other pages than pdfinfo counts and qpdf walks: the pages' centres
    // as these see the tree, Letter pages.
    std::vector<Colour> pages = {};
    bool ocr = false;  // the OCR pass over a copy finds and draws the same pages
};

// Test names: the case's words joined.
std::string case_name(const ::testing::TestParamInfo<HostileInput>& info) {
    std::string name;
    bool upper = true;
    for (char c : info.param.name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

std::vector<HostileInput> hostile_inputs() {
    const std::string too_deep = page_tree_too_deep_text;
    const std::string repeats = page_tree_repeats_text;
    const std::string no_root = "Failed to open PDF: DamagedPdf: unable to find /Root dictionary";
    const std::vector<Preset> images(std::begin(image_presets), std::end(image_presets));
    const std::vector<Preset> all(std::begin(drawing_presets), std::end(drawing_presets));
    const std::string inline_type3 =
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
        "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 5 0 R >> /Encoding << /Type "
        "/Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] >> >> >> "
        "/Contents 4 0 R";
    const std::string mask_group =
        "/Resources << /ExtGState << /G1 << /Type /ExtGState /SMask << /Type /Mask /S "
        "/Luminosity /G 5 0 R >> >> >> >> /Contents 4 0 R";
    std::string eight_kids;
    for (int kid = 3; kid <= 10; ++kid)
        eight_kids += std::to_string(kid) + " 0 R ";
    return {
        // Content reached only through dictionaries written inline.
        {"appearance of an inline annotation",
         one_page_pdf("/Annots [<< /Type /Annot /Subtype /Square /Rect [0 0 612 792] /F 4 /AP "
                      "<< /N 4 0 R >> >>]",
                      {content_as_image(red_page, "/BBox [0 0 612 792]")}),
         images},
        {"on-state appearance of an inline widget",
         one_page_pdf("/Annots [<< /Type /Annot /Subtype /Widget /FT /Btn /T (c) /Rect [0 0 612 "
                      "792] /F 4 /AS /On /AP << /N << /On 4 0 R >> >> >>]",
                      {content_as_image(red_page, "/BBox [0 0 612 792]")}),
         images},
        {"glyph of a Type 3 font inline in the resources",
         one_page_pdf(inline_type3, {stream_object("", "BT /F1 500 Tf 50 100 Td (a) Tj ET"),
                                     content_as_image("1000 0 d0 1 0 0 rg 0 0 1000 1000 re f\n")}),
         images},
        {"soft-mask group of a graphics state",
         one_page_pdf(mask_group, {stream_object("", "/G1 gs " + red_page),
                                   content_as_image("1 g 0 0 612 792 re f\n",
                                                    "/Group << /S /Transparency /CS /DeviceGray "
                                                    ">> /BBox [0 0 612 792]")}),
         images},
        // No page tree to be found.
        {"trailer without /Root",
         without_root(one_page_pdf("/Contents 4 0 R", {stream_object("", red_page)})), all,
         no_pages_text, no_root},
        {"/Root naming a stream",
         raw_pdf({stream_object("/Type /Catalog /Pages 2 0 R", "x"), one_kid,
                  page("/Contents 4 0 R"), stream_object("", red_page)},
                 1, false),
         all, no_pages_text, no_root},
        {"catalog in an object stream whose /First is 2147483647",
         catalog_in_broken_object_stream(), all, no_pages_text, no_root},
        {"/Pages without /Kids", raw_pdf({catalog, "<< /Type /Pages /Count 1 >>"}, 1, false), all,
         no_pages_text},
        // Poppler finds no page under a negative /Count; the walk finds the one page listed.
        {"kids that are no dictionaries under a negative /Count",
         raw_pdf({catalog, "<< /Type /Pages /Kids [1 2 null (x) /N [] 9 0 R 3 0 R] /Count -1 >>",
                  page("/Contents 4 0 R"), stream_object("", red_page)},
                 1, false),
         {Preset::ultra},
         {},
         {},
         {red}},
        // Pages that also hold /Kids.
        {"a page holding /Kids [] beside another page",
         raw_pdf({catalog, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                  page("/Kids [] /Contents 4 0 R"), stream_object("", red_page),
                  page("/Contents 6 0 R"), stream_object("", blue_page)},
                 1, false),
         all},
        {"a page holding a kid page that draws nothing",
         raw_pdf(
             {catalog, one_kid, page("/Contents 4 0 R /Kids [5 0 R]"), stream_object("", red_page),
              "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>"},
             1, false),
         all},
        {"a page holding eight kid pages and a negative /Count",
         raw_pdf({catalog, "<< /Type /Pages /Kids [11 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
                  page("/Kids [" + eight_kids + "] /Count -1 /Contents 12 0 R"),
                  stream_object("", red_page)},
                 1, false),
         all},
        // Deep trees: the deepest that is read, and deeper ones refused.
        {"a page tree 1024 levels deep", deep_tree_pdf(1024), all},
        {"a page tree 1025 levels deep", deep_tree_pdf(1025), all, too_deep,
         "Failed to open PDF: " + too_deep},
        {"a page tree 10000 levels deep", deep_tree_pdf(10'000), all, too_deep,
         "Failed to open PDF: " + too_deep},
        // Renderers follow /Parent only so far; the engine's limit holds for every preset.
        {"a page tree 101 levels deep naming parents",
         deep_tree_with_parents_pdf(101),
         all,
         {},
         {},
         {},
         true},
        {"a page tree 1024 levels deep naming parents",
         deep_tree_with_parents_pdf(1024),
         all,
         {},
         {},
         {},
         true},
        // Trees that reach a page twice: drawn once per path, they multiply.
        {"nodes listing the next node twice", doubled_nodes_pdf(12), all, repeats,
         "Failed to open PDF: " + repeats},
        {"a page listed twice",
         raw_pdf({catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
                  page("/Contents 4 0 R"), stream_object("", red_page)},
                 1, false),
         all, repeats, "Failed to open PDF: " + repeats},
        // What a page inherits, it inherits along the tree, whatever its /Parent says.
        {"a dangling /Parent beside a box and turn inherited",
         raw_pdf({catalog,
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 400] /Rotate 90 >>",
                  "<< /Type /Page /Parent 9 0 R /Contents 4 0 R >>", stream_object("", blue_page)},
                 1, false),
         all,
         {},
         {},
         {},
         true},
        // Nodes whose /Kids is no array are pages to QPDF, pdfinfo and our count.
        {"a node whose /Kids is an integer",
         node_with_kids_pdf("/Type /Pages /Kids 9"),
         all,
         {},
         {},
         {red, white, blue},
         true},
        {"an untyped node whose /Kids is a dictionary",
         node_with_kids_pdf("/Kids << /A 1 >>"),
         all,
         {},
         {},
         {red, white, blue},
         true},
        {"a node whose /Kids is a string",
         node_with_kids_pdf("/Type /Pages /Kids (x)"),
         all,
         {},
         {},
         {red, white, blue},
         true},
        // The catalog is no page, wherever it is listed.
        {"/Kids naming the catalog beside two pages",
         raw_pdf({catalog, "<< /Type /Pages /Kids [1 0 R 3 0 R 5 0 R] /Count 2 >>",
                  page("/Contents 4 0 R"), stream_object("", red_page), page("/Contents 6 0 R"),
                  stream_object("", blue_page)},
                 1, false),
         all,
         {},
         {},
         {red, blue},
         true},
    };
}

// Runs `work` on a thread with a 1 MiB stack, the default of a Windows thread.
void on_small_stack(std::function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

struct DrawnPage {
    Colour centre;
    int width = 0, height = 0;  // pixels at 9 DPI: the page's size and turn
};

// Each page as poppler draws the file.
std::vector<DrawnPage> drawn_pages(const std::string& pdf, const fs::path& folder) {
    fs::create_directories(folder);
    test::command_output("pdftoppm -r 9 '" + pdf + "' '" + (folder / "p").string() + "' 2>&1");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<DrawnPage> pages;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maximum = 0;
        in >> magic >> width >> height >> maximum;
        in.get();
        std::string samples(static_cast<std::size_t>(width) * height * 3, '\0');
        in.read(samples.data(), static_cast<std::streamsize>(samples.size()));
        const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
        pages.push_back(
            {{static_cast<unsigned char>(samples[at]), static_cast<unsigned char>(samples[at + 1]),
              static_cast<unsigned char>(samples[at + 2])},
             width,
             height});
    }
    fs::remove_all(folder);
    return pages;
}

bool near(const Colour& a, const Colour& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > 24)
            return false;
    }
    return true;
}

class HostileInputs : public ::testing::TestWithParam<HostileInput> {};

TEST_P(HostileInputs, EveryPageIsWrittenAndDrawnAsReadOrTheFileIsRefused) {
    VELLOMA_SKIP_WITHOUT_POPPLER();
    const HostileInput& input = GetParam();
    {
        TempDir dir;
        const std::string in = dir.file("in.pdf");
        testing::write_file(in, input.pdf);

        // A copy leaves the tree to the OCR pass, which reads it too.
        const bool tree_refused =
            input.refusal == page_tree_too_deep_text || input.refusal == page_tree_repeats_text;
        auto job = [&](Preset preset, const std::string& out) {
            CompressSettings settings;
            settings.inputPath = in;
            settings.outputPath = out;
            settings.preset = preset;
            settings.ocr = preset == Preset::none;
            testing::SilentEmitter events;
            return compress_document(settings, events, CancelToken());
        };
        Result<ProbeResult> probe = fail("not run");
        std::vector<Result<CompressResult>> results;
        Result<CompressResult> copied = fail("not run");
        on_small_stack([&] {
            probe = probe_document(in);
            for (Preset preset : input.presets)
                results.push_back(
                    job(preset, dir.file("out-" + std::to_string(results.size()) + ".pdf")));
            if (tree_refused || input.ocr) {
                ::testing::internal::CaptureStderr();
                copied = job(Preset::none, dir.file("copy.pdf"));
                ::testing::internal::GetCapturedStderr();
            }
        });

        std::vector<DrawnPage> drawn = drawn_pages(in, dir.path() / "in");
        const bool judged_by_poppler = input.pages.empty();
        if (!judged_by_poppler) {
            drawn.clear();
            for (const Colour& centre : input.pages)
                drawn.push_back({centre});
        }
        if (tree_refused) {
            ASSERT_TRUE(copied) << copied.error();
            EXPECT_EQ(copied->ocrError, "OCR: cannot load PDF: " + input.refusal);
            EXPECT_EQ(testing::read_file(dir.file("copy.pdf")), input.pdf);
        } else if (input.ocr) {
            ASSERT_TRUE(copied) << copied.error();
            EXPECT_FALSE(copied->ocrError) << *copied->ocrError;
            EXPECT_EQ(copied->ocrPages, drawn.size());
        }
        if (input.probe_error.empty()) {
            ASSERT_TRUE(probe) << probe.error();
            EXPECT_EQ(probe->pageCount, input.refusal.empty() ? drawn.size() : 0u);
        } else {
            ASSERT_FALSE(probe);
            EXPECT_TRUE(probe.error().starts_with(input.probe_error)) << probe.error();
        }
        ASSERT_EQ(results.size(), input.presets.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(static_cast<int>(input.presets[i]));
            const std::string out = dir.file("out-" + std::to_string(i) + ".pdf");
            if (!input.refusal.empty()) {
                ASSERT_FALSE(results[i]);
                EXPECT_EQ(results[i].error(), input.refusal);
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            ASSERT_TRUE(results[i]) << results[i].error();
            const std::vector<DrawnPage> written = drawn_pages(out, dir.path() / "out");
            ASSERT_FALSE(drawn.empty());
            ASSERT_EQ(written.size(), drawn.size());
            for (std::size_t p = 0; p < drawn.size(); ++p) {
                const Colour& got = written[p].centre;
                const Colour& want = drawn[p].centre;
                EXPECT_TRUE(near(got, want))
                    << "page " << p + 1 << ": " << got[0] << " " << got[1] << " " << got[2]
                    << " instead of " << want[0] << " " << want[1] << " " << want[2];
                if (judged_by_poppler) {
                    EXPECT_NEAR(written[p].width, drawn[p].width, 1) << "page " << p + 1;
                    EXPECT_NEAR(written[p].height, drawn[p].height, 1) << "page " << p + 1;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInputs, ::testing::ValuesIn(hostile_inputs()), case_name);

}  // namespace
}  // namespace velloma
