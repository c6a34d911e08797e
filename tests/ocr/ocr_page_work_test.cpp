/*
 * Tests the page work around recognition: how large a page is drawn and scaled for the recogniser,
 * what PNG is written for it, how OcrLayerAttacher splices a text layer into a page's content
 * streams, and how save_ocr_document replaces the output file. The size tests check
 * ocr_render_dpi, render_extent and ocr_image_size against worked page and pixel sizes. The PNG
 * test reads header bytes straight from the encoded buffer. The attach tests share one QPDF per
 * fixture instance and compare each page's resulting content list with a freshly built layer. The
 * save test compares inodes and counts directory entries to tell a rename from an in-place write.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "ocr/ocr_text_layer.h"
#include "ocr_test_support.h"
#include "pdf/ocr/ocr_document_save.h"
#include "pdf/ocr/ocr_page_image.h"
#include "pdf/ocr/ocr_page_layer.h"
#include "pdf/pdfium/pdfium_document.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

// Each case gives a page size in points and the DPI expected: 300 unless the longer side would
// pass 4096 px at 300 DPI, then 4096 × 72 / longer side, e.g. A0's 3370 pt gives about 87.5 DPI,
// while Letter's 792 pt is only 3300 px at 300.
TEST(OcrPageImage, LargePagesAreRenderedAtTheResolutionThatFitsTheCap) {
    const struct {
        float width, height;
        double dpi;
    } cases[] = {
        {612, 792, 300},                   // Letter
        {982.08f, 982.08f, 300},           // 4092 px a side at 300 DPI
        {2384, 3370, 4096 * 72.0 / 3370},  // A0: its longer side lands on 4096 px
        {8400, 100, 4096 * 72.0 / 8400},   //
        {0, 0, 300},                       // drawn as nothing, and refused as such
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ocr_render_dpi(c.width, c.height), c.dpi) << c.width << "x" << c.height;
        // A zero-sized page has no extent to check, so only its DPI is compared.
        if (c.width > 0) {
            const double dpi = ocr_render_dpi(c.width, c.height);
            // Whatever DPI was chosen, neither side rendered at it may pass the 4096-pixel cap.
            EXPECT_LE(std::max(render_extent(c.width, dpi), render_extent(c.height, dpi)), 4096);
        }
    }
}

TEST(OcrPageImage, LongSidesAreCappedAt4096ByTruncation) {
    // Pairs of rendered and expected size: sides within 4096 stay, otherwise both scale by 4096 /
    // long side and truncate, so 4097 × 100 gives 99 for 99.98, and 8500 × 11000 gives 3165 ×
    // 4095, the long side itself landing one short when the scaled product truncates.
    const std::pair<PixelSize, PixelSize> cases[] = {
        {{2550, 3300}, {2550, 3300}}, {{4096, 4096}, {4096, 4096}}, {{6000, 6000}, {4096, 4096}},
        {{6000, 3000}, {4096, 2048}}, {{4097, 100}, {4096, 99}},    {{8500, 11000}, {3165, 4095}},
    };
    for (const auto& [rendered, expected] : cases) {
        EXPECT_EQ(ocr_image_size(rendered), expected) << rendered.width << "x" << rendered.height;
    }
}

TEST(OcrPageImage, WritesAGrayPngOfTheCappedSizeAtItsResolution) {
    // A 5000 × 10 RGBA page of uniform value 200, wider than the cap so the PNG must be scaled
    // down.
    PixelImage page{5000, 10, PixelLayout::RgbAlpha8,
                    std::vector<std::uint8_t>(5000 * 10 * 4, 200)};
    auto png = ocr_page_png(page, 300);
    ASSERT_TRUE(png) << png.error();
    // The header fields read below sit at bytes 16 to 25, after the 8-byte signature and the IHDR
    // length and type.
    ASSERT_GT(png->size(), 26u);
    // Reads the big-endian 32-bit integer that PNG stores at byte offset `at`.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
               (std::uint32_t{(*png)[at + 2]} << 8) | (*png)[at + 3];
    };
    EXPECT_EQ(be32(16), 4096u);  // IHDR width
    EXPECT_EQ(be32(20), 8u);     // 10 x 4096 / 5000, truncated
    EXPECT_EQ((*png)[24], 8);    // bit depth
    EXPECT_EQ((*png)[25], 0);    // colour type gray
    // pHYs follows IHDR: 300 DPI scaled by 4096 / 5000, in pixels a metre, unit metre.
    ASSERT_EQ(std::string(png->begin() + 37, png->begin() + 41), "pHYs");
    // 300 × 4096 / 5000 = 245.76 DPI, divided by 0.0254 m an inch gives 9675.6, stored as 9676
    // pixels a metre on both axes.
    EXPECT_EQ(be32(41), 9676u);
    EXPECT_EQ(be32(45), 9676u);
    EXPECT_EQ((*png)[49], 1);
}

// Fixture with one empty QPDF per test and a single recognised word; stream() makes an indirect
// stream object holding the given bytes.
class OcrLayerAttach : public ::testing::Test {
  protected:
    void SetUp() override { pdf.emptyPDF(); }
    Handle stream(const std::string& data) {
        return pdf.makeIndirectObject(Handle::newStream(&pdf, data));
    }
    // The attached page's Contents as stream data, one entry per element; the layer as LAYER.
    std::vector<std::string> contents_after(Handle page) {
        EXPECT_TRUE(OcrLayerAttacher(pdf).attach(page.getObjGen(), words));
        std::vector<std::string> data;
        Handle contents = page.getKey("/Contents");
        // The attacher is expected to build its own direct array or leave a single stream, not to
        // edit a referenced array in place.
        EXPECT_FALSE(contents.isIndirect() && contents.isArray());
        for (Handle item :
             contents.isArray() ? contents.getArrayAsVector() : std::vector{contents}) {
            auto buffer = item.getStreamData();
            data.emplace_back(reinterpret_cast<const char*>(buffer->getBuffer()),
                              buffer->getSize());
        }
        OcrFontCodes codes;
        // The last stream counts as the layer only if it matches, byte for byte, a layer built
        // from the same words for a 612 × 792 page; otherwise its real data stays and the
        // comparison in the test fails.
        if (data.back() == build_ocr_text_layer(words, {612, 792}, codes))
            data.back() = "LAYER";
        return data;
    }
    QPDF pdf;
    const std::vector<OcrBlock> words = {{"Hello", 1, 0.1, 0.5, 0.2, 0.1}};
};

// Four shapes of /Contents: a referenced stream, a referenced array, a direct array and none;
// earlier content is wrapped in q/Q streams and the layer appended after them.
TEST_F(OcrLayerAttach, WrapsTheEarlierContentAndAppendsTheLayer) {
    Handle a = stream("A");
    Handle b = stream("B");
    Handle by_reference = pdf.makeIndirectObject(Handle::parse("<< /Type /Page >>"));
    by_reference.replaceKey("/Contents", a);
    EXPECT_EQ(contents_after(by_reference),
              (std::vector<std::string>{"q\n", "A", "\nQ\n", "LAYER"}));

    Handle array = pdf.makeIndirectObject(Handle::newArray({a, b}));
    Handle by_array_reference = pdf.makeIndirectObject(Handle::parse("<< /Type /Page >>"));
    by_array_reference.replaceKey("/Contents", array);
    EXPECT_EQ(contents_after(by_array_reference),
              (std::vector<std::string>{"q\n", "A", "B", "\nQ\n", "LAYER"}));
    EXPECT_EQ(array.getArrayNItems(), 2);  // the referenced array is not changed

    Handle direct = pdf.makeIndirectObject(Handle::parse("<< /Type /Page >>"));
    direct.replaceKey("/Contents", Handle::newArray({b}));
    EXPECT_EQ(contents_after(direct), (std::vector<std::string>{"q\n", "B", "\nQ\n", "LAYER"}));

    // With no earlier content there is nothing to wrap, so only the layer is added, as an indirect
    // stream, together with the /Hlv Type0 font resource.
    Handle none = pdf.makeIndirectObject(Handle::parse("<< /Type /Page >>"));
    EXPECT_EQ(contents_after(none), (std::vector<std::string>{"LAYER"}));
    EXPECT_TRUE(none.getKey("/Contents").isIndirect());
    EXPECT_EQ(none.getKey("/Resources").getKey("/Font").getKey("/Hlv").getKey("/Subtype").getName(),
              "/Type0");
}

// attach returns false for a stream rather than a page dictionary, and its dictionary and the
// object count stay as they were.
TEST_F(OcrLayerAttach, LeavesAnObjectThatIsNoPageDictionaryAlone) {
    Handle not_a_page = stream("x");
    const std::size_t objects = pdf.getObjectCount();
    EXPECT_FALSE(OcrLayerAttacher(pdf).attach(not_a_page.getObjGen(), words));
    EXPECT_FALSE(not_a_page.getDict().hasKey("/Contents"));
    EXPECT_FALSE(not_a_page.getDict().hasKey("/Resources"));
    EXPECT_EQ(pdf.getObjectCount(), objects);  // no font added either
}

TEST(OcrDocumentSave, ReplacesTheFileWholeOrNotAtAll) {
    test::TempRoot root;
    QPDF pdf;
    pdf.emptyPDF();
    const fs::path out = root.path() / "out.pdf";
    test::write_file(out, "old");
    // The inode before the save shows whether the save wrote in place or swapped in a new file.
    struct stat before {};
    ::stat(out.c_str(), &before);
    ASSERT_TRUE(save_ocr_document(pdf, out.string(), *platform::file_metadata(out.string())));
    EXPECT_TRUE(test::read_file(out).starts_with("%PDF-"));
    struct stat after {};
    ::stat(out.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place

    // A save that cannot be completed leaves what is there and no stray file.
    const fs::path folder = root.path() / "folder.pdf";
    // A directory at the output path cannot be replaced by a file, so the save must fail and leave
    // the directory and its contents alone.
    fs::create_directory(folder);
    test::write_file(folder / "inside", "kept");
    EXPECT_FALSE(
        save_ocr_document(pdf, folder.string(), *platform::file_metadata(folder.string())));
    EXPECT_EQ(test::read_file(folder / "inside"), "kept");
    // A path whose parent folder does not exist fails too, here with empty metadata.
    EXPECT_FALSE(save_ocr_document(pdf, (root.path() / "missing" / "out.pdf").string(), {}));
    // Counting the root's entries shows neither failed save left a temporary file beside the
    // targets.
    std::size_t entries = 0;
    for (auto& entry : fs::directory_iterator(root.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // out.pdf and folder.pdf
}

}  // namespace
}  // namespace velloma
